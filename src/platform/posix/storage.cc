// The medium under a tree root: its sector size from the block device
// under it, and the time step of its file system.
#include "quorv/platform/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/common/fs_time_step.h"
#include "platform/posix/device.h"

namespace platform {

namespace {

// The first sector of the device or image a FUSE daemon serves, when its
// source names one: a block device that is the tree's own device, or a
// regular file (an image mounted without a loop device).
uint64_t source_time_step(const std::string& source, dev_t device) {
  struct stat info;
  if (source.empty() || source[0] != '/' || stat(source.c_str(), &info) != 0) {
    return 0;
  }
  const bool ownDevice = S_ISBLK(info.st_mode) && info.st_rdev == device;
  if (!ownDevice && !S_ISREG(info.st_mode)) return 0;
  const int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return 0;
  unsigned char sector[512];
  const ssize_t count = pread(fd, sector, sizeof sector, 0);
  close(fd);
  return count > 0 ? boot_sector_time_step(sector, static_cast<size_t>(count))
                   : 0;
}

// What udev found on a block device, for a device this process may not
// read.
uint64_t udev_time_step(dev_t device) {
  const std::string path = "/run/udev/data/b" + std::to_string(major(device)) +
                           ":" + std::to_string(minor(device));
  FILE* file = fopen(path.c_str(), "re");
  if (file == nullptr) return 0;
  uint64_t step = 0;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length = 0;
  while (step == 0 && (length = getline(&line, &capacity, file)) > 0) {
    std::string text(line, static_cast<size_t>(length));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
      text.pop_back();
    }
    const std::string key = "E:ID_FS_TYPE=";
    if (text.rfind(key, 0) == 0) step = fuse_time_step(text.substr(key.size()));
  }
  free(line);
  fclose(file);
  return step;
}

}  // namespace

uint64_t time_step_nanoseconds(const char*, const char* root) {
  const char* path = (root == nullptr || root[0] == '\0') ? "." : root;
  struct statfs volume;
  struct stat info;
  if (statfs(path, &volume) != 0 || stat(path, &info) != 0) return kStepExact;
  const uint64_t step =
      kernel_time_step(static_cast<uint64_t>(volume.f_type) & 0xFFFFFFFFu);
  if (step != 0) return step;
  // FUSE: the daemon's name, else the medium it serves.
  MountInfoLine mount;
  if (!find_mount(info.st_dev, &mount)) return kStepExact;
  uint64_t fuseStep = fuse_time_step(mount.type);
  if (fuseStep == 0) fuseStep = source_time_step(mount.source, info.st_dev);
  if (fuseStep == 0 && mount.type.rfind("fuseblk", 0) == 0) {
    fuseStep = udev_time_step(info.st_dev);
  }
  return fuseStep != 0 ? fuseStep : kStepExact;
}

bool query_bytes_per_sector(const char*, const char* root,
                            uint32_t* bytesPerSector) {
  const char* path = (root == nullptr || root[0] == '\0') ? "." : root;
  struct statvfs volume;
  KernelStatx info;
  if (statvfs(path, &volume) != 0 ||
      !query_statx(AT_FDCWD, path, 0, STATX_MNT_ID, &info)) {
    return false;
  }
  const uint32_t size = storage_sector_size(info);
  *bytesPerSector = size != 0 ? size : 512;
  return true;
}

const char* sector_query_label(const char*, const char* root) { return root; }

}  // namespace platform
