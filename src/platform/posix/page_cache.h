// The POSIX side's own: the page cache as one open file sees it.
#ifndef QUORV_PLATFORM_POSIX_PAGE_CACHE_H_
#define QUORV_PLATFORM_POSIX_PAGE_CACHE_H_

#include <sys/types.h>

#include <cstdint>

namespace platform {

// The counts cachestat(2) gives for a stretch of a file, in pages.
struct Cachestat {
  uint64_t cached;
  uint64_t dirty;
  uint64_t writeback;
  uint64_t evicted;
  uint64_t recentlyEvicted;
};

// The page counts of a stretch of the file (length 0: to its end); false,
// with errno, when they cannot be had (ENOSYS: the kernel has no
// cachestat, and is not asked again).
bool cachestat_counts(int fd, uint64_t offset, uint64_t length,
                      Cachestat* counts);

// Pages of the file from `from` on leave the cache (clean ones only).
void drop_cached_pages(int fd, uint64_t from);

// Whether every page of the stretch is in the cache, asked of mincore.
bool pages_resident(int fd, uint64_t offset, uint64_t length);

// Whether the file system under `fd` (on `device`) may never answer a read
// the kernel starts for a hint: FUSE, NFS, SMB, 9p.
bool hints_can_hang(int fd, dev_t device);

}  // namespace platform

#endif  // QUORV_PLATFORM_POSIX_PAGE_CACHE_H_
