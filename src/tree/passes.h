// The per-directory passes: verify, list or seek without a second tree, and
// compare with one.
#ifndef QUORV_TREE_PASSES_H_
#define QUORV_TREE_PASSES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "quorv/platform/file.h"
#include "tree/file_outcome.h"

// Each pass returns true when the directory could not be read to its end
// (the failure is reported and counted).
bool verify_directory(const std::string& base, const std::string& sub,
                      const std::string& pattern);
struct ReadJob;
struct ListedFile;
struct ChunkResult;

// Reads the file through; prints "OK" or the read failure. `firstPart`: a
// read of the file's first bytes already under way, or null. While a list
// is written the file's digest goes into it; in an audit the digest is
// checked against `listed` and "same" or the difference printed instead.
FileOutcome verify_file_data(const char* name, platform::FileHandle* file,
                             uint64_t size, ReadJob* firstPart = nullptr,
                             const ListedFile* listed = nullptr);
void seek_test_file(const char* name, platform::FileHandle* file,
                    uint64_t size);

bool compare_directory(const std::string& base, const std::string& sub,
                       const std::string& pattern);
// /x: reports and counts each entry of the path2 folder matching
// `directory` that is not among `names1` (every name of `directory`,
// made keys and sorted here): files as the pattern and the size window select
// them, folders (once, not their contents) while subfolders are walked.
void report_only_in_path2(const std::string& directory,
                          const std::string& pattern,
                          std::vector<std::string>* names1);
// 0 when every chunk is equal, 1 when a chunk differs or a read fails (the
// difference or the failure is printed and counted). `firstPart`: a read
// (and comparison) of the files' first bytes already under way, or null.
// `ending`, when given, gets how the reads ended.
int compare_file_data(const char* name1, const char* name2,
                      platform::FileHandle* file1, platform::FileHandle* file2,
                      uint64_t size, ReadJob* firstPart = nullptr,
                      ChunkResult* ending = nullptr);

#endif  // QUORV_TREE_PASSES_H_
