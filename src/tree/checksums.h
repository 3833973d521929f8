// The run's checksum list: written while the tree is checked (/hash), or
// read before the walk and checked against it (/audit). Both know the
// list's own file, which is never checked as part of the tree.
#ifndef QUORV_TREE_CHECKSUMS_H_
#define QUORV_TREE_CHECKSUMS_H_

#include <cstdint>
#include <string>

#include "quorv/platform/digest.h"
#include "tree/read_chunks.h"

struct ChecksumCounters {
  uint32_t same = 0;
  uint32_t differ = 0;
  uint32_t added = 0;    // in the tree, not in the list
  uint32_t missing = 0;  // in the list, not in the tree
  uint32_t skippedLines = 0;
};
extern ChecksumCounters g_checksumCounters;

bool writing_list();
bool auditing();
// The kind of the list being written or audited against; null when
// neither.
const platform::DigestKind* hashing_kind();
// Whether each file's bytes are hashed as they are read.
inline bool hashing_files() { return writing_list() || auditing(); }

// Before the walk: creates the list's temporary file, or reads the list to
// audit. Either failure is fatal.
void start_checksums();
// After the walk: the audit's missing names, or the list's last lines and
// its own name.
void finish_checksums();

// Whether `directory` + `entryName` is the list's own file (or the one it
// replaces, or its temporary file).
bool is_own_list_file(const std::string& directory,
                      const std::string& entryName);

// The digest of the file being read: started afresh, and its sink for
// read_chunks.
platform::Digest* start_file_digest();
ChunkSink digest_sink(platform::Digest* digest);

// ---- Writing
struct DigestTask;
// A file's digest for the list: computed by the digest pool where it has
// workers, else on this thread.
struct ListedDigest {
  platform::Digest* digest;  // on this thread
  DigestTask* task;          // on a worker
};
ListedDigest start_listed_digest();
ChunkSink listed_digest_sink(ListedDigest* listed);
// The file's line, for a file read to its end: written once its digest is
// finished, in the order of the files.
void list_file(const std::string& fullName, ListedDigest* listed);
// Lists a file by its finished digest (by the reader that read it).
void list_digest(const std::string& fullName, const unsigned char* result);
// A file not read to its end: its digest is not wanted.
void drop_listed_digest(ListedDigest* listed);
// A comment line for a file checked but not hashed, and why.
void list_unhashed(const std::string& fullName, const char* why);

// ---- Auditing
struct ListedFile;
// The list's entry for a file of the walk, marked as met; null when the
// list does not name it.
ListedFile* find_listed(const std::string& fullName);
// Marks a file of the walk that is outside the size window as met, so that
// it is not taken for missing.
void mark_met(const std::string& fullName);
// Whether the file's finished digest is the one the list gives.
bool listed_digest_matches(const ListedFile* listed,
                           const unsigned char* result);

#endif  // QUORV_TREE_CHECKSUMS_H_
