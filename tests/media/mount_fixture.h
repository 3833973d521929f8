// Real media for tests: an image file, optionally a loop device over it
// (with a chosen logical sector size), a file system made on it, mounted
// through the kernel or a FUSE helper program.
//
// Everything a MountedImage sets up is undone by its destructor in reverse
// order (unmount, detach the loop device, remove the image and folders),
// whichever way the test ends. Each step returns a Status that tells a
// facility this machine lacks (no root, no /dev/fuse, no loop devices, a
// program or kernel driver missing: the test is skipped, with the reason)
// from a step that failed where it should have worked (the test fails).
// MEDIA_STEP does exactly that from a test body.
//
//   media::MountedImage disk;
//   MEDIA_STEP(disk.CreateImage(64));
//   MEDIA_STEP(disk.AttachLoop(4096));          // optional
//   MEDIA_STEP(disk.MakeFileSystem({"mkfs.ext4", "-q"}));
//   MEDIA_STEP(disk.MountKernel("ext4"));       // or MountFuse({...})
//   ... disk.Path("tree") is below the mount point ...
//
// Needs root for loop devices and mounts; the programs are looked up on
// PATH and in /usr/sbin and /sbin.
#ifndef QUORV_TESTS_MEDIA_MOUNT_FIXTURE_H_
#define QUORV_TESTS_MEDIA_MOUNT_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace media {

struct Status {
  enum Kind { kDone, kMissing, kFailed };
  Kind kind = kDone;
  std::string message;  // why, for kMissing and kFailed

  bool ok() const { return kind == kDone; }
  static Status Done() { return {}; }
  static Status Missing(std::string why) { return {kMissing, std::move(why)}; }
  static Status Failed(std::string why) { return {kFailed, std::move(why)}; }
};

// Skips the test on a missing facility, fails it on a failed step.
#define MEDIA_STEP(expr)                                   \
  do {                                                     \
    const ::media::Status media_status_ = (expr);          \
    if (media_status_.kind == ::media::Status::kMissing) { \
      GTEST_SKIP() << media_status_.message;               \
    }                                                      \
    if (media_status_.kind == ::media::Status::kFailed) {  \
      FAIL() << media_status_.message;                     \
    }                                                      \
  } while (0)

// ---- What the machine offers
// -------------------------------------------------

Status NeedRoot();
Status NeedFuse();         // /dev/fuse can be opened
Status NeedLoopDevices();  // /dev/loop-control is there
// The full path of `name` (PATH, then /usr/sbin, /sbin), or empty.
std::string FindProgram(const std::string& name);
Status NeedProgram(const std::string& name);

// Runs `words` (words[0] found with FindProgram); kMissing when the program
// is not installed, kFailed with its output when it exits non-zero.
Status RunCommand(const std::vector<std::string>& words);

// ---- One image, its device and its mount
// -------------------------------------

class MountedImage {
 public:
  MountedImage();  // a fresh work folder below $TMPDIR (or /tmp)
  ~MountedImage();
  MountedImage(const MountedImage&) = delete;
  MountedImage& operator=(const MountedImage&) = delete;

  // A sparse image file of `mebibytes` MiB.
  Status CreateImage(uint64_t mebibytes);
  // A loop device over the image; `sectorSize` 0 keeps losetup's default,
  // else its logical sector size (--sector-size).
  Status AttachLoop(uint32_t sectorSize = 0);
  // Runs `mkfsWords` with the device appended, e.g. {"mkfs.exfat"}.
  Status MakeFileSystem(const std::vector<std::string>& mkfsWords);
  // mount(2) of the device with a kernel driver; a driver the kernel does
  // not have is kMissing.
  Status MountKernel(const std::string& type, const std::string& options = "",
                     unsigned long flags = 0);
  // Runs a FUSE helper as `helperWords` + device + mount point, e.g.
  // {"ntfs-3g"} or {"fusefat", "-o", "rw+"}, and waits until the mount is
  // there.
  Status MountFuse(const std::vector<std::string>& helperWords);
  // The project's FUSE fault file system serving the tree that `treeText`
  // describes (see tests/faultfs/faultfs.c), written as the image; kMissing
  // where it was not built (no libfuse3).
  Status MountFaultTree(const std::string& treeText);
  // Unmounts now (the destructor does it otherwise); a later Mount* may
  // mount again.
  Status Unmount();
  // Mounts at `dir` (an existing folder, say inside another mount) instead
  // of the work folder's own; only before mounting.
  Status UseMountPoint(const std::string& dir);

  const std::string& workDir() const { return workDir_; }
  const std::string& image() const { return image_; }
  // The loop device when one is attached, else the image file.
  const std::string& device() const { return loop_.empty() ? image_ : loop_; }
  const std::string& mountPoint() const { return mountPoint_; }
  // `relative` (with "/") below the mount point.
  std::string Path(const std::string& relative) const;

 private:
  std::string workDir_;
  std::string image_;
  std::string loop_;
  std::string mountPoint_;
  bool mounted_ = false;
};

}  // namespace media

#endif  // QUORV_TESTS_MEDIA_MOUNT_FIXTURE_H_
