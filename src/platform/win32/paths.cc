// Drives and their current directories, and path texts as Windows writes
// them.
#include "quorv/platform/paths.h"

#include <direct.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win32/wide_text.h"

namespace platform {

namespace {

constexpr int kDriveCount = 26;

bool drive_exists(int drive) {
  return drive >= 0 && drive < kDriveCount &&
         (GetLogicalDrives() & (DWORD{1} << drive)) != 0;
}

std::wstring current_directory_text() {
  DWORD room = GetCurrentDirectoryW(0, nullptr);
  while (room != 0) {
    std::wstring area(room, L'\0');
    const DWORD length = GetCurrentDirectoryW(room, area.data());
    if (length == 0) break;
    if (length < room) {
      area.resize(length);
      return area;
    }
    room = length;
  }
  return std::wstring();
}

// The system keeps one current directory per process; the directory of each
// other drive lives in the hidden "=X:" variable, which the system consults
// for "X:" and drive-relative paths. Leaving a drive stores its directory
// there, so that coming back to it finds the same directory, as the command
// shell keeps it.
void remember_drive_directory() {
  const std::wstring area = current_directory_text();
  if (area.size() < 2 || area[1] != L':') return;
  wchar_t letter = area[0];
  if (letter >= L'a' && letter <= L'z') letter = letter - L'a' + L'A';
  const wchar_t name[] = {L'=', letter, L':', L'\0'};
  SetEnvironmentVariableW(name, area.c_str());
}

}  // namespace

char separator() { return '\\'; }
bool is_separator(char c) { return c == '\\' || c == '/'; }
// The \\?\ form of a path reaches this far.
size_t max_search_length() { return 32767; }
size_t max_path_argument() { return 511; }
size_t max_log_file_name() { return MAX_PATH - 1; }

size_t text_length(const char* text) {
  std::wstring wide;
  if (!to_wide(text, &wide)) return strlen(text);
  return wide.size();
}

// The runtime numbers drives from 1 (A); the tool from 0.
int current_drive() { return _getdrive() - 1; }

void set_current_drive(int drive) {
  // Outside A to Z the runtime would call its invalid-parameter handler.
  if (drive < 0 || drive >= kDriveCount) return;
  if (drive != current_drive()) remember_drive_directory();
  _chdrive(drive + 1);
}

std::string drive_text(int drive) {
  if (drive < 0 || drive >= kDriveCount) return std::string();
  return std::string{static_cast<char>('A' + drive), ':'};
}

int drive_number(const std::string& driveText) {
  // No drive, or a root without a letter: no number.
  if (driveText.size() != 2 || driveText[1] != ':') return -1;
  char letter = driveText[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  return letter - 'A';
}

bool current_directory(int drive, std::string* directory) {
  // A drive that is not there has no directory.
  if (!drive_exists(drive)) return false;
  // "X:." is that drive's current directory, as the system resolves it for
  // any drive-relative path.
  const wchar_t relative[] = {static_cast<wchar_t>(L'A' + drive), L':', L'.',
                              L'\0'};
  const std::wstring area = full_path_of(relative);
  if (area.size() < 2 || area[1] != L':') return false;
  const std::string full = to_utf8(area);
  size_t start = 0;
  if (full.size() >= 2 && full[1] == ':') start = 2;
  if (start < full.size() && (full[start] == '\\' || full[start] == '/')) {
    ++start;
  }
  size_t end = full.size();
  // Another drive's directory may come back with a final separator.
  while (end > start && (full[end - 1] == '\\' || full[end - 1] == '/')) --end;
  *directory = full.substr(start, end - start);
  return true;
}

namespace {

// The runtime's split of a path without a root of its own.
bool split_wide(const std::wstring& wide, PathParts* parts) {
  // Path arguments may be longer than the runtime's fixed part sizes that
  // _splitpath assumes: every part gets room for the whole text.
  const size_t room = wide.size() + 3;
  std::wstring drive(room, L'\0');
  std::wstring directory(room, L'\0');
  std::wstring name(room, L'\0');
  std::wstring extension(room, L'\0');
  if (_wsplitpath_s(wide.c_str(), drive.data(), room, directory.data(), room,
                    name.data(), room, extension.data(), room) != 0) {
    return false;
  }
  parts->drive = to_utf8(drive.c_str());
  parts->directory = to_utf8(directory.c_str());
  parts->name = to_utf8(name.c_str());
  parts->extension = to_utf8(extension.c_str());
  return true;
}

}  // namespace

// A share or a name in the system's namespaces stands where a drive would:
// it is the root the directory hangs from, and the root text holds no
// drive letter.
PathParts split_path(const std::string& path) {
  PathParts parts{};
  std::wstring wide;
  if (!to_wide(path, &wide)) {
    parts.name = path;  // names nothing: no probe will find it
    return parts;
  }
  const size_t root = root_prefix_length(wide);
  if (!split_wide(wide.substr(root), &parts)) {
    parts = PathParts{};
    parts.name = path;
    return parts;
  }
  if (root > 0) parts.drive = to_utf8(std::wstring_view(wide).substr(0, root));
  parts.hasDrive = !parts.drive.empty();
  parts.hasDirectory = !parts.directory.empty();
  return parts;
}

std::string join_path(const std::string& drive, const std::string& directory,
                      const std::string& name, const std::string& extension) {
  std::wstring parts[4];
  const std::string* texts[4] = {&drive, &directory, &name, &extension};
  for (int i = 0; i < 4; ++i) {
    if (!to_wide(*texts[i], &parts[i])) return std::string();
  }
  // The runtime would take a root without a drive letter for a letter and
  // add a colon: such a root is put before the rest as it is.
  std::wstring root;
  if (!parts[0].empty() && root_prefix_length(parts[0]) == parts[0].size()) {
    root.swap(parts[0]);
  }
  // _makepath assumes a MAX_PATH area; roots can be longer.
  const size_t room =
      parts[0].size() + parts[1].size() + parts[2].size() + parts[3].size() + 4;
  std::wstring area(room, L'\0');
  if (_wmakepath_s(area.data(), room, parts[0].c_str(), parts[1].c_str(),
                   parts[2].c_str(), parts[3].c_str()) != 0) {
    return std::string();
  }
  return to_utf8(root + area.c_str());
}

bool is_directory(const std::string& path) {
  // A drive alone ("C:") is resolved to that drive's current directory; the
  // empty text means the current directory.
  std::wstring systemPath;
  if (!system_path(path, &systemPath)) return false;
  const DWORD attributes = GetFileAttributesW(systemPath.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool same_root(const std::string& a, const std::string& b) {
  std::wstring first;
  std::wstring second;
  if (!to_wide(a, &first) || !to_wide(b, &second)) return a == b;
  return CompareStringOrdinal(first.c_str(), static_cast<int>(first.size()),
                              second.c_str(), static_cast<int>(second.size()),
                              TRUE) == CSTR_EQUAL;
}

std::string entry_name_key(const std::string& name) { return upper_case(name); }

bool argument_is_absolute_path(const char*) { return false; }

}  // namespace platform
