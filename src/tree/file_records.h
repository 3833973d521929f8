// The JSON Lines objects (/json) of the walk and the passes: one per file
// checked and one per finding, for programs that act on what the lines
// say. Nothing here prints a line or changes a counter.
#ifndef QUORV_TREE_FILE_RECORDS_H_
#define QUORV_TREE_FILE_RECORDS_H_

#include <cstdint>
#include <string>

#include "quorv/platform/error.h"

// Verdicts, as the "verdict" field gives them.
inline constexpr const char* kVerdictOk = "ok";          // verify
inline constexpr const char* kVerdictListed = "listed";  // /d, /do
inline constexpr const char* kVerdictSeeked = "seeked";  // /f
inline constexpr const char* kVerdictSame = "same";      // compare
inline constexpr const char* kVerdictDiffer = "differ";  // contents
inline constexpr const char* kVerdictSizesDiffer = "sizes_differ";
inline constexpr const char* kVerdictMissing = "missing";            // in path2
inline constexpr const char* kVerdictOnlyInPath2 = "only_in_path2";  // /x
// /audit: a file the list does not name; one it names is missing (tree 1).
inline constexpr const char* kVerdictNew = "new";
inline constexpr const char* kVerdictReadError = "read_error";
inline constexpr const char* kVerdictOpenError = "open_error";
inline constexpr const char* kVerdictUnreadable = "unreadable";  // folder
inline constexpr const char* kVerdictTooLong = "path_too_long";  // folder

struct FileRecord {
  const char* verdict = nullptr;
  // The full name as the tool uses it, in tree 2 when `tree` is 2, else in
  // tree 1; a folder's ends with the separator.
  const std::string* name = nullptr;
  int tree = 0;  // the tree a finding is about: 1, 2, or 0 for both
  bool folder = false;
  bool hasSize = false;
  uint64_t size = 0;  // path1's
  bool hasSize2 = false;
  uint64_t size2 = 0;
  bool hasOffset = false;
  uint64_t offset = 0;  // of a difference or of the chunk that failed
  platform::SystemError error;
  bool hasError = false;
  bool datesCompared = false;
  bool datesDiffer = false;
  // The path (relative, with "/") of the name that opened the same path2
  // file first.
  const std::string* sameFileAs = nullptr;
};

// Writes the record when a JSON file is open.
void record_file(const FileRecord& record);

// `name` (in tree 1 or 2) relative to its tree's root, with "/".
std::string relative_path(const std::string& name, int tree);

// A finding about a file or a folder of `tree` that failed with `code`.
void record_failure(const char* verdict, const std::string& name, int tree,
                    bool folder, const platform::SystemError& error);
// A file of tree 1 checked (verify, list or seek), with its size.
void record_checked(const char* verdict, const std::string& name,
                    uint64_t size);

// The first object: the run's mode, roots and pattern.
void record_run_start();

#endif  // QUORV_TREE_FILE_RECORDS_H_
