// The step at which each known file system keeps the compared file time,
// told from what the system says of a tree's storage: a statfs magic number,
// a FUSE mount's type, a boot sector, a Windows volume's file system name.
// Pure: each platform side asks the system and looks the answer up here.
#ifndef QUORV_PLATFORM_COMMON_FS_TIME_STEP_H_
#define QUORV_PLATFORM_COMMON_FS_TIME_STEP_H_

#include <cstddef>
#include <cstdint>
#include <string>

// Steps in nanoseconds.
inline constexpr uint64_t kStepExact = 1;  // everything else, and unknown
inline constexpr uint64_t kStepNtfs = 100;
inline constexpr uint64_t kStepUdf = 1'000;                // 1 us
inline constexpr uint64_t kStepExfat = 10'000'000;         // 10 ms
inline constexpr uint64_t kStepExfatFuse = 1'000'000'000;  // exfat-fuse
// squashfs and ISO 9660 (Rock Ridge's short form) keep whole seconds.
inline constexpr uint64_t kStepSecond = 1'000'000'000;
inline constexpr uint64_t kStepFat = 2'000'000'000;  // 2 s

// A Linux file system by its statfs magic number; 0 for FUSE, whose
// daemon must be found by name (fuse_time_step).
uint64_t kernel_time_step(uint64_t magic);
inline constexpr uint64_t kFuseMagic = 0x65735546;

// A FUSE mount by its mountinfo type ("fuse.exfat", "fuseblk", ...), or a
// bare file system name ("exfat", "ntfs", "vfat") known to be served
// through FUSE. 0 when the name tells nothing.
uint64_t fuse_time_step(const std::string& type);

// The file system on a device or image by its first sector, as served
// through FUSE; 0 when it is none of FAT, exFAT and NTFS.
uint64_t boot_sector_time_step(const unsigned char* sector, size_t length);

// A Windows volume by its file system name (GetVolumeInformation), for the
// creation time that Windows compares: FAT and exFAT keep 10 ms, CDFS
// (ISO 9660) whole seconds, UDF microseconds.
uint64_t volume_time_step(const char* fileSystemName);

#endif  // QUORV_PLATFORM_COMMON_FS_TIME_STEP_H_
