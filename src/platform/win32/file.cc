// A file read through a handle: every read names its own offset, in order
// as at offsets, and under no buffering through overlapped requests.
#include "quorv/platform/file.h"

#include <string>

#include "platform/win32/wide_text.h"

namespace platform {

namespace {

// Read-only, hidden, system, archive, temporary and compressed: the
// attribute set every file is opened with. None of them changes how an
// existing file opens.
constexpr DWORD kOpenAttributes = 0x927;

}  // namespace

// Every read names its own offset, so that reads from several threads
// never disturb one another; the position of reads in order is kept here,
// and positional reads leave it alone. The system runs the requests of a
// synchronous handle one at a time, so files read past the cache are
// opened for overlapped reads: the reader threads then keep several
// requests before the device. Cached files keep synchronous handles: the
// two files of a comparison, a handle each, are still read at once, and
// an overlapped request costs more than a synchronous one (many times
// more under Wine), which a copy from the cache would feel.
//
// Only `position` changes after the open, and only read_file and
// set_file_position touch it: reads at offsets share nothing else with
// them or with one another (each thread waits on an event of its own), so
// they may run beside a read in order on any file, uncached ones too.
struct FileHandle {
  HANDLE handle;
  bool noBuffering;   // and so overlapped
  uint64_t position;  // where read_file goes on
};

FileHandle* open_file_for_read(const char* name, bool noBuffering) {
  std::wstring path;
  if (!system_path(name, &path)) return nullptr;
  // Cached reads are declared sequential: the cache then reads ahead of
  // every request, also when reader threads bring their requests a little
  // out of order.
  const DWORD flags =
      kOpenAttributes |
      (noBuffering ? FILE_FLAG_NO_BUFFERING | FILE_FLAG_OVERLAPPED
                   : FILE_FLAG_SEQUENTIAL_SCAN);
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    fail_with(GetLastError());
    return nullptr;
  }
  return new FileHandle{handle, noBuffering, 0};
}

// Every open names the whole path: nothing is kept of a listed folder.
bool place_file(const char*, FilePlace* place) {
  place->folder = -1;
  place->leafOffset = 0;
  return true;
}

FileHandle* open_placed_file(const char* name, const FilePlace&,
                             bool noBuffering) {
  return open_file_for_read(name, noBuffering);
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
  if (!read) fail_with(code);
  return read;
}

bool read_file_at(FileHandle* file, uint64_t offset, void* area,
                  uint32_t length, uint32_t* bytesRead) {
  DWORD code = 0;
  if (read_span(file, offset, static_cast<unsigned char*>(area), length,
                bytesRead, &code)) {
    return true;
  }
  // An uncached request off the device's sectors is refused before the
  // medium is asked: left to read_file, which places the failure.
  if (file->noBuffering && code == ERROR_INVALID_PARAMETER) {
    set_last_error(SystemError{});
  } else {
    fail_with(code);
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

bool cache_can_be_asked() { return false; }

bool set_file_position(FileHandle* file, int64_t position) {
  // The system would take a negative distance from the start as a huge
  // unsigned one.
  if (position < 0) return false;
  LARGE_INTEGER distance;
  distance.QuadPart = position;
  // Reads place themselves; the system's pointer is still set, so that a
  // position it refuses (off a sector when uncached) is refused here too.
  if (SetFilePointerEx(file->handle, distance, nullptr, FILE_BEGIN) == 0) {
    fail_with(GetLastError());
    return false;
  }
  file->position = static_cast<uint64_t>(position);
  return true;
}

bool get_file_size(FileHandle* file, uint64_t* size) {
  LARGE_INTEGER value;
  if (!GetFileSizeEx(file->handle, &value)) {
    fail_with(GetLastError());
    return false;
  }
  *size = static_cast<uint64_t>(value.QuadPart);
  return true;
}

bool get_file_identity(FileHandle* file, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file->handle, &information)) {
    fail_with(GetLastError());
    return false;
  }
  identity->volume = information.dwVolumeSerialNumber;
  identity->index =
      join_halves(information.nFileIndexHigh, information.nFileIndexLow);
  return true;
}

bool get_file_time(FileHandle* file, FileTime* time) {
  FILETIME creation;
  if (!GetFileTime(file->handle, &creation, nullptr, nullptr)) {
    fail_with(GetLastError());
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

void close_file(FileHandle* file) {
  if (file == nullptr) return;
  CloseHandle(file->handle);
  delete file;
}

}  // namespace platform
