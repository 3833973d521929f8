// The per-directory passes: verify, list or seek without a second tree, and
// compare with one.
#ifndef QUORV_TREE_PASSES_H_
#define QUORV_TREE_PASSES_H_

#include <cstdint>
#include <string>

#include "quorv/platform.h"

// Each pass returns true when the directory could not be read to its end
// (the failure is reported and counted).
bool verify_directory(const std::string& base, const std::string& sub,
                      const std::string& pattern);
void verify_file_data(const char* name, platform::FileHandle* file,
                      uint64_t size);
void seek_test_file(const char* name, platform::FileHandle* file,
                    uint64_t size);

bool compare_directory(const std::string& base, const std::string& sub,
                       const std::string& pattern);
int compare_file_data(const char* name1, const char* name2,
                      platform::FileHandle* file1, platform::FileHandle* file2,
                      uint64_t size);

// The in-place percentage of a file being read, at most once per 10 points,
// never with a log file or with file listing off.
struct Progress {
  uint64_t total;
  int64_t nextShown;
};
void show_progress(Progress* progress, uint64_t offset);

// The size window of /min and /max.
bool in_size_window(uint64_t size);

// Size rounded up to whole sectors of tree 1.
uint64_t allocated_size(uint64_t size);

#endif  // QUORV_TREE_PASSES_H_
