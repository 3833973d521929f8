// The system's page cache as one file sees it: what of it is cached, dirty
// or under write-back, dropping its clean pages, and whether its file
// system may leave a read the kernel starts on its own hanging.
#include "platform/posix/page_cache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <vector>

namespace platform {

namespace {

// cachestat(2), Linux 6.5 on; the same number on every architecture.
constexpr long kCachestatCall = 451;
struct CachestatRange {
  uint64_t offset;
  uint64_t length;
};

}  // namespace

// Pages of the file from `from` on leave the cache (written-back ones only:
// dirty data is never dropped), so that a read the system answers through
// its cache all the same has to ask the medium.
void drop_cached_pages(int fd, uint64_t from) {
  static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  posix_fadvise(fd, static_cast<off_t>(from / page * page), 0,
                POSIX_FADV_DONTNEED);
}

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

// mincore, on a mapping of just that stretch.
bool pages_resident(int fd, uint64_t offset, uint64_t length) {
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

}  // namespace platform
