// The POSIX side's own: the device and mount under a file or directory.
#ifndef QUORV_PLATFORM_POSIX_DEVICE_H_
#define QUORV_PLATFORM_POSIX_DEVICE_H_

#include <sys/types.h>

#include <cstdint>

#include "platform/common/mount_table.h"

namespace platform {

// Where the C library's headers predate them.
#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif
#ifndef STATX_DIOALIGN
#define STATX_DIOALIGN 0x00002000U
#endif

// The kernel's statx record, declared here so that the mount id and the
// direct-I/O alignment are there whatever the C library's headers hold.
struct KernelStatx {
  uint32_t mask;
  uint32_t blockSize;
  uint64_t attributes;
  uint32_t links;
  uint32_t uid;
  uint32_t gid;
  uint16_t mode;
  uint16_t spare0;
  uint64_t inode;
  uint64_t size;
  uint64_t blocks;
  uint64_t attributesMask;
  struct Timestamp {
    int64_t seconds;
    uint32_t nanoseconds;
    int32_t reserved;
  } accessed, born, changed, modified;
  uint32_t rdevMajor;
  uint32_t rdevMinor;
  uint32_t devMajor;
  uint32_t devMinor;
  uint64_t mountId;
  uint32_t dioMemoryAlign;
  uint32_t dioOffsetAlign;
  uint64_t spare[12];
};
static_assert(sizeof(KernelStatx) == 256, "the kernel's statx layout");

// statx through the system call itself, into the kernel's own record.
bool query_statx(int directoryFd, const char* path, int flags,
                 unsigned int mask, KernelStatx* info);

// The mount whose device is `device`.
bool find_mount(dev_t device, MountInfoLine* mount);

// The logical block size of the storage that holds a file or directory; 0
// where it is no block device (tmpfs, overlay, network, FUSE).
uint32_t storage_sector_size(const KernelStatx& info);

// A power of two from 1 to 1 MiB.
bool usable_alignment(uint32_t value);

// storage_sector_size, looked up once for each device of the run.
uint32_t file_device_sector_size(const KernelStatx& info);

}  // namespace platform

#endif  // QUORV_PLATFORM_POSIX_DEVICE_H_
