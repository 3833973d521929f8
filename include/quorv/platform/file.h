// A file opened for reading: read in order from its start, or at offsets
// from several threads; hints for the system's cache; its size and the
// time a comparison checks, as they were when it was opened.
//
// Which reads may run at once, on one file:
// - read_file and set_file_position run on one thread at a time; each
//   read_file starts where the one before it (or the position set) left.
// - read_file_at may run on any number of threads at once, and beside
//   read_file and set_file_position: it never moves the position, and they
//   never disturb it. So a file whose data is partly cached is read in
//   order where the medium must be asked, and at offsets elsewhere.
// - The one exception is a file read past the cache (reads_bypass_cache):
//   there read_file may give up uncached reads for the rest of the file,
//   which a read at an offset must not see half done, so read_file runs
//   only while no read_file_at of that file is under way.
#ifndef QUORV_PLATFORM_FILE_H_
#define QUORV_PLATFORM_FILE_H_

#include <cstdint>

#include "quorv/platform/error.h"

namespace platform {

struct FileHandle;  // opaque

// Transfer buffers start at a multiple of this, whatever the sector size:
// uncached reads on some devices need no less.
inline constexpr uint32_t kTransferAlignment = 4096;

// Opens an existing file for reading from its start; null on failure, with
// the code in last_error(). With `noBuffering` the reads bypass the
// system's cache where the file system allows it (on POSIX, data not yet
// written out is written first, and the file's pages are dropped from the
// cache before it is read, so that reads the file system serves through
// its cache all the same, or after refusing O_DIRECT, come from the medium
// too).
FileHandle* open_file_for_read(const char* name, bool noBuffering);

// Where a file lies, found on the thread that lists its folder, so that
// another thread opens it from that very folder: a file of a folder being
// listed is never read from outside the tree, whatever its path leads to
// since. Valid while that listing stays open on the finding thread.
struct FilePlace {
  intptr_t folder;      // the side's own handle of the folder, if any
  uint32_t leafOffset;  // where the name's last part starts
};
// False, with the code in last_error(), where the listed folder cannot be
// reached again (its open would fail the same way).
bool place_file(const char* name, FilePlace* place);
// open_file_for_read, on any thread, of a file placed by place_file; one
// whose handle finds no memory fails with kNotEnoughMemory (POSIX), for
// the caller to open again where running out of memory ends the run.
FileHandle* open_placed_file(const char* name, const FilePlace& place,
                             bool noBuffering);

// Reads `length` bytes at the current position into `area`, which starts
// at a multiple of kTransferAlignment and has room for `length` bytes.
// Under no buffering `length` is a whole number of the tree's sectors
// (Windows refuses anything else); the POSIX layer aligns each request to
// the file's own device itself and never reads past the size the file had
// when it was opened.
// A short answer from the system is followed by further reads: `bytesRead`
// is below `length` only when a read returned nothing, that is where the
// file's data ended (Windows' uncached reads, which move whole sectors,
// come back short only there and are not asked again). False on failure,
// with the code in last_error() and the bytes read before it in
// `bytesRead`. The next read starts right after the bytes returned.
bool read_file(FileHandle* file, void* area, uint32_t length,
               uint32_t* bytesRead);

// Reads up to `length` bytes at `offset` (see the top of this file for
// what it may run beside). Offsets and lengths follow read_file's rules
// for the file. `bytesRead` is below `length` at the end of the file, or
// where an uncached read came back short. False on any failure, with the
// code in the calling thread's last_error(): kNone where the read was not
// tried, a request this call cannot take, which read_file then reads.
bool read_file_at(FileHandle* file, uint64_t offset, void* area,
                  uint32_t length, uint32_t* bytesRead);

// Tells the system that `length` bytes at `offset` will be read soon, so
// that it can start reading them from the medium; a hint only, and none
// under no buffering, where the system's cache is not used.
void advise_will_read(FileHandle* file, uint64_t offset, uint64_t length);

// Whether the file is read past the system's cache (no buffering).
bool reads_bypass_cache(FileHandle* file);

// Whether `length` bytes at `offset` are in the system's cache, or on
// their way into it, so that reading them would not wait for the medium
// to be asked. False when it cannot be told (POSIX). Windows cannot be
// asked at all and answers true for every cached file.
bool range_in_cache(FileHandle* file, uint64_t offset, uint64_t length);
// Whether range_in_cache tells what the cache holds, rather than taking
// every file read through it for cached.
bool cache_can_be_asked();

// Moves to `position` bytes from the start; false (and no move) when the
// system refuses, for instance for a negative position.
bool set_file_position(FileHandle* file, int64_t position);

bool get_file_size(FileHandle* file, uint64_t* size);

// The time a comparison checks: creation time on Windows, modification time
// (with nanoseconds) on POSIX, where copies cannot set a birth time.
struct FileTime {
  int64_t ticks;
};
bool get_file_time(FileHandle* file, FileTime* time);
bool file_times_equal(const FileTime& a, const FileTime& b);
// The length of one FileTime tick: 1 ns on POSIX, 100 ns on Windows.
uint32_t file_time_tick_nanoseconds();

// Which file an open file is: two open files have equal identities
// exactly when they are one file (hard links are), as long as both are
// open. POSIX: the device and the inode at the open; Windows: the volume's
// serial number and the file index (GetFileInformationByHandle).
struct FileIdentity {
  uint64_t volume;
  uint64_t index;
};
bool get_file_identity(FileHandle* file, FileIdentity* identity);
inline bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.volume == b.volume && a.index == b.index;
}

void close_file(FileHandle* file);

}  // namespace platform

#endif  // QUORV_PLATFORM_FILE_H_
