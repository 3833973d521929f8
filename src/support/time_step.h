// How finely file systems keep the compared file time, and the rule that
// compares two times at the step both trees keep. A copy onto FAT, exFAT or
// NTFS keeps its source's time cut down to the medium's step, so two times
// that differ by less than the coarser of the two trees' steps are one time.
// Pure: the platform layers find a tree's file system and ask here.
#ifndef QUORV_SUPPORT_TIME_STEP_H_
#define QUORV_SUPPORT_TIME_STEP_H_

#include <cstddef>
#include <cstdint>
#include <string>

// Steps in nanoseconds.
inline constexpr uint64_t kStepExact = 1;  // everything else, and unknown
inline constexpr uint64_t kStepNtfs = 100;
inline constexpr uint64_t kStepExfat = 10'000'000;         // 10 ms
inline constexpr uint64_t kStepExfatFuse = 1'000'000'000;  // exfat-fuse
inline constexpr uint64_t kStepFat = 2'000'000'000;        // 2 s

// The step two trees' times are compared at, in ticks of `tickNanoseconds`
// each: the coarser of the two steps, never less than one tick.
uint64_t compared_time_step(uint64_t step1, uint64_t step2,
                            uint32_t tickNanoseconds);

// Whether two times (in ticks) are one time at `stepTicks`: they differ by
// less than the step. At one tick only equal times are.
bool times_within_step(int64_t ticks1, int64_t ticks2, uint64_t stepTicks);

// ---- Telling the file system -----------------------------------------------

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
// creation time that Windows compares: FAT and exFAT keep 10 ms.
uint64_t volume_time_step(const char* fileSystemName);

#endif  // QUORV_SUPPORT_TIME_STEP_H_
