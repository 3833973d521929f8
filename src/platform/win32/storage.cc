// The volume under a tree, asked through its drive's root: sector size and
// the file system that sets the time step.
#include "quorv/platform/storage.h"

#include <string>

#include "platform/common/fs_time_step.h"
#include "platform/win32/wide_text.h"

namespace platform {

uint64_t time_step_nanoseconds(const char* drive, const char*) {
  // The drive's root (or the share's) names the volume. No drive: the
  // current directory's volume.
  std::wstring volumeRoot;
  if (!to_wide(drive == nullptr ? "" : drive, &volumeRoot)) return kStepExact;
  volumeRoot += L'\\';
  wchar_t name[MAX_PATH + 1] = {};
  if (!GetVolumeInformationW(
          volumeRoot.size() > 1 ? volumeRoot.c_str() : nullptr, nullptr, 0,
          nullptr, nullptr, nullptr, name, MAX_PATH + 1)) {
    return kStepExact;
  }
  // File system names are ASCII ("NTFS", "FAT32", "exFAT").
  char ascii[MAX_PATH + 1] = {};
  for (int i = 0; i < MAX_PATH && name[i] != L'\0'; ++i) {
    ascii[i] = name[i] < 0x80 ? static_cast<char>(name[i]) : '?';
  }
  return volume_time_step(ascii);
}

bool query_bytes_per_sector(const char* drive, const char*,
                            uint32_t* bytesPerSector) {
  std::wstring driveRoot;
  if (!to_wide(drive == nullptr ? "" : drive, &driveRoot)) return false;
  driveRoot += L'\\';
  DWORD sectorsPerCluster = 0;
  DWORD sectorBytes = 0;
  DWORD freeClusters = 0;
  DWORD totalClusters = 0;
  if (!GetDiskFreeSpaceW(driveRoot.c_str(), &sectorsPerCluster, &sectorBytes,
                         &freeClusters, &totalClusters)) {
    fail_with(GetLastError());
    return false;
  }
  *bytesPerSector = sectorBytes;
  return true;
}

const char* sector_query_label(const char* drive, const char*) { return drive; }

}  // namespace platform
