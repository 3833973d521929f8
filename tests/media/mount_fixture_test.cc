// The media fixture itself: what it sets up is there while it lives and
// gone after, so tests built on it leave nothing behind.
#include "mount_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "harness.h"

namespace media {
namespace {

std::string FileText(const std::string& path) {
  std::ifstream stream(path);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

bool Mounted(const std::string& dir) {
  return FileText("/proc/self/mountinfo").find(" " + dir + " ") !=
         std::string::npos;
}

// /sys/block/loopN for /dev/loopN.
std::string LoopSysDir(const std::string& device) {
  return "/sys/block/" + device.substr(device.rfind('/') + 1);
}

TEST(MountedImageTest, LoopDeviceWithSectorSizeMountsAndIsUndoneAfter) {
  std::string image;
  std::string loop;
  std::string mountPoint;
  {
    MountedImage disk;
    MEDIA_STEP(disk.CreateImage(32));
    MEDIA_STEP(disk.AttachLoop(4096));
    MEDIA_STEP(disk.MakeFileSystem({"mkfs.ext4", "-q", "-F"}));
    MEDIA_STEP(disk.MountKernel("ext4"));
    image = disk.image();
    loop = disk.device();
    mountPoint = disk.mountPoint();
    EXPECT_NE(loop, image);
    EXPECT_EQ(FileText(LoopSysDir(loop) + "/queue/logical_block_size"),
              "4096\n");
    EXPECT_EQ(FileText(LoopSysDir(loop) + "/loop/backing_file"), image + "\n");
    EXPECT_TRUE(Mounted(mountPoint));
    e2e::WriteFile(disk.Path("file"), "data");
    EXPECT_EQ(e2e::ReadFile(disk.Path("file")), "data");

    // Unmounted and mounted again, the data is still there.
    ASSERT_TRUE(disk.Unmount().ok());
    EXPECT_FALSE(Mounted(mountPoint));
    MEDIA_STEP(disk.MountKernel("ext4"));
    EXPECT_EQ(e2e::ReadFile(disk.Path("file")), "data");
  }
  EXPECT_FALSE(Mounted(mountPoint));
  EXPECT_FALSE(e2e::Exists(image));
  EXPECT_FALSE(e2e::Exists(mountPoint));
  // Detached: the device has no backing file any more.
  EXPECT_FALSE(e2e::Exists(LoopSysDir(loop) + "/loop/backing_file"));
}

TEST(MountedImageTest, FuseHelperMountsTheImageAndIsUndoneAfter) {
  std::string mountPoint;
  {
    MountedImage disk;
    MEDIA_STEP(disk.CreateImage(32));
    MEDIA_STEP(disk.MakeFileSystem({"mkfs.ntfs", "-F", "-Q", "-q"}));
    MEDIA_STEP(disk.MountFuse({"ntfs-3g"}));
    mountPoint = disk.mountPoint();
    EXPECT_TRUE(Mounted(mountPoint));
    e2e::WriteFile(disk.Path("file"), "data");
    EXPECT_EQ(e2e::ReadFile(disk.Path("file")), "data");
  }
  EXPECT_FALSE(Mounted(mountPoint));
  EXPECT_FALSE(e2e::Exists(mountPoint));
}

TEST(MountedImageTest, MissingFacilitiesAreToldFromFailures) {
  EXPECT_EQ(NeedProgram("quorv-no-such-program").kind, Status::kMissing);
  EXPECT_EQ(RunCommand({"quorv-no-such-program"}).kind, Status::kMissing);
  EXPECT_EQ(RunCommand({"false"}).kind, Status::kFailed);
  EXPECT_TRUE(RunCommand({"true"}).ok());
  MountedImage disk;
  MEDIA_STEP(disk.CreateImage(1));
  if (geteuid() != 0) {
    EXPECT_EQ(disk.MountKernel("ext4").kind, Status::kMissing);
    return;
  }
  MEDIA_STEP(disk.AttachLoop());
  EXPECT_EQ(disk.MountKernel("quorv-no-such-type").kind, Status::kMissing);
  // A known driver on a device that holds no file system fails.
  EXPECT_EQ(disk.MountKernel("ext4").kind, Status::kFailed);
}

}  // namespace
}  // namespace media
