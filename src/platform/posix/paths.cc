// Path texts on POSIX: one separator, no drives.
#include "quorv/platform/paths.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/common/path_text.h"

namespace platform {

// Answers path questions for a system with '/' as separator and one drive, number 0 with empty
// text. Splitting and joining go to shared text helpers, while the directory and argument checks
// ask the file system.
char separator() { return '/'; }
bool is_separator(char c) { return c == '/'; }
size_t max_search_length() { return PATH_MAX; }
size_t text_length(const char* text) { return strlen(text); }
// PATH_MAX counts the terminating null, so the text gets one less.
size_t max_path_argument() { return PATH_MAX - 1; }
size_t max_log_file_name() { return PATH_MAX - 1; }

int current_drive() { return 0; }
void set_current_drive(int) {}
std::string drive_text(int) { return std::string(); }
int drive_number(const std::string&) { return 0; }

bool current_directory(int, std::string* directory) {
  std::string area(256, '\0');
  while (getcwd(area.data(), area.size()) == nullptr) {
    if (errno != ERANGE) return false;
    // A 300-byte path fails at 256 and fits at 512.
    area.resize(area.size() * 2);
  }
  // Cuts the unused nulls; "/home/me" is then stored as "home/me", and "/" as empty text.
  area.resize(strlen(area.c_str()));
  *directory = area.substr(area.empty() || area[0] != '/' ? 0 : 1);
  return true;
}

PathParts split_path(const std::string& path) {
  return split_path_text(path, '/', false);
}

std::string join_path(const std::string& drive, const std::string& directory,
                      const std::string& name, const std::string& extension) {
  return join_path_text(drive, directory, name, extension, '/');
}

bool is_directory(const std::string& path) {
  struct stat info;
  // Empty means the current directory; a link to a directory counts.
  return stat(path.empty() ? "." : path.c_str(), &info) == 0 &&
         S_ISDIR(info.st_mode);
}

bool same_root(const std::string& a, const std::string& b) { return a == b; }

std::string entry_name_key(const std::string& name) { return name; }

bool argument_is_absolute_path(const char* argument) {
  if (argument[0] != '/') return false;
  const char* end = strchr(argument + 1, '/');
  const std::string first =
      end == nullptr ? std::string(argument + 1)
                     : std::string(argument + 1, end - (argument + 1));
  // "/" and "//x" pass without a lookup.
  if (first.empty()) return true;
  struct stat info;
  // "/usr/lib" passes if "/usr" exists; lstat accepts even a dangling link.
  return lstat(("/" + first).c_str(), &info) == 0;
}

}  // namespace platform
