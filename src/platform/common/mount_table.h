// Reading the system's table of mounts: which file system and which source
// a tree's storage comes from. Pure text work, so that it can be tested
// without the mounts themselves.
#ifndef QUORV_PLATFORM_COMMON_MOUNT_TABLE_H_
#define QUORV_PLATFORM_COMMON_MOUNT_TABLE_H_

#include <cstdint>
#include <string>

// One line of /proc/self/mountinfo: the mount id, the device, the type and the
// source (escapes such as "\040" undone).
struct MountInfoLine {
  uint64_t mountId = 0;
  unsigned major = 0;
  unsigned minor = 0;
  std::string type;
  std::string source;
};
bool parse_mountinfo_line(const std::string& line, MountInfoLine* parsed);

#endif  // QUORV_PLATFORM_COMMON_MOUNT_TABLE_H_
