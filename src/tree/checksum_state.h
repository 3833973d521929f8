// What writing a checksum list and auditing against one share: the digest
// kind, the list's own file, the audit's entries, and the tree's names in
// the form the list writes them.
#ifndef QUORV_TREE_CHECKSUM_STATE_H_
#define QUORV_TREE_CHECKSUM_STATE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "quorv/platform/digest.h"
#include "quorv/platform/output_file.h"

struct DigestTask;

struct ListedFile {
  uint64_t nameStart;  // in the names' arena
  uint32_t nameLength;
  uint32_t lineNumber;
  unsigned char digest[platform::kMaxDigestBytes];
  bool met;
};

struct ChecksumState {
  platform::DigestKind kind = platform::DigestKind::kSha256;
  platform::Digest* digest = nullptr;
  // The list's own file, by name in its folder and by identity.
  std::string listBaseName;
  std::string temporaryBaseName;
  platform::FileIdentity ownFiles[2] = {};
  size_t ownFileCount = 0;
  // Writing. Lines whose digests are still being computed wait in order.
  struct Waiting {
    DigestTask* task;  // null: `text` is the line
    std::string text;  // the name, while the task runs
  };
  std::deque<Waiting> waiting;
  platform::OutputFile* output = nullptr;
  std::string temporaryName;
  std::string pending;
  // Auditing: the names, one after another, and the entries sorted by name.
  std::string names;
  std::vector<ListedFile> listed;
};

extern ChecksumState g_checksumState;

// The file's name in the list: relative to path1's folder, "/" between
// its parts on every system.
std::string list_name(const std::string& fullName);
// The same, as a view into `fullName` where it needs no change, else into
// `changed`.
std::string_view list_name_view(const std::string& fullName,
                                std::string* changed);

// Keeps the identity of the list's own file (or the one it replaces), so
// that the walk passes it over.
void remember_own_file(const platform::FileIdentity& identity);

// The audit's side: the list read before the walk, and the names it holds
// that the walk did not meet, reported after it.
void read_audit_list();
void report_missing_names();

#endif  // QUORV_TREE_CHECKSUM_STATE_H_
