// A file read through a descriptor: in order through a staging area where
// an uncached read cannot start, and at offsets with pread from any thread.
#include "quorv/platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/posix/device.h"
#include "platform/posix/errno_code.h"
#include "platform/posix/listing.h"
#include "platform/posix/page_cache.h"

namespace platform {

struct FileHandle {
  int fd;
  bool direct;
  bool nonBlocking;  // as opened; cleared at the first read that needs it
  // Under direct reads: what offsets and lengths, and buffer addresses, must
  // be whole multiples of.
  uint32_t alignment;
  uint32_t memoryAlignment;
  uint64_t position;  // where the next read starts
  // Taken right after the open: the size and time a pass asks for, without
  // a system call each.
  uint64_t size;
  FileTime time;
  FileIdentity identity;
  bool mayHint;  // read-ahead can be asked for (see hints_can_hang)
  // Opened for uncached reads: the file's data waiting in the cache is
  // written out once, before the first read, by whichever thread reads
  // first, while the others wait for it.
  bool writeBackFirst;
  std::once_flag writtenBack;
};

namespace {

// Under uncached reads the file's pages are dropped as well: it may have
// been opened without O_DIRECT, and even with it a direct read may be
// answered from the cache (btrfs does so for compressed data, the kernel
// for the rest of a direct read that came back short). Where the kernel
// tells the file's page counts, only pages dirty or under write-back are
// waited for, and only cached ones dropped: on a clean file the write-back
// call alone costs a trip to the file system's journal.
void write_back_before_reading(FileHandle* file) {
  if (!file->writeBackFirst) return;
  std::call_once(file->writtenBack, [file] {
    Cachestat counts{};
    const bool told = cachestat_counts(file->fd, 0, 0, &counts);
    if (!told || counts.dirty != 0 || counts.writeback != 0) {
      fdatasync(file->fd);
    }
    if (!told || counts.cached != 0) drop_cached_pages(file->fd, 0);
  });
}

// Below this the kernel's default read-ahead already covers the file.
constexpr uint64_t kSequentialAdviceFrom = 256 * 1024;

// The file's own alignment for direct reads: what the kernel states for it
// (STATX_DIOALIGN, Linux 6.1 on), else the logical block size of the
// device it is on, else a page.
void direct_alignment(int fd, uint32_t* alignment, uint32_t* memoryAlignment) {
  *alignment = kTransferAlignment;
  *memoryAlignment = kTransferAlignment;
  KernelStatx info;
  if (!query_statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN | STATX_MNT_ID,
                   &info)) {
    return;
  }
  if ((info.mask & STATX_DIOALIGN) != 0 &&
      usable_alignment(info.dioOffsetAlign)) {
    *alignment = info.dioOffsetAlign;
    *memoryAlignment = usable_alignment(info.dioMemoryAlign)
                           ? info.dioMemoryAlign
                           : info.dioOffsetAlign;
    return;
  }
  const uint32_t sector = file_device_sector_size(info);
  if (usable_alignment(sector)) {
    *alignment = sector;
    *memoryAlignment = sector;
  }
}

// Whole blocks around a position that a direct read cannot start at, and
// the tail of a file shorter than a block: one area for the whole run.
struct StagingArea {
  unsigned char* data = nullptr;
  size_t size = 0;
  uint32_t alignment = 0;
};
StagingArea g_staging;

bool ensure_staging(uint32_t alignment, uint32_t memoryAlignment) {
  const uint32_t addressAlignment = memoryAlignment > kTransferAlignment
                                        ? memoryAlignment
                                        : kTransferAlignment;
  size_t size = 2 * static_cast<size_t>(alignment);
  if (size < 65536) size = 65536;
  if (g_staging.data != nullptr && g_staging.size >= size &&
      g_staging.alignment >= addressAlignment) {
    return true;
  }
  void* area = nullptr;
  if (posix_memalign(&area, addressAlignment, size) != 0) return false;
  // Touched before its first uncached read, which btrfs answers from the
  // cache for pages never touched.
  memset(area, 0, size);
  free(g_staging.data);
  g_staging.data = static_cast<unsigned char*>(area);
  g_staging.size = size;
  g_staging.alignment = addressAlignment;
  return true;
}

// pread, again after a signal, and blocking from the first time a file
// system honours the non-blocking open for a regular file.
ssize_t read_at(FileHandle* file, void* area, size_t length, uint64_t at) {
  for (;;) {
    const ssize_t count = pread(file->fd, area, length, static_cast<off_t>(at));
    if (count >= 0) return count;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && file->nonBlocking &&
        fcntl(file->fd, F_SETFL, file->direct ? O_DIRECT : 0) == 0) {
      file->nonBlocking = false;
      continue;
    }
    return -1;
  }
}

// From here on the file is read through the cache, which must not answer
// with pages it took in before: what is left to read comes from the medium.
void leave_direct_reads(FileHandle* file) {
  if (fcntl(file->fd, F_SETFL, file->nonBlocking ? O_NONBLOCK : 0) == 0) {
    file->direct = false;
    drop_cached_pages(file->fd, file->position);
  }
}

ssize_t read_some(FileHandle* file, unsigned char* area, uint32_t want);

// A direct read that cannot go straight into `area`: the blocks around the
// position are read into the staging area and the asked-for bytes copied.
ssize_t read_staged(FileHandle* file, unsigned char* area, uint32_t want) {
  const uint32_t alignment = file->alignment;
  if (!ensure_staging(alignment, file->memoryAlignment)) {
    // No memory for the staging area: the rest is read through the cache,
    // its pages dropped first, so it still comes from the medium.
    leave_direct_reads(file);
    if (!file->direct) return read_some(file, area, want);
    errno = ENOMEM;
    return -1;
  }
  const uint64_t at = file->position;
  const uint64_t start = at - at % alignment;
  const uint64_t lead = at - start;
  uint64_t length = (lead + want + alignment - 1) / alignment * alignment;
  if (length > g_staging.size) length = g_staging.size;
  const ssize_t count = read_at(file, g_staging.data, length, start);
  if (count < 0) {
    if (errno != EINVAL) return -1;
    // Refused however aligned: nothing but the cache can read it.
    leave_direct_reads(file);
    return file->direct ? -1 : read_some(file, area, want);
  }
  if (count == 0) return 0;
  const uint64_t got = static_cast<uint64_t>(count);
  if (got <= lead) {
    // A short answer that ended off a block boundary: an uncached read
    // cannot start where the data goes on, so the rest is read cached.
    // Only a read that then returns nothing is the end of the file.
    leave_direct_reads(file);
    return file->direct ? -1 : read_some(file, area, want);
  }
  const uint64_t copied = got - lead < want ? got - lead : want;
  memcpy(area, g_staging.data + lead, static_cast<size_t>(copied));
  file->position += copied;
  return static_cast<ssize_t>(copied);
}

// One read of at most `want` bytes at the file's position: the count, 0 at
// the end, or -1 with errno.
ssize_t read_some(FileHandle* file, unsigned char* area, uint32_t want) {
  if (file->direct) {
    const uint32_t alignment = file->alignment;
    const bool aligned =
        file->position % alignment == 0 &&
        reinterpret_cast<uintptr_t>(area) % file->memoryAlignment == 0;
    if (!aligned || want < alignment) return read_staged(file, area, want);
    const ssize_t count =
        read_at(file, area, want / alignment * alignment, file->position);
    if (count < 0 && errno == EINVAL) return read_staged(file, area, want);
    if (count > 0) file->position += static_cast<uint64_t>(count);
    return count;
  }
  const ssize_t count = read_at(file, area, want, file->position);
  if (count > 0) file->position += static_cast<uint64_t>(count);
  return count;
}

}  // namespace

bool place_file(const char* name, FilePlace* place) {
  // Relative to its folder as listed, where it is being listed.
  int folder = AT_FDCWD;
  const char* leaf = name;
  SystemError folderCode;
  switch (listed_folder(name, &folder, &leaf, &folderCode)) {
    case FolderLookup::kOpen:
      break;
    case FolderLookup::kGone:
      set_last_error(folderCode);
      return false;
    case FolderLookup::kNotListed:
      folder = AT_FDCWD;
      leaf = name;
      break;
  }
  place->folder = folder;
  place->leafOffset = static_cast<uint32_t>(leaf - name);
  return true;
}

namespace {

// A name the system cannot take whole stays refused, as it is wherever
// the tool opens by name.
bool name_too_long(const char* name) {
  if (strlen(name) < PATH_MAX) return false;
  fail_with_errno(ENAMETOOLONG, name);
  return true;
}

// `memoryMayFail`: a handle memory cannot be found for is a failed open
// (kNotEnoughMemory), not the run's end.
FileHandle* open_at(const char* name, const FilePlace& place, bool noBuffering,
                    bool memoryMayFail) {
  // Non-blocking, so that a FIFO put in a file's place cannot hang the open.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const int folder = static_cast<int>(place.folder);
  const char* leaf = name + place.leafOffset;
  bool direct = noBuffering;
  int fd = openat(folder, leaf, flags | (direct ? O_DIRECT : 0));
  if (fd < 0 && direct && errno == EINVAL) {
    // The file system refuses uncached reads: read through the cache.
    direct = false;
    fd = openat(folder, leaf, flags);
  }
  if (fd < 0) {
    fail_with_errno(errno, name);
    return nullptr;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    fail_with_errno(errno, name);
    close(fd);
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    // A directory or a special file took the file's place.
    close(fd);
    fail_with_found(S_ISDIR(info.st_mode) ? EISDIR : EACCES, name);
    return nullptr;
  }
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  uint32_t alignment = 1;
  uint32_t memoryAlignment = 1;
  // Under no buffering, data still waiting in the cache (just written, or
  // allocated late) is written out and the file's pages dropped before the
  // first read, so that the reads come from the medium even when the
  // system refused O_DIRECT (write_back_before_reading): on a reader
  // thread, where files opened ahead are read.
  if (direct) {
    direct_alignment(fd, &alignment, &memoryAlignment);
  } else if (size >= kSequentialAdviceFrom) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  const FileTime time{static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                      info.st_mtim.tv_nsec};
  const FileIdentity identity{static_cast<uint64_t>(info.st_dev),
                              static_cast<uint64_t>(info.st_ino)};
  const bool mayHint = !direct && !hints_can_hang(fd, info.st_dev);
  void* memory = memoryMayFail
                     ? ::operator new(sizeof(FileHandle), std::nothrow)
                     : ::operator new(sizeof(FileHandle));
  if (memory == nullptr) {
    close(fd);
    fail_with_errno(ENOMEM, nullptr);
    return nullptr;
  }
  return new (memory)
      FileHandle{fd,   direct, true,     alignment, memoryAlignment, 0,
                 size, time,   identity, mayHint,   noBuffering,     {}};
}

}  // namespace

FileHandle* open_file_for_read(const char* name, bool noBuffering) {
  if (name_too_long(name)) return nullptr;
  FilePlace place;
  if (!place_file(name, &place)) return nullptr;
  return open_at(name, place, noBuffering, false);
}

FileHandle* open_placed_file(const char* name, const FilePlace& place,
                             bool noBuffering) {
  if (name_too_long(name)) return nullptr;
  return open_at(name, place, noBuffering, true);
}

bool read_file(FileHandle* file, void* area, uint32_t length,
               uint32_t* bytesRead) {
  // Nothing past the size taken at open is asked for: a request rounded up
  // for uncached reads ends at the file's end.
  const uint64_t left =
      file->size > file->position ? file->size - file->position : 0;
  if (length > left) length = static_cast<uint32_t>(left);
  write_back_before_reading(file);
  auto* bytes = static_cast<unsigned char*>(area);
  uint32_t total = 0;
  // A short count is not the end: only a read that returns nothing is.
  while (total < length) {
    const ssize_t count = read_some(file, bytes + total, length - total);
    if (count < 0) {
      fail_with_errno(errno, nullptr);
      *bytesRead = total;
      return false;
    }
    if (count == 0) break;
    total += static_cast<uint32_t>(count);
  }
  *bytesRead = total;
  return true;
}

bool read_file_at(FileHandle* file, uint64_t offset, void* area,
                  uint32_t length, uint32_t* bytesRead) {
  auto* bytes = static_cast<unsigned char*>(area);
  uint32_t total = 0;
  // What the file's device cannot take past its cache is left to
  // read_file, which stages it.
  if (file->direct &&
      (offset % file->alignment != 0 || length % file->alignment != 0 ||
       reinterpret_cast<uintptr_t>(area) % file->memoryAlignment != 0)) {
    *bytesRead = 0;
    set_last_error(SystemError{});
    return false;
  }
  write_back_before_reading(file);
  while (total < length) {
    const ssize_t count = pread(file->fd, bytes + total, length - total,
                                static_cast<off_t>(offset + total));
    if (count < 0) {
      if (errno == EINTR) continue;
      *bytesRead = total;
      fail_with_errno(errno, nullptr);
      return false;
    }
    if (count == 0) break;
    total += static_cast<uint32_t>(count);
    // Asking again would start an uncached read off a sector boundary.
    if (file->direct) break;
  }
  *bytesRead = total;
  return true;
}

void advise_will_read(FileHandle* file, uint64_t offset, uint64_t length) {
  if (!file->mayHint || length == 0) return;
  posix_fadvise(file->fd, static_cast<off_t>(offset),
                static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

bool reads_bypass_cache(FileHandle* file) { return file->direct; }

bool cache_can_be_asked() { return true; }

bool range_in_cache(FileHandle* file, uint64_t offset, uint64_t length) {
  if (file->direct || length == 0) return false;
  Cachestat counts{};
  if (cachestat_counts(file->fd, offset, length, &counts)) {
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t first = offset / page;
    const uint64_t last = (offset + length + page - 1) / page;
    return counts.cached >= last - first;
  }
  if (errno != ENOSYS) return false;
  return pages_resident(file->fd, offset, length);
}

bool set_file_position(FileHandle* file, int64_t position) {
  if (position < 0) return false;
  if (lseek(file->fd, static_cast<off_t>(position), SEEK_SET) < 0) return false;
  file->position = static_cast<uint64_t>(position);
  return true;
}

bool get_file_size(FileHandle* file, uint64_t* size) {
  *size = file->size;
  return true;
}

bool get_file_time(FileHandle* file, FileTime* time) {
  *time = file->time;
  return true;
}

bool get_file_identity(FileHandle* file, FileIdentity* identity) {
  *identity = file->identity;
  return true;
}

bool file_times_equal(const FileTime& a, const FileTime& b) {
  return a.ticks == b.ticks;
}

uint32_t file_time_tick_nanoseconds() { return 1; }

void close_file(FileHandle* file) {
  if (file == nullptr) return;
  close(file->fd);
  delete file;
}

}  // namespace platform
