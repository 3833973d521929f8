// Path texts as the system writes them: the separator, the limits on a
// path's length, drives and their current folders, and a path's parts.
#ifndef QUORV_PLATFORM_PATHS_H_
#define QUORV_PLATFORM_PATHS_H_

#include <cstddef>
#include <string>

namespace platform {

char separator();
// Whether a character ends a directory in a typed path: both slashes on
// Windows, "/" on POSIX.
bool is_separator(char c);
size_t max_search_length();  // longest search text the walk accepts
size_t max_path_argument();  // longest path argument accepted
size_t max_log_file_name();  // longest log file name accepted
// A text's length as the limits above count it: UTF-16 units on Windows,
// bytes on POSIX.
size_t text_length(const char* text);

int current_drive();                // A is 0; POSIX has the one drive 0
void set_current_drive(int drive);  // no effect on POSIX
std::string drive_text(int drive);  // "C:"; empty on POSIX
// From the upper-cased letter; -1 for a drive text that holds no letter.
int drive_number(const std::string& driveText);

// The current directory of `drive` without drive and without the leading
// separator; empty at the root. False when it cannot be read.
bool current_directory(int drive, std::string* directory);

struct PathParts {
  // Letter and colon, or empty. On Windows also a root that has no drive
  // letter: a share (\\server\share, \\?\UNC\server\share) or a name in
  // the system's namespaces (\\?\X:, \\.\X:), which join_path puts back
  // as it is.
  std::string drive;
  std::string directory;  // through the last separator, or empty
  std::string name;       // the rest up to the last dot
  std::string extension;  // from the last dot, dot included
  bool hasDrive;
  bool hasDirectory;
};
PathParts split_path(const std::string& path);
// Joins the parts, inserting a separator after a directory that lacks one.
std::string join_path(const std::string& drive, const std::string& directory,
                      const std::string& name, const std::string& extension);

// True exactly when `path` names an existing directory. The empty path, and
// a drive alone, name that drive's current directory.
bool is_directory(const std::string& path);

// Whether two tree roots name the same place by the file system's rule.
bool same_root(const std::string& a, const std::string& b);

// Two entry names of one folder name the same entry exactly when their
// keys are equal: the name itself on POSIX, where names are matched as
// they are written; upper-cased by the system's rule on Windows.
std::string entry_name_key(const std::string& name);

// Whether an argument beginning with the option introducer "/" is really an
// absolute path (POSIX only; always false on Windows).
bool argument_is_absolute_path(const char* argument);

}  // namespace platform

#endif  // QUORV_PLATFORM_PATHS_H_
