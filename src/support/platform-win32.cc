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
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/common/wildcard.h"
#include "quorv/platform/clock.h"
#include "quorv/platform/console.h"
#include "quorv/platform/directory.h"
#include "quorv/platform/error.h"
#include "quorv/platform/file.h"
#include "quorv/platform/paths.h"
#include "quorv/platform/storage.h"
#include "quorv/platform/threads.h"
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

// ---- UTF-8 and UTF-16 ------------------------------------------------------
//
// The core's texts are UTF-8; the system's are UTF-16. Nothing outside this
// file converts.

// False when `text` is not UTF-8: such a text names nothing, and is never
// taken for a look-alike name.
bool to_wide(std::string_view text, std::wstring* wide) {
  wide->clear();
  if (text.empty()) return true;
  if (text.size() > INT_MAX) return false;
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS,
                                         text.data(), size, nullptr, 0);
  if (length <= 0) return false;
  wide->resize(static_cast<size_t>(length));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size,
                             wide->data(), length) == length;
}

void append_utf8(uint32_t code, std::string* text) {
  if (code < 0x80) {
    *text += static_cast<char>(code);
  } else if (code < 0x800) {
    *text += static_cast<char>(0xC0 | (code >> 6));
    *text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *text += static_cast<char>(0xE0 | (code >> 12));
    *text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *text += static_cast<char>(0xF0 | (code >> 18));
    *text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The system lets a name hold a lone surrogate, which has no UTF-8 form.
// Such a unit is written as the three bytes its code would take, which are
// not UTF-8: the name can be shown, and opening it fails with
// ERROR_NO_UNICODE_TRANSLATION instead of finding some other file.
std::string to_utf8(std::wstring_view wide) {
  std::string text;
  if (wide.empty() || wide.size() > INT_MAX / 4) return text;
  const int size = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size,
                          nullptr, 0, nullptr, nullptr);
  if (length > 0) {
    text.resize(static_cast<size_t>(length));
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size,
                            text.data(), length, nullptr, nullptr) == length) {
      return text;
    }
  }
  text.clear();
  for (size_t i = 0; i < wide.size(); ++i) {
    uint32_t code = static_cast<uint16_t>(wide[i]);
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < wide.size()) {
      const uint32_t low = static_cast<uint16_t>(wide[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    append_utf8(code, &text);
  }
  return text;
}

// ---- Path texts for the system ---------------------------------------------

bool is_slash(wchar_t c) { return c == L'\\' || c == L'/'; }

bool starts_with(const std::wstring& text, const wchar_t* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// An absolute path with a drive ("X:\") or a server ("\\server\") whose
// components are all names: the system needs nothing resolved in it.
bool is_plain_full_path(const std::wstring& path) {
  const bool drive = path.size() >= 3 && path[1] == L':' && is_slash(path[2]);
  const bool server = path.size() >= 3 && is_slash(path[0]) &&
                      is_slash(path[1]) && !is_slash(path[2]);
  if (!drive && !server) return false;
  size_t start = drive ? 3 : 2;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !is_slash(path[end])) ++end;
    const std::wstring_view part(path.data() + start, end - start);
    if (part == L"." || part == L"..") return false;
    start = end + 1;
  }
  return true;
}

std::wstring full_path_of(const std::wstring& path) {
  const wchar_t* text = path.empty() ? L"." : path.c_str();
  DWORD room = GetFullPathNameW(text, 0, nullptr, nullptr);
  while (room != 0) {
    std::wstring full(room, L'\0');
    const DWORD length = GetFullPathNameW(text, room, full.data(), nullptr);
    if (length == 0) break;
    if (length < room) {
      full.resize(length);
      return full;
    }
    room = length;
  }
  return path;  // left to the call that uses it to fail
}

// The text the system is handed for a path: the full path in its \\?\ form,
// which reaches past MAX_PATH characters (up to 32,767) and takes every
// name as it is. Only the part before the last name is resolved (the
// current directory, "..", "/"): the system's resolution would also strip
// a final dot or space and turn "aux.txt" into a device, so that another
// file than the one listed would be opened.
DWORD system_path(std::string_view text, std::wstring* path) {
  std::wstring wide;
  if (!to_wide(text, &wide)) return ERROR_NO_UNICODE_TRANSLATION;
  if (starts_with(wide, L"\\\\?\\") || starts_with(wide, L"\\\\.\\")) {
    *path = wide;
    return 0;
  }
  std::wstring full;
  if (is_plain_full_path(wide)) {
    full = wide;
  } else {
    size_t split = wide.find_last_of(L"\\/");
    if (split != std::wstring::npos) {
      ++split;
    } else {
      split = (wide.size() >= 2 && wide[1] == L':') ? 2 : 0;
    }
    std::wstring head = wide.substr(0, split);
    std::wstring tail = wide.substr(split);
    if (tail == L"." || tail == L"..") {
      head = wide;
      tail.clear();
    }
    full = full_path_of(head);
    if (!tail.empty() && !full.empty() && !is_slash(full.back())) {
      full += L'\\';
    }
    full += tail;
  }
  for (wchar_t& c : full) {
    if (c == L'/') c = L'\\';
  }
  if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\') {
    *path = L"\\\\?\\UNC\\" + full.substr(2);
  } else if (full.size() >= 2 && full[1] == L':') {
    *path = L"\\\\?\\" + full;
  } else {
    *path = full;
  }
  return 0;
}

// Names compare without regard to case on Windows, by the system's own
// upper-casing, which is not the user's language's.
std::string upper_case(std::string_view text) {
  std::wstring wide;
  if (!to_wide(text, &wide) || wide.empty()) return std::string(text);
  std::wstring upper(wide.size(), L'\0');
  const int length =
      LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                    static_cast<int>(wide.size()), upper.data(),
                    static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (length <= 0) return std::string(text);
  upper.resize(static_cast<size_t>(length));
  return to_utf8(upper);
}

void fill_entry(const WIN32_FIND_DATAW& data, const std::string& name,
                EntryDetail detail, DirectoryEntry* entry) {
  entry->name = name;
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

// A UTF-8 character that a write cut in two waits here for its rest.
std::string g_consolePending;

}  // namespace

// ---- Directory enumeration -------------------------------------------------

struct DirectorySearch {
  HANDLE handle;
  EntryDetail detail;
  bool matchAll;
  std::string pattern;  // upper-cased
};

namespace {

// The pattern is matched here, by the rules the system documents, rather
// than by the search itself: so both builds select the same names (not
// every system follows those rules), and no name is selected through its
// short 8.3 form.
FindResult next_match(DirectorySearch* search, const WIN32_FIND_DATAW& first,
                      DirectoryEntry* entry) {
  WIN32_FIND_DATAW data = first;
  for (;;) {
    const std::string name = to_utf8(data.cFileName);
    if (search->matchAll ||
        wildcard_matches(search->pattern, upper_case(name))) {
      fill_entry(data, name, search->detail, entry);
      return FindResult::kEntry;
    }
    if (!FindNextFileW(search->handle, &data)) return search_failure();
  }
}

}  // namespace

FindResult find_first_entry(const char* searchText, EntryDetail detail,
                            DirectorySearch** search, DirectoryEntry* entry) {
  *search = nullptr;
  const std::string text = searchText;
  size_t split = text.find_last_of("\\/");
  if (split != std::string::npos) {
    ++split;
  } else {
    split = (text.size() >= 2 && text[1] == ':') ? 2 : 0;
  }
  const std::string pattern = text.substr(split);
  std::wstring path;
  const DWORD error = system_path(text.substr(0, split) + "*", &path);
  if (error != 0) {
    g_lastError = error;
    return FindResult::kError;
  }
  WIN32_FIND_DATAW data;
  const HANDLE handle = FindFirstFileW(path.c_str(), &data);
  if (handle == INVALID_HANDLE_VALUE) return search_failure();
  auto* opened = new DirectorySearch{
      handle, detail, pattern == "*" || pattern == "*.*", upper_case(pattern)};
  const FindResult result = next_match(opened, data, entry);
  if (result != FindResult::kEntry) {
    close_search(opened);
    return result;
  }
  *search = opened;
  return result;
}

FindResult find_next_entry(DirectorySearch* search, DirectoryEntry* entry) {
  WIN32_FIND_DATAW data;
  if (!FindNextFileW(search->handle, &data)) return search_failure();
  return next_match(search, data, entry);
}

void close_search(DirectorySearch* search) {
  if (search == nullptr) return;
  FindClose(search->handle);
  delete search;
}

// ---- Files -----------------------------------------------------------------

// Every read names its own offset, so that reads from several threads
// never disturb one another; the position of reads in order is kept here,
// and positional reads leave it alone. The system runs the requests of a
// synchronous handle one at a time, so files read past the cache are
// opened for overlapped reads: the reader threads then keep several
// requests before the device. Cached files keep synchronous handles: the
// two files of a comparison, a handle each, are still read at once, and
// an overlapped request costs more than a synchronous one (many times
// more under Wine), which a copy from the cache would feel.
struct FileHandle {
  HANDLE handle;
  bool noBuffering;   // and so overlapped
  uint64_t position;  // where read_file goes on
};

FileHandle* open_file_for_read(const char* name, bool noBuffering,
                               uint32_t* errorCode) {
  std::wstring path;
  const DWORD error = system_path(name, &path);
  if (error != 0) {
    *errorCode = error;
    return nullptr;
  }
  // Cached reads are declared sequential: the cache then reads ahead of
  // every request, also when reader threads bring their requests a little
  // out of order.
  const DWORD flags =
      kOpenAttributes |
      (noBuffering ? FILE_FLAG_NO_BUFFERING | FILE_FLAG_OVERLAPPED
                   : FILE_FLAG_SEQUENTIAL_SCAN);
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, flags, nullptr);
  const DWORD code = GetLastError();
  if (handle == INVALID_HANDLE_VALUE) {
    *errorCode = code;
    return nullptr;
  }
  *errorCode = 0;
  return new FileHandle{handle, noBuffering, 0};
}

namespace {

// The event this thread's overlapped reads wait on, made at its first one
// and kept while the thread lives (reader threads live as long as the
// process).
HANDLE read_event() {
  static thread_local HANDLE event = nullptr;
  if (event == nullptr) event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

// One request for up to `length` bytes at `offset`, waited for. The end of
// the file is a read of nothing, as a read in order without an offset
// reports it. False with the system's code in `code`.
bool read_once(const FileHandle* file, uint64_t offset, void* area,
               uint32_t length, DWORD* count, DWORD* code) {
  *count = 0;
  OVERLAPPED request{};
  request.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  request.OffsetHigh = static_cast<DWORD>(offset >> 32);
  if (!file->noBuffering) {
    // A synchronous handle returns once the read is done.
    if (ReadFile(file->handle, area, length, count, &request)) return true;
    *count = 0;
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF) return true;
    *code = error;
    return false;
  }
  const HANDLE handle = file->handle;
  request.hEvent = read_event();
  if (request.hEvent == nullptr) {
    *code = GetLastError();
    return false;
  }
  if (!ReadFile(handle, area, length, nullptr, &request)) {
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF) return true;
    if (error != ERROR_IO_PENDING) {
      *code = error;
      return false;
    }
  }
  if (!GetOverlappedResult(handle, &request, count, TRUE)) {
    const DWORD error = GetLastError();
    *count = 0;
    if (error == ERROR_HANDLE_EOF) return true;
    *code = error;
    return false;
  }
  return true;
}

// Reads at `offset` until `length` bytes or the end of the file: zero
// bytes is the end. An uncached read moves whole sectors, so it comes back
// short only at the end as well; asking again for the odd remainder would
// be refused. False with the system's code in `code` and the bytes read
// before the failure in `bytesRead`.
bool read_span(const FileHandle* file, uint64_t offset, unsigned char* area,
               uint32_t length, uint32_t* bytesRead, DWORD* code) {
  uint32_t total = 0;
  bool read = true;
  while (total < length) {
    DWORD count = 0;
    if (!read_once(file, offset + total, area + total, length - total, &count,
                   code)) {
      read = false;
      break;
    }
    total += count;
    if (count == 0 || file->noBuffering) break;
  }
  *bytesRead = total;
  return read;
}

}  // namespace

bool read_file(FileHandle* file, void* area, uint32_t length,
               uint32_t* bytesRead) {
  DWORD code = 0;
  const bool read =
      read_span(file, file->position, static_cast<unsigned char*>(area), length,
                bytesRead, &code);
  file->position += *bytesRead;
  if (!read) g_lastError = code;
  return read;
}

bool concurrent_reads_supported() { return true; }

namespace {

struct ThreadStart {
  void (*run)(void*);
  void* context;
};

DWORD WINAPI run_thread(LPVOID given) {
  const ThreadStart start = *static_cast<ThreadStart*>(given);
  delete static_cast<ThreadStart*>(given);
  start.run(start.context);
  return 0;
}

}  // namespace

// Nothing to block: Windows sends no signals to threads, and Ctrl-C runs
// the console's handler on a thread the system starts for it.
bool start_detached_thread(void (*run)(void* context), void* context) {
  auto* start = new ThreadStart{run, context};
  HANDLE thread = CreateThread(nullptr, 0, run_thread, start, 0, nullptr);
  if (thread == nullptr) {
    delete start;
    return false;
  }
  CloseHandle(thread);
  return true;
}

bool read_file_at(FileHandle* file, uint64_t offset, void* area,
                  uint32_t length, uint32_t* bytesRead, uint32_t* errorCode) {
  DWORD code = 0;
  *errorCode = 0;
  if (read_span(file, offset, static_cast<unsigned char*>(area), length,
                bytesRead, &code)) {
    return true;
  }
  // An uncached request off the device's sectors is refused before the
  // medium is asked: left to read_file, which places the failure.
  if (!(file->noBuffering && code == ERROR_INVALID_PARAMETER)) {
    *errorCode = code;
  }
  return false;
}

void advise_will_read(FileHandle*, uint64_t, uint64_t) {}

bool reads_bypass_cache(FileHandle* file) { return file->noBuffering; }

// The system cannot be asked which parts of a file it holds. Cached reads
// are therefore always taken for cached: they go to the reader threads,
// which read both files of a comparison at once, from the cache as from
// two devices (a copy on a memory stick against the disk); the
// sequential open keeps the cache reading ahead of them.
bool range_in_cache(FileHandle* file, uint64_t, uint64_t length) {
  return !file->noBuffering && length != 0;
}

bool set_file_position(FileHandle* file, int64_t position) {
  // The system would take a negative distance from the start as a huge
  // unsigned one.
  if (position < 0) return false;
  LARGE_INTEGER distance;
  distance.QuadPart = position;
  // Reads place themselves; the system's pointer is still set, so that a
  // position it refuses (off a sector when uncached) is refused here too.
  if (SetFilePointerEx(file->handle, distance, nullptr, FILE_BEGIN) == 0) {
    return false;
  }
  file->position = static_cast<uint64_t>(position);
  return true;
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
  std::wstring driveRoot;
  if (!to_wide(drive == nullptr ? "" : drive, &driveRoot)) return false;
  driveRoot += L'\\';
  DWORD sectorsPerCluster = 0;
  DWORD sectorBytes = 0;
  DWORD freeClusters = 0;
  DWORD totalClusters = 0;
  if (!GetDiskFreeSpaceW(driveRoot.c_str(), &sectorsPerCluster, &sectorBytes,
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

// The console's own output, whatever standard output is: where the person
// at the keyboard looks.
bool write_to_keyboard_terminal(const char* text, size_t length) {
  static HANDLE console = INVALID_HANDLE_VALUE;
  if (console == INVALID_HANDLE_VALUE) {
    console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return false;
  }
  const int units = MultiByteToWideChar(CP_UTF8, 0, text,
                                        static_cast<int>(length), nullptr, 0);
  if (units <= 0) return length == 0;
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), wide.data(),
                      units);
  DWORD written = 0;
  return WriteConsoleW(console, wide.data(), static_cast<DWORD>(units),
                       &written, nullptr) != 0;
}

// A console, not merely a character device: NUL and serial ports are not
// where anyone reads percentages.
bool stdout_is_terminal() { return stdout_is_console_window(); }

bool stdout_is_console_window() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool write_console_window(const char* text, size_t length) {
  // A console shows characters, whatever its code page: UTF-8 goes to it as
  // UTF-16. A byte that is not UTF-8 shows as the replacement character.
  g_consolePending.append(text, length);
  size_t complete = g_consolePending.size();
  // Hold back a character whose last bytes are still to come.
  for (size_t back = 1; back <= 3 && back <= complete; ++back) {
    const auto byte = static_cast<unsigned char>(
        g_consolePending[g_consolePending.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;
    const size_t need = byte >= 0xF0   ? 4
                        : byte >= 0xE0 ? 3
                        : byte >= 0xC0 ? 2
                                       : 1;
    if (need > back) complete = g_consolePending.size() - back;
    break;
  }
  bool written = true;
  if (complete > 0) {
    const int size = static_cast<int>(complete);
    const int units = MultiByteToWideChar(CP_UTF8, 0, g_consolePending.data(),
                                          size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0) {
      MultiByteToWideChar(CP_UTF8, 0, g_consolePending.data(), size,
                          wide.data(), units);
    }
    const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    size_t done = 0;
    // Older consoles refuse very large writes: a few thousand at a time.
    while (written && done < wide.size()) {
      const DWORD chunk = static_cast<DWORD>(
          wide.size() - done < 8192 ? wide.size() - done : 8192);
      DWORD count = 0;
      written = WriteConsoleW(console, wide.data() + done, chunk, &count,
                              nullptr) != 0 &&
                count > 0;
      done += count;
    }
    g_consolePending.erase(0, complete);
  }
  return written;
}

bool command_line_text(std::string* line) {
  *line = to_utf8(GetCommandLineW());
  return true;
}

FILE* open_text_file(const char* name, const char* mode) {
  std::wstring path;
  std::wstring wideMode;
  if (system_path(name, &path) != 0 || !to_wide(mode, &wideMode)) {
    errno = EILSEQ;
    return nullptr;
  }
  return _wfopen(path.c_str(), wideMode.c_str());
}

// ---- Drives, directories and path texts ------------------------------------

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
  if (driveText.empty()) return -1;  // no drive: no number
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

PathParts split_path(const std::string& path) {
  PathParts parts{};
  std::wstring wide;
  if (!to_wide(path, &wide)) {
    parts.name = path;  // names nothing: no probe will find it
    return parts;
  }
  // Path arguments may be longer than the runtime's fixed part sizes that
  // _splitpath assumes: every part gets room for the whole text.
  const size_t room = wide.size() + 3;
  std::wstring drive(room, L'\0');
  std::wstring directory(room, L'\0');
  std::wstring name(room, L'\0');
  std::wstring extension(room, L'\0');
  if (_wsplitpath_s(wide.c_str(), drive.data(), room, directory.data(), room,
                    name.data(), room, extension.data(), room) != 0) {
    parts.name = path;
    return parts;
  }
  parts.drive = to_utf8(drive.c_str());
  parts.directory = to_utf8(directory.c_str());
  parts.name = to_utf8(name.c_str());
  parts.extension = to_utf8(extension.c_str());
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
  // _makepath assumes a MAX_PATH area; roots can be longer.
  const size_t room =
      parts[0].size() + parts[1].size() + parts[2].size() + parts[3].size() + 4;
  std::wstring area(room, L'\0');
  if (_wmakepath_s(area.data(), room, parts[0].c_str(), parts[1].c_str(),
                   parts[2].c_str(), parts[3].c_str()) != 0) {
    return std::string();
  }
  return to_utf8(area.c_str());
}

bool is_directory(const std::string& path) {
  // A drive alone ("C:") is resolved to that drive's current directory; the
  // empty text means the current directory.
  std::wstring systemPath;
  if (system_path(path, &systemPath) != 0) return false;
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

bool argument_is_absolute_path(const char*) { return false; }

}  // namespace platform
