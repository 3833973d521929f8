// A file read through a descriptor: in order through a staging area where
// an uncached read cannot start, at offsets with pread from any thread, and
// the cache told and advised.
#include "quorv/platform/file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/posix/device.h"
#include "platform/posix/errno_code.h"
#include "platform/posix/listing.h"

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

// Pages of the file from `from` on leave the cache (written-back ones only:
// dirty data is never dropped), so that a read the system answers through
// its cache all the same has to ask the medium.
void drop_cached_pages(FileHandle* file, uint64_t from) {
  static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  posix_fadvise(file->fd, static_cast<off_t>(from / page * page), 0,
                POSIX_FADV_DONTNEED);
}

// cachestat(2), Linux 6.5 on; the same number on every architecture.
constexpr long kCachestatCall = 451;
struct CachestatRange {
  uint64_t offset;
  uint64_t length;
};
struct Cachestat {
  uint64_t cached;
  uint64_t dirty;
  uint64_t writeback;
  uint64_t evicted;
  uint64_t recentlyEvicted;
};

// The page counts of a stretch of the file (length 0: to its end); false
// when they cannot be had. Only a kernel without cachestat stops the
// asking; other refusals (a file system that does not keep its pages) say
// nothing about the file.
bool cachestat_counts(int fd, uint64_t offset, uint64_t length,
                      Cachestat* counts) {
  static std::atomic<bool> missing{false};
  if (missing.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return false;
  }
  const CachestatRange range{offset, length};
  *counts = Cachestat{};
  if (syscall(kCachestatCall, fd, &range, counts, 0) == 0) return true;
  if (errno == ENOSYS) missing.store(true, std::memory_order_relaxed);
  return false;
}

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
    if (!told || counts.cached != 0) drop_cached_pages(file, 0);
  });
}

// Whether a read the system starts on its own for a hint could hang with
// nobody to stop it: where a file system's daemon or server may never
// answer (FUSE, NFS, SMB, 9p), pages asked for ahead stay locked, and the
// next open of the file, in this run or the next, waits for them without
// end, beyond the reach of any signal. A read made in its turn can be ended.
bool hints_can_hang(int fd, dev_t device) {
  // One file system after another: asked once per device in a row.
  thread_local bool known = false;
  thread_local dev_t lastDevice = 0;
  thread_local bool lastAnswer = false;
  if (known && device == lastDevice) return lastAnswer;
  struct statfs volume;
  bool hangs = false;
  if (fstatfs(fd, &volume) == 0) {
    switch (static_cast<uint64_t>(volume.f_type) & 0xFFFFFFFFu) {
      case 0x65735546:  // fuse and fuseblk
      case 0x6969:      // nfs
      case 0x517B:      // smbfs
      case 0xFF534D42:  // cifs
      case 0xFE534D42:  // smb2 and smb3
      case 0x01021997:  // 9p
        hangs = true;
        break;
      default:
        break;
    }
  }
  known = true;
  lastDevice = device;
  lastAnswer = hangs;
  return hangs;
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
    drop_cached_pages(file, file->position);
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

FileHandle* open_file_for_read(const char* name, bool noBuffering) {
  // Non-blocking, so that a FIFO put in a file's place cannot hang the open.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // A name the system cannot take whole stays refused, as it is wherever
  // the tool opens by name.
  if (strlen(name) >= PATH_MAX) {
    fail_with_errno(ENAMETOOLONG, name);
    return nullptr;
  }
  // Relative to its folder as listed, where it is being listed.
  int folder = AT_FDCWD;
  const char* leaf = name;
  SystemError folderCode;
  switch (listed_folder(name, &folder, &leaf, &folderCode)) {
    case FolderLookup::kOpen:
      break;
    case FolderLookup::kGone:
      set_last_error(folderCode);
      return nullptr;
    case FolderLookup::kNotListed:
      folder = AT_FDCWD;
      leaf = name;
      break;
  }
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
  return new FileHandle{fd,   direct, true,     alignment, memoryAlignment, 0,
                        size, time,   identity, mayHint,   noBuffering,     {}};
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

namespace {

// Asks mincore instead, on a mapping of just that stretch.
bool range_resident(int fd, uint64_t offset, uint64_t length) {
  static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t start = offset / page * page;
  const size_t span = static_cast<size_t>(offset + length - start);
  void* map =
      mmap(nullptr, span, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
  if (map == MAP_FAILED) return false;
  const size_t pages = static_cast<size_t>((span + page - 1) / page);
  std::vector<unsigned char> resident(pages);
  bool all = mincore(map, span, resident.data()) == 0;
  for (size_t i = 0; all && i < pages; ++i) all = (resident[i] & 1) != 0;
  munmap(map, span);
  return all;
}

}  // namespace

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
  return range_resident(file->fd, offset, length);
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
