// The storage under a file or a tree, as Linux tells it: statx, the block
// devices in /sys, and the mounts in /proc/self/mountinfo.
#include "platform/posix/device.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

bool query_statx(int directoryFd, const char* path, int flags,
                 unsigned int mask, KernelStatx* info) {
  memset(info, 0, sizeof(*info));
  return syscall(SYS_statx, directoryFd, path, flags, mask, info) == 0;
}

namespace {

uint32_t read_block_size_file(const std::string& path) {
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) return 0;
  unsigned long value = 0;
  if (fscanf(file, "%lu", &value) != 1) value = 0;
  fclose(file);
  return value <= 65536 ? static_cast<uint32_t>(value) : 0;
}

// The logical block size of a block device, 0 when it is none.
uint32_t block_device_sector_size(uint32_t major, uint32_t minor) {
  const std::string device =
      "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
  const uint32_t size =
      read_block_size_file(device + "/queue/logical_block_size");
  if (size != 0) return size;
  // A partition has no queue of its own; its disk is the parent entry.
  return read_block_size_file(device + "/../queue/logical_block_size");
}

// The first line of /proc/self/mountinfo that `matches` accepts.
template <typename Match>
bool find_mount(Match matches, MountInfoLine* mount) {
  FILE* file = fopen("/proc/self/mountinfo", "re");
  if (file == nullptr) return false;
  bool found = false;
  char* line = nullptr;
  size_t capacity = 0;
  while (!found && getline(&line, &capacity, file) > 0) {
    found = parse_mountinfo_line(line, mount) && matches(*mount);
  }
  free(line);
  fclose(file);
  return found;
}

}  // namespace

// The mount whose device is `device`.
bool find_mount(dev_t device, MountInfoLine* mount) {
  return find_mount(
      [device](const MountInfoLine& line) {
        return line.major == major(device) && line.minor == minor(device);
      },
      mount);
}

namespace {

// The block device a mount is made from, found in /proc/self/mountinfo by
// the mount's id or, where statx gave none, by the device the mount shows.
// btrfs gives its files an anonymous device with no block device entry.
bool mount_source_device(const KernelStatx& info, uint32_t* major,
                         uint32_t* minor) {
  const bool byId = (info.mask & STATX_MNT_ID) != 0;
  struct stat source;
  // Sources such as "tmpfs" or "server:/share" name no device node.
  const auto blockSource = [&source](const MountInfoLine& line) {
    return line.source[0] == '/' && stat(line.source.c_str(), &source) == 0 &&
           S_ISBLK(source.st_mode);
  };
  MountInfoLine mount;
  const bool found = find_mount(
      [&](const MountInfoLine& line) {
        if (byId) return line.mountId == info.mountId;
        return line.major == info.devMajor && line.minor == info.devMinor &&
               blockSource(line);
      },
      &mount);
  if (!found || (byId && !blockSource(mount))) return false;
  *major = major(source.st_rdev);
  *minor = minor(source.st_rdev);
  return true;
}

}  // namespace

// The logical block size of the storage that holds a file or directory; 0
// where it is no block device (tmpfs, overlay, network, FUSE).
uint32_t storage_sector_size(const KernelStatx& info) {
  const uint32_t size = block_device_sector_size(info.devMajor, info.devMinor);
  if (size != 0) return size;
  uint32_t major = 0;
  uint32_t minor = 0;
  if (!mount_source_device(info, &major, &minor)) return 0;
  return block_device_sector_size(major, minor);
}

bool usable_alignment(uint32_t value) {
  return value != 0 && value <= (1u << 20) && (value & (value - 1)) == 0;
}

namespace {

struct DeviceSector {
  uint32_t devMajor;
  uint32_t devMinor;
  uint64_t mountId;
  uint32_t size;
};

// The files of a tree mostly share a few devices: each is looked up once.
// Readers open files past the cache as well as the pass.
std::mutex g_deviceSectorsLock;
std::vector<DeviceSector> g_deviceSectors;

}  // namespace

uint32_t file_device_sector_size(const KernelStatx& info) {
  const std::lock_guard<std::mutex> lock(g_deviceSectorsLock);
  for (const DeviceSector& known : g_deviceSectors) {
    if (known.devMajor == info.devMajor && known.devMinor == info.devMinor &&
        known.mountId == info.mountId) {
      return known.size;
    }
  }
  const uint32_t size = storage_sector_size(info);
  g_deviceSectors.push_back({info.devMajor, info.devMinor, info.mountId, size});
  return size;
}

}  // namespace platform
