// Win32 platform layer: only Windows headers and Windows-specific code here.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The runtime's console, drive and path services.
#include <conio.h>
#include <direct.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "quorv/platform.h"
#include "support/time_step.h"

namespace platform {

namespace {

DWORD g_lastError = 0;

// Read-only, hidden, system, archive, temporary and compressed: the
// attribute set every file is opened with. None of them changes how an
// existing file opens.
constexpr DWORD kOpenAttributes = 0x927;

constexpr int kDriveCount = 26;

uint64_t join_halves(DWORD high, DWORD low) {
  return (static_cast<uint64_t>(high) << 32) | low;
}

void fill_entry(const WIN32_FIND_DATAA& data, EntryDetail detail,
                DirectoryEntry* entry) {
  entry->name.assign(data.cFileName,
                     strnlen(data.cFileName, sizeof(data.cFileName)));
  const DWORD attributes = data.dwFileAttributes;
  entry->isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A junction or directory symbolic link may lead anywhere, even back up
  // the tree: it is listed but never entered.
  entry->isLink =
      entry->isDirectory && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  entry->size = (!entry->isDirectory && detail == EntryDetail::kKindAndSize)
                    ? join_halves(data.nFileSizeHigh, data.nFileSizeLow)
                    : 0;
  entry->detailError = 0;  // the search itself carries every detail
}

// "Nothing (more) matches" is the end of a search; anything else means the
// directory could not be read.
FindResult search_failure() {
  const DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) {
    return FindResult::kEnd;
  }
  g_lastError = code;
  return FindResult::kError;
}

bool drive_exists(int drive) {
  return drive >= 0 && drive < kDriveCount &&
         (GetLogicalDrives() & (DWORD{1} << drive)) != 0;
}

std::string until_terminator(const std::string& area) {
  return area.substr(0, strlen(area.c_str()));
}

// The system keeps one current directory per process; the directory of each
// other drive lives in the hidden "=X:" variable, which the system consults
// for "X:" and drive-relative paths. Leaving a drive stores its directory
// there, so that coming back to it finds the same directory, as the command
// shell keeps it.
void remember_drive_directory() {
  char area[MAX_PATH + 1];
  const DWORD length = GetCurrentDirectoryA(sizeof(area), area);
  if (length < 2 || length >= sizeof(area) || area[1] != ':') return;
  char letter = area[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  const char name[] = {'=', letter, ':', '\0'};
  SetEnvironmentVariableA(name, area);
}

}  // namespace

// ---- Directory enumeration -------------------------------------------------

struct DirectorySearch {
  HANDLE handle;
  EntryDetail detail;
};

FindResult find_first_entry(const char* searchText, EntryDetail detail,
                            DirectorySearch** search, DirectoryEntry* entry) {
  *search = nullptr;
  WIN32_FIND_DATAA data;
  const HANDLE handle = FindFirstFileA(searchText, &data);
  if (handle == INVALID_HANDLE_VALUE) return search_failure();
  fill_entry(data, detail, entry);
  *search = new DirectorySearch{handle, detail};
  return FindResult::kEntry;
}

FindResult find_next_entry(DirectorySearch* search, DirectoryEntry* entry) {
  WIN32_FIND_DATAA data;
  if (!FindNextFileA(search->handle, &data)) return search_failure();
  fill_entry(data, search->detail, entry);
  return FindResult::kEntry;
}

void close_search(DirectorySearch* search) {
  if (search == nullptr) return;
  FindClose(search->handle);
  delete search;
}

// ---- Files -----------------------------------------------------------------

struct FileHandle {
  HANDLE handle;
  bool noBuffering;
};

FileHandle* open_file_for_read(const char* name, bool noBuffering,
                               uint32_t* errorCode) {
  const DWORD flags =
      kOpenAttributes | (noBuffering ? FILE_FLAG_NO_BUFFERING : 0);
  const HANDLE handle = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, flags, nullptr);
  const DWORD code = GetLastError();
  if (handle == INVALID_HANDLE_VALUE) {
    *errorCode = code;
    return nullptr;
  }
  *errorCode = 0;
  return new FileHandle{handle, noBuffering};
}

bool read_file(FileHandle* file, void* area, uint32_t length,
               uint32_t* bytesRead) {
  auto* bytes = static_cast<unsigned char*>(area);
  uint32_t total = 0;
  while (total < length) {
    DWORD count = 0;
    if (!ReadFile(file->handle, bytes + total, length - total, &count,
                  nullptr)) {
      g_lastError = GetLastError();
      *bytesRead = total;
      return false;
    }
    total += count;
    // Zero bytes is the end of the file. An uncached read moves whole
    // sectors, so it comes back short only at the end as well; asking again
    // for the odd remainder would be refused.
    if (count == 0 || file->noBuffering) break;
  }
  *bytesRead = total;
  return true;
}

bool set_file_position(FileHandle* file, int64_t position) {
  // The system would take a negative distance from the start as a huge
  // unsigned one.
  if (position < 0) return false;
  LARGE_INTEGER distance;
  distance.QuadPart = position;
  return SetFilePointerEx(file->handle, distance, nullptr, FILE_BEGIN) != 0;
}

bool get_file_size(FileHandle* file, uint64_t* size) {
  LARGE_INTEGER value;
  if (!GetFileSizeEx(file->handle, &value)) {
    g_lastError = GetLastError();
    return false;
  }
  *size = static_cast<uint64_t>(value.QuadPart);
  return true;
}

bool get_file_time(FileHandle* file, FileTime* time) {
  FILETIME creation;
  if (!GetFileTime(file->handle, &creation, nullptr, nullptr)) {
    g_lastError = GetLastError();
    return false;
  }
  time->ticks = static_cast<int64_t>(
      join_halves(creation.dwHighDateTime, creation.dwLowDateTime));
  return true;
}

bool file_times_equal(const FileTime& a, const FileTime& b) {
  const auto to_filetime = [](const FileTime& time) {
    const auto ticks = static_cast<uint64_t>(time.ticks);
    FILETIME value;
    value.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    value.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return value;
  };
  const FILETIME first = to_filetime(a);
  const FILETIME second = to_filetime(b);
  return CompareFileTime(&first, &second) == 0;
}

uint32_t file_time_tick_nanoseconds() { return 100; }

uint64_t time_step_nanoseconds(const char* drive, const char*) {
  // The drive's root names the volume; a drive letter is ASCII. No drive:
  // the current directory's volume.
  std::wstring volumeRoot;
  for (const char* c = drive; c != nullptr && *c != '\0'; ++c) {
    volumeRoot += static_cast<wchar_t>(static_cast<unsigned char>(*c));
  }
  volumeRoot += L'\\';
  wchar_t name[MAX_PATH + 1] = {};
  if (!GetVolumeInformationW(
          volumeRoot.size() > 1 ? volumeRoot.c_str() : nullptr, nullptr, 0,
          nullptr, nullptr, nullptr, name, MAX_PATH + 1)) {
    return kStepExact;
  }
  // File system names are ASCII ("NTFS", "FAT32", "exFAT").
  char ascii[MAX_PATH + 1] = {};
  for (int i = 0; i < MAX_PATH && name[i] != L'\0'; ++i) {
    ascii[i] = name[i] < 0x80 ? static_cast<char>(name[i]) : '?';
  }
  return volume_time_step(ascii);
}

void close_file(FileHandle* file) {
  if (file == nullptr) return;
  CloseHandle(file->handle);
  delete file;
}

uint32_t last_error() { return g_lastError; }

// ---- Disk, clock, sound ----------------------------------------------------

bool query_bytes_per_sector(const char* drive, const char*,
                            uint32_t* bytesPerSector) {
  const std::string driveRoot =
      std::string(drive == nullptr ? "" : drive) + '\\';
  DWORD sectorsPerCluster = 0;
  DWORD sectorBytes = 0;
  DWORD freeClusters = 0;
  DWORD totalClusters = 0;
  if (!GetDiskFreeSpaceA(driveRoot.c_str(), &sectorsPerCluster, &sectorBytes,
                         &freeClusters, &totalClusters)) {
    return false;
  }
  *bytesPerSector = sectorBytes;
  return true;
}

const char* sector_query_label(const char* drive, const char*) { return drive; }

uint32_t tick_count() { return GetTickCount(); }

bool sound_tone(uint32_t hertz, uint32_t milliseconds) {
  return Beep(hertz, milliseconds) != 0;
}

void sleep_milliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

// ---- Console ---------------------------------------------------------------

// The runtime reads the console's own input, whatever standard input is.
bool key_waiting() { return _kbhit() != 0; }

int read_key() {
  const int key = _getch();
  // A function or arrow key comes as a prefix and a second code: take both,
  // so that one keystroke is one answer and leaves nothing waiting.
  if ((key == 0 || key == 0xE0) && _kbhit()) _getch();
  return key;
}

bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

// ---- Drives, directories and path texts ------------------------------------

char separator() { return '\\'; }
bool is_separator(char c) { return c == '\\' || c == '/'; }
size_t max_search_length() { return MAX_PATH; }
size_t max_path_argument() { return 511; }
size_t max_log_file_name() { return MAX_PATH - 1; }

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
  if (driveText.empty()) return -1;  // no drive: no number
  char letter = driveText[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  return letter - 'A';
}

bool current_directory(int drive, std::string* directory) {
  // The runtime treats a drive that is not there as an invalid parameter.
  if (!drive_exists(drive)) return false;
  std::string area(MAX_PATH + 1, '\0');
  while (_getdcwd(drive + 1, area.data(), static_cast<int>(area.size())) ==
         nullptr) {
    if (errno != ERANGE || area.size() > 32768) return false;
    area.assign(area.size() * 2, '\0');
  }
  std::string full = until_terminator(area);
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

PathParts split_path(const std::string& path) {
  // Path arguments may be longer than the runtime's fixed part sizes that
  // _splitpath assumes: every part gets room for the whole text.
  const size_t room = path.size() + 3;
  std::string drive(room, '\0');
  std::string directory(room, '\0');
  std::string name(room, '\0');
  std::string extension(room, '\0');
  PathParts parts{};
  if (_splitpath_s(path.c_str(), drive.data(), room, directory.data(), room,
                   name.data(), room, extension.data(), room) != 0) {
    parts.name = path;
    return parts;
  }
  parts.drive = until_terminator(drive);
  parts.directory = until_terminator(directory);
  parts.name = until_terminator(name);
  parts.extension = until_terminator(extension);
  parts.hasDrive = !parts.drive.empty();
  parts.hasDirectory = !parts.directory.empty();
  return parts;
}

std::string join_path(const std::string& drive, const std::string& directory,
                      const std::string& name, const std::string& extension) {
  // _makepath assumes a MAX_PATH area; roots can be longer.
  const size_t room =
      drive.size() + directory.size() + name.size() + extension.size() + 4;
  std::string area(room, '\0');
  if (_makepath_s(area.data(), room, drive.c_str(), directory.c_str(),
                  name.c_str(), extension.c_str()) != 0) {
    return std::string();
  }
  return until_terminator(area);
}

bool is_directory(const std::string& path) {
  // A drive alone ("C:") is resolved by the system to that drive's current
  // directory; the empty text means the current directory.
  const DWORD attributes =
      GetFileAttributesA(path.empty() ? "." : path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool same_root(const std::string& a, const std::string& b) {
  return _stricmp(a.c_str(), b.c_str()) == 0;
}

bool argument_is_absolute_path(const char*) { return false; }

}  // namespace platform
