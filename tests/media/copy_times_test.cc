// Copies onto real file systems, made the way a user makes them, compared
// with their source: a copy that kept its times is "the same", whatever
// time resolution the medium keeps, and a time changed by more than that
// resolution is still reported.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "expect.h"
#include "harness.h"
#include "mount_fixture.h"
#include "platform/common/fs_time_step.h"
#include "quorv/platform/storage.h"
#include "support/time_step.h"

namespace media {
namespace {

using e2e::Lines;

enum class Mount { kKernel, kFuse };
enum class Copy {
  kCpArchive,      // cp -a
  kRsyncArchive,   // rsync -a
  kCpTimes,        // cp -r --preserve=timestamps: neither modes at all
  kMtoolsOnImage,  // mcopy -s -m into the image before it is mounted
};

struct Medium {
  const char* name;
  std::vector<std::string> mkfs;  // the device is appended
  bool loop;                      // on a loop device, else on the image file
  Mount mount;
  std::string kernelType;           // kKernel
  std::vector<std::string> helper;  // kFuse: device and mount point appended
  Copy copy;
  // Times on the copy moved later by these (nanoseconds) are reported.
  std::vector<long> nudges;
  uint64_t step;  // the medium's time step the tool must find, nanoseconds
};

// Names the medium in failure messages instead of its bytes.
void PrintTo(const Medium& medium, std::ostream* out) { *out << medium.name; }

struct SourceFile {
  const char* rel;
  uint64_t size;
  int64_t seconds;
  long nanoseconds;
};

// Odd seconds and fractions that every coarse medium cuts off, up to just
// under a whole second.
const SourceFile kSource[] = {
    {"a.txt", 10, 1700000001, 123456789},
    {"b.bin", 5000, 1700000003, 999999999},
    {"sub/c.txt", 0, 1700000000, 0},
    {"sub/deeper/d.txt", 300, 1700000002, 500000000},
};
constexpr const char* kNudged = "sub/c.txt";

// The source tree, its expected comparisons and the tool's runs.
class TimesFixture : public testing::Test {
 protected:
  std::string Source() const { return tmp_.Host("src"); }

  void MakeSource() {
    for (const SourceFile& file : kSource) {
      const std::string path = tmp_.Host(std::string("src/") + file.rel);
      e2e::MakeDirs(path.substr(0, path.rfind('/')));
      e2e::WritePattern(path, file.size);
      e2e::SetModificationTime(path, file.seconds, file.nanoseconds);
    }
  }

  Status CopyOnto(const Medium& medium, const std::string& copy) {
    switch (medium.copy) {
      case Copy::kCpArchive:
        return RunCommand({"cp", "-a", Source(), copy});
      case Copy::kRsyncArchive:
        return RunCommand({"rsync", "-a", Source() + "/", copy + "/"});
      case Copy::kCpTimes:
        return RunCommand(
            {"cp", "-r", "--preserve=timestamps", Source(), copy});
      case Copy::kMtoolsOnImage:
        return Status::Done();  // filled before mounting
    }
    return Status::Failed("unknown copy");
  }

  // The whole output of comparing `hostTree1` with `hostTree2`, where the
  // file `nudged` (relative, or empty) has a different time.
  Lines Expected(const std::string& hostTree1, const std::string& hostTree2,
                 const std::string& nudged) const {
    const e2e::Target& target = e2e::Target::Get();
    const std::string root1 = target.Root(hostTree1);
    const std::string root2 = target.Root(hostTree2);
    const uint32_t sector1 = target.SectorSize(hostTree1);
    const uint32_t sector2 = target.SectorSize(hostTree2);
    const uint64_t transfer = 16ull * (sector2 > sector1 ? sector2 : sector1);
    Lines lines = e2e::Banner();
    lines.push_back(e2e::Exact(e2e::CompareHeader(root1, root2, "*.*")));
    e2e::Append(&lines, e2e::Echo(16, sector1, true));
    e2e::Counts counts;
    e2e::WalkModel model;
    model.pass = [&](const std::string& hostDir, const std::string&, Lines* out,
                     bool*) {
      const std::string relDir =
          hostDir == hostTree1 ? ""
                               : hostDir.substr(hostTree1.size() + 1) + "/";
      for (const std::string& name : e2e::FilesInOrder(hostDir)) {
        uint64_t size = 0;
        for (const SourceFile& file : kSource) {
          if (relDir + name == file.rel) size = file.size;
        }
        ++counts.files;
        counts.bytes += e2e::RoundUp(size, sector1);
        out->push_back(e2e::Exact(
            e2e::FileStart(size, name) + " " + e2e::Progress(size, transfer) +
            "same" + (relDir + name == nudged ? " ** dates differ" : "")));
      }
    };
    e2e::WalkCounts walk;
    bool stop = false;
    e2e::ModelWalk(model, hostTree1, root1, &lines, &walk, &stop);
    counts.directories = walk.directories;
    counts.dots = walk.dots;
    std::vector<std::string> outcome = {e2e::kAllSame};
    if (!nudged.empty()) {
      outcome.push_back(" *** 1 files had different dates ***");
    }
    e2e::Append(&lines, e2e::CompareTail(root1, root2, counts, outcome));
    return lines;
  }

  e2e::RunResult Compare(const std::string& tree1,
                         const std::string& tree2) const {
    e2e::RunRequest request;
    request.args = {tree1, tree2};
    request.cwd = tmp_.path();
    return e2e::RunTool(request);
  }

  e2e::TempDir tmp_;
};

class CopyTimesTest : public TimesFixture,
                      public testing::WithParamInterface<Medium> {};

TEST_P(CopyTimesTest, CopyKeepingTimesIsTheSameAndALaterTimeIsReported) {
  const Medium& medium = GetParam();
  MakeSource();
  MountedImage disk;
  MEDIA_STEP(disk.CreateImage(64));
  if (medium.loop) MEDIA_STEP(disk.AttachLoop());
  MEDIA_STEP(disk.MakeFileSystem(medium.mkfs));
  // mtools writes FAT's local times in the zone of TZ, the kernel reads
  // them in the zone it is told: UTC for both.
  const bool mtools = medium.copy == Copy::kMtoolsOnImage;
  if (mtools) {
    MEDIA_STEP(NeedProgram("mcopy"));
    MEDIA_STEP(RunCommand({"env", "TZ=UTC", "mcopy", "-i", disk.image(), "-s",
                           "-m", Source(), "::copy"}));
  }
  if (medium.mount == Mount::kKernel) {
    MEDIA_STEP(disk.MountKernel(medium.kernelType, mtools ? "tz=UTC" : ""));
  } else {
    MEDIA_STEP(disk.MountFuse(medium.helper));
  }
  const std::string copy = disk.Path("copy");
  MEDIA_STEP(CopyOnto(medium, copy));
  // Found from the tree's root wherever it lies on the medium.
  for (const std::string& root : {disk.mountPoint(), copy + "/sub/"}) {
    EXPECT_EQ(platform::time_step_nanoseconds("", root.c_str()), medium.step)
        << root;
  }
  EXPECT_EQ(platform::time_step_nanoseconds("", Source().c_str()), kStepExact);

  // Either way round: each tree's medium counts.
  EXPECT_TRUE(
      e2e::Completed(Compare(Source(), copy), Expected(Source(), copy, "")));
  EXPECT_TRUE(
      e2e::Completed(Compare(copy, Source()), Expected(copy, Source(), "")));

  const std::string nudgedCopy = copy + "/" + kNudged;
  const std::string nudgedSource = Source() + "/" + kNudged;
  for (const long nudge : medium.nudges) {
    SCOPED_TRACE("nudged by " + std::to_string(nudge) + " ns");
    const SourceFile& file = kSource[2];
    const int64_t total = file.nanoseconds + nudge;
    const std::string when =
        e2e::Fmt("@%lld.%09lld",
                 static_cast<long long>(file.seconds + total / 1000000000),
                 static_cast<long long>(total % 1000000000));
    MEDIA_STEP(RunCommand({"touch", "-d", when, nudgedCopy}));
    EXPECT_TRUE(e2e::Completed(Compare(Source(), copy),
                               Expected(Source(), copy, kNudged)));
    MEDIA_STEP(RunCommand({"touch", "-r", nudgedSource, nudgedCopy}));
  }
  EXPECT_TRUE(
      e2e::Completed(Compare(Source(), copy), Expected(Source(), copy, "")));
}

// A record of udev's for a block device, written for a test where udev
// has none, and removed after.
class UdevRecord {
 public:
  UdevRecord(const std::string& device, const std::string& fsType) {
    struct stat info;
    if (stat(device.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) return;
    path_ = "/run/udev/data/b" + std::to_string(major(info.st_rdev)) + ":" +
            std::to_string(minor(info.st_rdev));
    if (e2e::Exists(path_)) {
      // udev's own: used as it is.
      ok_ = e2e::ReadFile(path_).find("E:ID_FS_TYPE=" + fsType + "\n") !=
            std::string::npos;
      return;
    }
    for (const char* dir : {"/run/udev", "/run/udev/data"}) {
      if (!e2e::Exists(dir)) {
        if (mkdir(dir, 0755) != 0) return;
        made_.insert(made_.begin(), dir);
      }
    }
    e2e::WriteFile(path_,
                   "E:ID_FS_TYPE=" + fsType + "\nE:ID_FS_USAGE=filesystem\n");
    written_ = true;
    ok_ = true;
  }
  ~UdevRecord() {
    if (written_) unlink(path_.c_str());
    for (const std::string& dir : made_) rmdir(dir.c_str());
  }
  UdevRecord(const UdevRecord&) = delete;
  UdevRecord& operator=(const UdevRecord&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string path_;
  std::vector<std::string> made_;
  bool written_ = false;
  bool ok_ = false;
};

// A user who may not read the device (as for a disk that a desktop mounts
// through ntfs-3g) still gets the medium's step, from udev's record.
TEST_F(CopyTimesTest, UnreadableFuseDeviceIsToldByUdevsRecord) {
  MakeSource();
  MountedImage disk;
  MEDIA_STEP(disk.CreateImage(64));
  MEDIA_STEP(disk.AttachLoop());
  MEDIA_STEP(disk.MakeFileSystem({"mkfs.ntfs", "-F", "-Q", "-q"}));
  MEDIA_STEP(disk.MountFuse({"ntfs-3g"}));
  const std::string copy = disk.Path("copy");
  MEDIA_STEP(RunCommand({"cp", "-a", Source(), copy}));
  struct stat device;
  ASSERT_EQ(stat(disk.device().c_str(), &device), 0);
  ASSERT_EQ(device.st_mode & 0007, 0u) << "others may read " << disk.device();
  UdevRecord record(disk.device(), "ntfs");
  if (!record.ok()) GTEST_SKIP() << "no udev record for " << disk.device();
  e2e::RunRequest request;
  request.args = {Source(), copy};
  request.cwd = tmp_.path();
  request.unprivileged = true;
  EXPECT_TRUE(
      e2e::Completed(e2e::RunTool(request), Expected(Source(), copy, "")));
}

// A read-only image made from the source, as one makes a squashfs or an
// ISO 9660 image of a tree, mounted through the kernel or a FUSE daemon.
struct ImageMedium {
  const char* name;
  std::vector<std::string> make;  // with SOURCE and IMAGE in their places
  Mount mount;
  std::string kernelType;           // kKernel, on a loop device
  std::vector<std::string> helper;  // kFuse: image and mount point appended
  uint64_t step;
};

void PrintTo(const ImageMedium& medium, std::ostream* out) {
  *out << medium.name;
}

class ImageTimesTest : public TimesFixture,
                       public testing::WithParamInterface<ImageMedium> {};

// The image keeps whole seconds of the source's times: every file is the
// same, and a source time one step away from the image's is reported.
TEST_P(ImageTimesTest, ImageOfTheSourceIsTheSameToItsStep) {
  const ImageMedium& medium = GetParam();
  MakeSource();
  MountedImage disk;
  std::vector<std::string> make = medium.make;
  for (std::string& word : make) {
    if (word == "SOURCE") word = Source();
    if (word == "IMAGE") word = disk.image();
  }
  MEDIA_STEP(RunCommand(make));
  if (medium.mount == Mount::kKernel) {
    MEDIA_STEP(disk.AttachLoop());
    MEDIA_STEP(disk.MountKernel(medium.kernelType, "", MS_RDONLY));
  } else {
    MEDIA_STEP(disk.MountFuse(medium.helper));
  }
  const std::string image = disk.mountPoint();
  for (const std::string& root : {image, image + "/sub/"}) {
    EXPECT_EQ(platform::time_step_nanoseconds("", root.c_str()), medium.step)
        << root;
  }
  EXPECT_TRUE(
      e2e::Completed(Compare(Source(), image), Expected(Source(), image, "")));
  EXPECT_TRUE(
      e2e::Completed(Compare(image, Source()), Expected(image, Source(), "")));

  // The image cannot change: the source's time moves instead, from the
  // whole second both hold.
  const SourceFile& file = kSource[2];
  const std::string nudged = Source() + "/" + kNudged;
  for (const long nudge : {medium.step, 5 * medium.step}) {
    SCOPED_TRACE("nudged by " + std::to_string(nudge) + " ns");
    e2e::SetModificationTime(nudged, file.seconds + nudge / 1000000000,
                             file.nanoseconds + nudge % 1000000000);
    EXPECT_TRUE(e2e::Completed(Compare(Source(), image),
                               Expected(Source(), image, kNudged)));
  }
  e2e::SetModificationTime(nudged, file.seconds, file.nanoseconds + 999999999);
  EXPECT_TRUE(
      e2e::Completed(Compare(Source(), image), Expected(Source(), image, "")));
}

const std::vector<std::string> kSquashfs = {
    "mksquashfs", "SOURCE", "IMAGE", "-quiet", "-noappend", "-no-progress"};
// Rock Ridge keeps the names, modes and times of the source.
const std::vector<std::string> kIso9660 = {
    "xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", "IMAGE", "SOURCE"};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Images, ImageTimesTest,
    testing::Values(
        ImageMedium{"squashfs_kernel", kSquashfs, Mount::kKernel, "squashfs",
                    {}, kStepSecond},
        ImageMedium{"squashfuse", kSquashfs, Mount::kFuse, "", {"squashfuse"},
                    kStepSecond},
        ImageMedium{"iso9660_kernel", kIso9660, Mount::kKernel, "iso9660", {},
                    kStepSecond},
        ImageMedium{"fuseiso", kIso9660, Mount::kFuse, "", {"fuseiso"},
                    kStepSecond}),
    [](const testing::TestParamInfo<ImageMedium>& info) {
      return std::string(info.param.name);
    });
// clang-format on

constexpr long kFiveSeconds = 5000000000L;

const std::vector<std::string> kNtfs = {"mkfs.ntfs", "-F", "-Q", "-q"};
const std::vector<std::string> kFat32 = {"mkfs.vfat", "-F", "32"};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Media, CopyTimesTest,
    testing::Values(
        // The control: nanoseconds kept, so even one is a difference.
        Medium{"ext4", {"mkfs.ext4", "-q", "-F"}, true, Mount::kKernel, "ext4",
               {}, Copy::kCpArchive, {kFiveSeconds, 1}, kStepExact},
        // exFAT keeps 10 ms in the kernel driver, whole seconds through
        // exfat-fuse (which needs a block device). The kernel driver
        // refuses modes it cannot keep, so its copy keeps times only.
        Medium{"exfat_kernel", {"mkfs.exfat"}, true, Mount::kKernel, "exfat",
               {}, Copy::kCpTimes, {kFiveSeconds}, kStepExfat},
        Medium{"exfat_fuse", {"mkfs.exfat"}, true, Mount::kFuse, "",
               {"mount.exfat-fuse"}, Copy::kCpArchive, {kFiveSeconds},
               kStepExfatFuse},
        // NTFS keeps 100 ns. ntfs-3g on a loop device is "fuseblk", on the
        // image file itself plain "fuse": both name no file system.
        Medium{"ntfs_kernel", kNtfs, true, Mount::kKernel, "ntfs3",
               {}, Copy::kCpArchive, {kFiveSeconds}, kStepNtfs},
        Medium{"ntfs3g_device", kNtfs, true, Mount::kFuse, "",
               {"ntfs-3g"}, Copy::kCpArchive, {kFiveSeconds}, kStepNtfs},
        Medium{"ntfs3g_image", kNtfs, false, Mount::kFuse, "",
               {"ntfs-3g"}, Copy::kRsyncArchive, {kFiveSeconds},
               kStepNtfs},
        // FAT keeps two seconds and neither owners nor most modes, so not
        // cp -a: a copy keeping times only, or mtools keeping the times.
        // fusefat reads the month of times others wrote one off, so it
        // reads only its own copies.
        Medium{"fat32_kernel", kFat32, true, Mount::kKernel, "vfat",
               {}, Copy::kCpTimes, {kFiveSeconds}, kStepFat},
        Medium{"fat32_mtools", kFat32, true, Mount::kKernel, "vfat",
               {}, Copy::kMtoolsOnImage, {kFiveSeconds}, kStepFat},
        Medium{"fat32_fusefat", kFat32, false, Mount::kFuse, "",
               {"fusefat", "-o", "rw+"}, Copy::kCpTimes, {kFiveSeconds},
               kStepFat},
        // UDF keeps microseconds: the source's nanoseconds are cut off, one
        // microsecond more is a difference.
        Medium{"udf_kernel", {"mkudffs"}, true, Mount::kKernel, "udf",
               {}, Copy::kCpArchive, {kFiveSeconds, 1000}, kStepUdf}),
    [](const testing::TestParamInfo<Medium>& info) {
      return std::string(info.param.name);
    });
// clang-format on

}  // namespace
}  // namespace media
