// The medium under a tree: its sector size, which uncached reads and the
// allocated-bytes total go by, and the step at which its file system keeps
// the compared file time.
#ifndef QUORV_PLATFORM_STORAGE_H_
#define QUORV_PLATFORM_STORAGE_H_

#include <cstdint>

namespace platform {

// Bytes per sector of the storage holding a tree. Windows asks the drive
// root (drive + separator); POSIX asks the tree's root directory.
bool query_bytes_per_sector(const char* drive, const char* root,
                            uint32_t* bytesPerSector);
// What the failure message names: the drive on Windows, the root on POSIX.
const char* sector_query_label(const char* drive, const char* root);

// The step, in nanoseconds, at which the file system holding a tree keeps
// the compared time (2 s on FAT, 100 ns on NTFS, ...); 1 where it cannot be
// told. Windows asks the drive's volume; POSIX the tree's root directory.
uint64_t time_step_nanoseconds(const char* drive, const char* root);

}  // namespace platform

#endif  // QUORV_PLATFORM_STORAGE_H_
