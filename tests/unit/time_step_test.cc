// Times compared at the step both trees' file systems keep, and how a file
// system's step is told from its type, its boot sector or its volume name.
#include "support/time_step.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/common/fs_time_step.h"
#include "platform/common/mount_table.h"

namespace {

// Checks how the time step of a file system is found and how two times are compared at the coarser
// of two steps. Steps are in nanoseconds while times may be in larger ticks, so compared_time_step
// first converts to ticks and times_within_step then judges the distance. The step is looked up by
// kernel magic number, FUSE type, boot sector or Windows volume name; in the first three a result
// of 0 means no answer, not a step. The mountinfo parser supplies the device, type and source of a
// mount.
constexpr int64_t kBase = 1700000000LL * 1000000000LL;  // ns

// The units are mixed: step1 and step2 are nanoseconds, but time1 and time2 count ticks of the
// length given in tick.
struct StepCase {
  uint64_t step1;
  uint64_t step2;
  int64_t time1;
  int64_t time2;
  uint32_t tick;  // nanoseconds per tick of the times
  bool equal;
};

TEST(TimeStepTest, TimesCloserThanTheCoarserStepAreOneTime) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Two times are equal when their distance is strictly less than the step, whichever is later.
  // With 100 ns ticks the 10 ms step becomes 10,000,000 / 100 = 100,000, so a distance of 99,999
  // is equal and 100,000 is not. The rows with kMin and kMax need an unsigned distance: a signed
  // subtraction would overflow, and wrapped to -1 or 1 it would look like a tiny difference.
  const StepCase cases[] = {
      // Nanoseconds on both sides: only equal times are equal.
      {kStepExact, kStepExact, kBase, kBase, 1, true},
      {kStepExact, kStepExact, kBase, kBase + 1, 1, false},
      {kStepExact, kStepExact, kBase + 1, kBase, 1, false},
      // NTFS: .123456789 kept as .123456700.
      {kStepExact, kStepNtfs, kBase + 123456789, kBase + 123456700, 1, true},
      {kStepNtfs, kStepExact, kBase + 99, kBase, 1, true},
      {kStepNtfs, kStepExact, kBase + 100, kBase, 1, false},
      {kStepNtfs, kStepNtfs, kBase, kBase + 100, 1, false},
      // FAT, either side: one tick under two seconds is the same time,
      // exactly two seconds is not.
      {kStepFat, kStepExact, kBase + 1999999999, kBase, 1, true},
      {kStepExact, kStepFat, kBase, kBase + 1999999999, 1, true},
      {kStepExact, kStepFat, kBase, kBase + 2000000000, 1, false},
      {kStepFat, kStepExfat, kBase + 2000000000, kBase, 1, false},
      {kStepFat, kStepExact, kBase + 5000000000, kBase, 1, false},
      // exFAT: 10 ms in the kernel, a second through FUSE.
      {kStepExfat, kStepExact, kBase + 9999999, kBase, 1, true},
      {kStepExfat, kStepExact, kBase + 10000000, kBase, 1, false},
      {kStepExact, kStepExfatFuse, kBase, kBase + 999999999, 1, true},
      {kStepExact, kStepExfatFuse, kBase, kBase + 1000000000, 1, false},
      // squashfs and ISO 9660: whole seconds; UDF: microseconds.
      {kStepSecond, kStepExact, kBase + 999999999, kBase, 1, true},
      {kStepSecond, kStepExact, kBase + 1000000000, kBase, 1, false},
      {kStepExact, kStepUdf, kBase + 999, kBase, 1, true},
      {kStepExact, kStepUdf, kBase + 1000, kBase, 1, false},
      {kStepUdf, kStepNtfs, 9, 0, 100, true},
      {kStepUdf, kStepNtfs, 10, 0, 100, false},
      // Windows ticks of 100 ns: 10 ms is 100,000 ticks, and a step finer
      // than a tick is one tick.
      {kStepExfat, kStepNtfs, 99999, 0, 100, true},
      {kStepExfat, kStepNtfs, 100000, 0, 100, false},
      {kStepExact, kStepNtfs, 1, 0, 100, false},
      {kStepExact, kStepExact, 5, 5, 100, true},
      // The distance is exact across the whole range.
      {kStepFat, kStepFat, kMax, kMin, 1, false},
      {kStepFat, kStepFat, kMin, kMax, 1, false},
      {kStepFat, kStepExact, kMin + 1, kMin, 1, true},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "steps " << c.step1 << "/" << c.step2 << " times "
                 << c.time1 << "/" << c.time2 << " tick " << c.tick);
    const uint64_t step = compared_time_step(c.step1, c.step2, c.tick);
    EXPECT_EQ(times_within_step(c.time1, c.time2, step), c.equal);
  }
}

// The lower limit of one matters because equality asks for a distance below the step: with a step
// of 0 even identical times would differ. A nanosecond step divided by a 100 ns tick would give
// just that.
TEST(TimeStepTest, TheComparedStepIsTheCoarserInTicksAndAtLeastOne) {
  EXPECT_EQ(compared_time_step(kStepExact, kStepExact, 1), 1u);
  EXPECT_EQ(compared_time_step(kStepFat, kStepNtfs, 1), kStepFat);
  EXPECT_EQ(compared_time_step(kStepNtfs, kStepFat, 1), kStepFat);
  EXPECT_EQ(compared_time_step(kStepExfat, kStepExact, 100), 100000u);
  EXPECT_EQ(compared_time_step(kStepNtfs, kStepNtfs, 100), 1u);
  EXPECT_EQ(compared_time_step(kStepExact, kStepExact, 100), 1u);
}

TEST(TimeStepTest, KernelFileSystemsByMagicNumber) {
  const struct {
    uint64_t magic;
    uint64_t step;
  } cases[] = {
      {0x4d44, kStepFat},        {0x2011BAB0, kStepExfat},
      {0x5346544e, kStepNtfs},   {0x7366746e, kStepNtfs},
      {0xFF534D42, kStepNtfs},   {0xFE534D42, kStepNtfs},
      {0x517B, kStepNtfs},       {0xEF53, kStepExact},  // ext4
      {0x73717368, kStepSecond},                        // squashfs
      {0x9660, kStepSecond},                            // iso9660
      {0x15013346, kStepUdf},                           // udf
      {0x9123683E, kStepExact},                         // btrfs
      {0x58465342, kStepExact},                         // xfs
      {0x01021994, kStepExact},                         // tmpfs
      {0, kStepExact},           {kFuseMagic, 0},       // ask the daemon
  };
  // An unlisted magic number such as 0 gives the exact step, so unknown file systems are compared
  // strictly. kFuseMagic gives 0 instead, because that number is shared by FUSE mounts of many
  // kinds and the step has to come from elsewhere.
  for (const auto& c : cases) {
    EXPECT_EQ(kernel_time_step(c.magic), c.step) << std::hex << c.magic;
  }
}

TEST(TimeStepTest, FuseMountsByTypeOrName) {
  const struct {
    const char* type;
    uint64_t step;
  } cases[] = {
      {"fuse.exfat", kStepExfatFuse},
      {"fuseblk.exfat", kStepExfatFuse},
      {"exfat", kStepExfatFuse},
      {"fuse.fusefat", kStepFat},
      {"fuseblk.vfat", kStepFat},
      {"vfat", kStepFat},
      {"fuse.ntfs-3g", kStepNtfs},
      {"fuseblk.ntfs-3g", kStepNtfs},
      {"ntfs", kStepNtfs},
      {"fuse.lowntfs-3g", kStepNtfs},
      {"fuse.squashfuse", kStepSecond},
      {"fuse.squashfuse_ll", kStepSecond},
      {"fuse.fuseiso", kStepSecond},
      {"iso9660", kStepSecond},
      {"udf", kStepUdf},
      {"fuse.squash", 0},
      {"fuseblk", 0},
      {"fuse", 0},
      {"fuse.sshfs", 0},
      {"ext4", 0},
      {"", 0},
      {"fuse.", 0},
  };
  // The name counts with or without its "fuse." or "fuseblk." prefix, but it must be a known one:
  // "fuse.squash" is not taken for squashfuse. A bare "fuseblk" names no file system and gives 0.
  // exFAT gets the one-second FUSE step here, not the 10 ms of the kernel driver.
  for (const auto& c : cases) {
    EXPECT_EQ(fuse_time_step(c.type), c.step) << c.type;
  }
}

// Builds a zeroed 512-byte sector with text at offset, copied without its terminating null. The
// text must end before byte 510, or the signature would overwrite it, and past 512 the copy would
// run out of the buffer.
std::vector<unsigned char> Sector(size_t offset, const char* text,
                                  bool signature = true) {
  std::vector<unsigned char> sector(512, 0);
  memcpy(sector.data() + offset, text, strlen(text));
  // Leaving the signature out gives a sector that has a FAT name but must still be refused.
  if (signature) {
    sector[510] = 0x55;
    sector[511] = 0xAA;
  }
  return sector;
}

TEST(TimeStepTest, MediaServedThroughFuseByBootSector) {
  const struct {
    std::vector<unsigned char> sector;
    uint64_t step;
  } cases[] = {
      {Sector(3, "NTFS    "), kStepNtfs},
      {Sector(3, "EXFAT   "), kStepExfatFuse},
      {Sector(82, "FAT32   "), kStepFat},
      {Sector(54, "FAT16   "), kStepFat},
      {Sector(54, "FAT12   "), kStepFat},
      {Sector(82, "FAT32   ", false), 0},  // no boot signature
      {Sector(3, "NTFS"), 0},              // not the whole name
      {Sector(3, "mkfs.fat"), 0},
      {std::vector<unsigned char>(512, 0), 0},
  };
  // Names are eight bytes including the padding spaces, so "NTFS" followed by zero bytes does not
  // match. "mkfs.fat" stands at offset 3, where the NTFS and exFAT names are looked for, and tells
  // nothing about the step.
  for (const auto& c : cases) {
    EXPECT_EQ(boot_sector_time_step(c.sector.data(), c.sector.size()), c.step);
  }
  // A short read holds no FAT signature.
  const std::vector<unsigned char> fat = Sector(82, "FAT32   ");
  // The name at 82 to 89 lies within these 100 bytes, but the signature at 510 does not, so the
  // answer is 0.
  EXPECT_EQ(boot_sector_time_step(fat.data(), 100), 0u);
  const std::vector<unsigned char> ntfs = Sector(3, "NTFS    ");
  // Eleven bytes are just enough for the name at 3 to 10, which is accepted here without the
  // signature in view; with ten its last byte is missing.
  EXPECT_EQ(boot_sector_time_step(ntfs.data(), 11), kStepNtfs);
  EXPECT_EQ(boot_sector_time_step(ntfs.data(), 10), 0u);
}

TEST(TimeStepTest, WindowsVolumesByFileSystemName) {
  const struct {
    const char* name;
    uint64_t step;
  } cases[] = {
      {"FAT", kStepExfat},   {"FAT32", kStepExfat},  {"exFAT", kStepExfat},
      {"EXFAT", kStepExfat}, {"NTFS", kStepNtfs},    {"ReFS", kStepExact},
      {"UDF", kStepUdf},     {"CDFS", kStepSecond},  {"cdfs", kStepSecond},
      {"", kStepExact},      {"FAT32X", kStepExact},
  };
  // Case is ignored but the whole name must match, so "FAT32X" is unknown. Unknown, empty and null
  // names fall back to the exact step, not to 0. FAT gives the 10 ms step here, unlike the two
  // seconds of kStepFat in the other lookups.
  for (const auto& c : cases) {
    EXPECT_EQ(volume_time_step(c.name), c.step) << c.name;
  }
  EXPECT_EQ(volume_time_step(nullptr), kStepExact);
}

TEST(TimeStepTest, MountInfoLinesGiveDeviceTypeAndSource) {
  MountInfoLine line;
  ASSERT_TRUE(parse_mountinfo_line(
      "47 28 7:1 / /tmp/mnt rw,relatime - fuseblk /dev/loop1 "
      "rw,user_id=0,group_id=0,allow_other,blksize=4096\n",
      &line));
  // The first number is the mount's own id, not the 28 after it. Type and source are the two
  // fields after the lone "-"; the options behind them are not part of the source.
  EXPECT_EQ(line.mountId, 47u);
  EXPECT_EQ(line.major, 7u);
  EXPECT_EQ(line.minor, 1u);
  EXPECT_EQ(line.type, "fuseblk");
  EXPECT_EQ(line.source, "/dev/loop1");

  // Optional fields before the separator; escapes in the source.
  ASSERT_TRUE(parse_mountinfo_line(
      "36 35 0:41 / /media/my\\040disk rw shared:1 master:2 - fuse.fusefat "
      "/srv/my\\040image\\134x.img rw",
      &line));
  // A major number of 0 is valid, so it cannot serve as a sign of a failed parse; only the return
  // value tells.
  EXPECT_EQ(line.major, 0u);
  EXPECT_EQ(line.minor, 41u);
  EXPECT_EQ(line.type, "fuse.fusefat");
  // Escapes are a backslash and three octal digits: \040 is 32, a space, and \134 is 92, a
  // backslash.
  EXPECT_EQ(line.source, "/srv/my image\\x.img");

  // The line object is reused and only the return value is checked, so nothing is promised about
  // its fields after a failure. The number 99999999999 does not fit in 32 bits and must be
  // refused, not cut down to another device number.
  for (const char* bad : {
           "",
           "47 28 7:1 / /mnt rw",                      // no separator
           "47 28 7:1 / /mnt rw - fuseblk",            // no source
           "47 28 71 / /mnt rw - ext4 /dev/sda1 rw",   // no colon
           "47 28 :1 / /mnt rw - ext4 /dev/sda1 rw",   // no major
           "47 28 7: / /mnt rw - ext4 /dev/sda1 rw",   // no minor
           "47 28 7:x / /mnt rw - ext4 /dev/sda1 rw",  // not a number
           "47 28 99999999999:1 / /mnt rw - ext4 /dev/sda1 rw",
       }) {
    EXPECT_FALSE(parse_mountinfo_line(bad, &line)) << bad;
  }
}

}  // namespace
