/*
 * Builds a mounted file system step by step and takes it down again. Each step checks what it
 * needs, runs a program or system call, and returns a Status. Later steps find earlier results in
 * shared members: loop_ decides whether device() names the loop device or the image, and mounted_
 * decides whether Unmount has work to do. A loop device must therefore be attached before a file
 * system is made or mounted on it. External programs are looked up through FindProgram, so a
 * missing one is told apart from one that ran and failed.
 */
#include "mount_fixture.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "harness.h"

namespace media {
namespace {

// For messages only: words that contain spaces are not quoted, so the text is not a command line
// to run again.
std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

bool IsExecutable(const std::string& path) {
  struct stat info;
  // The regular-file check matters because directories usually carry execute bits too and would
  // pass access() alone.
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         access(path.c_str(), X_OK) == 0;
}

// Whether something is mounted on `dir`: its device differs from its
// parent's, or it is the parent's root.
bool IsMountPoint(const std::string& dir) {
  struct stat self;
  struct stat parent;
  if (stat(dir.c_str(), &self) != 0) return false;
  if (stat((dir + "/..").c_str(), &parent) != 0) return false;
  // The inode test covers "/", whose ".." is itself: both device and inode are then equal, yet it
  // is a mount point.
  return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

// 100 ms, the unit of both waiting loops: 100 tries in MountFuse make about 10 seconds, 50 in
// Unmount about 5.
void Pause() { usleep(100 * 1000); }

}  // namespace

Status NeedRoot() {
  if (geteuid() == 0) return Status::Done();
  return Status::Missing("needs root (loop devices and mounts)");
}

Status NeedFuse() {
  // Really opens the device, since the node can exist while the open is still refused.
  const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    return Status::Missing(std::string("/dev/fuse cannot be opened: ") +
                           std::strerror(errno));
  }
  close(fd);
  return Status::Done();
}

Status NeedLoopDevices() {
  if (access("/dev/loop-control", R_OK | W_OK) == 0) return Status::Done();
  return Status::Missing(std::string("no loop devices (/dev/loop-control: ") +
                         std::strerror(errno) + ")");
}

std::string FindProgram(const std::string& name) {
  // A name with a slash is taken as a path and not searched for, as a shell does.
  if (name.find('/') != std::string::npos) {
    return IsExecutable(name) ? name : std::string();
  }
  const char* pathVariable = std::getenv("PATH");
  std::string dirs = pathVariable != nullptr ? pathVariable : "";
  // Appended after PATH, so PATH wins; mkfs and losetup often live in sbin folders that a user's
  // PATH leaves out.
  dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::istringstream stream(dirs);
  for (std::string dir; std::getline(stream, dir, ':');) {
    // Empty fields come from "a::b" or an unset PATH, which leaves a leading ':'. They are
    // skipped, not read as the current folder.
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (IsExecutable(candidate)) return candidate;
  }
  return std::string();
}

Status NeedProgram(const std::string& name) {
  if (!FindProgram(name).empty()) return Status::Done();
  return Status::Missing(name + " is not installed");
}

Status RunCommand(const std::vector<std::string>& words) {
  if (words.empty()) return Status::Failed("no command");
  std::vector<std::string> resolved = words;
  // Only the program word is replaced by its full path; messages keep the words as the caller gave
  // them.
  resolved[0] = FindProgram(words[0]);
  if (resolved[0].empty())
    return Status::Missing(words[0] + " is not installed");
  const e2e::RunResult result = e2e::RunProgram(resolved, e2e::RunRequest{});
  if (result.exited && result.status == 0) return Status::Done();
  // `status` holds the exit code or the signal number, depending on `exited`: {"false"} gives
  // "false exited with 1".
  std::string why = Joined(words) +
                    (result.exited ? " exited with " : " killed by signal ") +
                    std::to_string(result.status);
  if (!result.out.empty()) why += "\n" + result.out;
  if (!result.err.empty()) why += "\n" + result.err;
  return Status::Failed(why);
}

// A constructor cannot return a Status, so a failed mkdtemp shows as an empty workDir_, which
// CreateImage reports and the destructor checks.
MountedImage::MountedImage() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  pattern += "/quorv-media-XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards.
  if (mkdtemp(pattern.data()) != nullptr) {
    workDir_ = pattern;
    // mkdtemp creates the folder with mode 0700; this lets other users pass through to the mount.
    chmod(workDir_.c_str(), 0755);
  }
  image_ = workDir_ + "/image";
  mountPoint_ = workDir_ + "/mnt";
}

MountedImage::~MountedImage() {
  const Status unmounted = Unmount();
  if (!unmounted.ok()) {
    // Anything removed now would be removed from the medium, or fail.
    std::fprintf(stderr, "media: %s left mounted: %s\n", mountPoint_.c_str(),
                 unmounted.message.c_str());
  }
  if (!loop_.empty()) {
    // A device still held (by a mount left behind) is freed when released.
    const Status detached = RunCommand({"losetup", "-d", loop_});
    if (!detached.ok()) {
      std::fprintf(stderr, "media: %s\n", detached.message.c_str());
    }
    loop_.clear();
  }
  // With no work folder, image_ is just "/image"; returning here keeps the removals below away
  // from the root folder.
  if (workDir_.empty()) return;
  unlink(image_.c_str());
  if (unmounted.ok()) rmdir(mountPoint_.c_str());
  rmdir(workDir_.c_str());
}

Status MountedImage::CreateImage(uint64_t mebibytes) {
  if (workDir_.empty()) return Status::Failed("no work folder for the image");
  const int fd =
      open(image_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return Status::Failed("create " + image_ + ": " + std::strerror(errno));
  // Shifting by 20 turns MiB into bytes: 32 becomes 33554432. Extending by ftruncate writes no
  // data, which keeps the file sparse.
  const bool sized = ftruncate(fd, static_cast<off_t>(mebibytes << 20)) == 0;
  // Saved first because close() may overwrite errno.
  const int error = errno;
  close(fd);
  if (!sized)
    return Status::Failed("size " + image_ + ": " + std::strerror(error));
  return Status::Done();
}

Status MountedImage::AttachLoop(uint32_t sectorSize) {
  // loop_ holds one name; a second attach would overwrite it, and the destructor could no longer
  // detach the first device.
  if (!loop_.empty())
    return Status::Failed("a loop device is already attached");
  Status status = NeedRoot();
  if (!status.ok()) return status;
  status = NeedLoopDevices();
  if (!status.ok()) return status;
  const std::string losetup = FindProgram("losetup");
  if (losetup.empty()) return Status::Missing("losetup is not installed");
  // --find picks an unused device and --show prints its name, the only way to learn which one was
  // taken.
  std::vector<std::string> words = {losetup, "--find", "--show"};
  if (sectorSize != 0) {
    words.push_back("--sector-size");
    words.push_back(std::to_string(sectorSize));
  }
  words.push_back(image_);
  const e2e::RunResult result = e2e::RunProgram(words, e2e::RunRequest{});
  std::string device = result.out;
  // "/dev/loop0\n" must become "/dev/loop0" before it can serve as a path.
  while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) {
    device.pop_back();
  }
  if (!result.exited || result.status != 0 || device.empty()) {
    // No free device, or none of that sector size: the machine's limits.
    return Status::Missing("losetup could not attach " + image_ + ": " +
                           result.err);
  }
  // From here device() returns the loop device, and the destructor detaches it.
  loop_ = device;
  return Status::Done();
}

Status MountedImage::MakeFileSystem(const std::vector<std::string>& mkfsWords) {
  if (mkfsWords.empty()) return Status::Failed("no mkfs program named");
  std::vector<std::string> words = mkfsWords;
  // The target goes last: {"mkfs.ext4", "-q"} runs as "mkfs.ext4 -q /dev/loop0", or on the image
  // file when no loop device is attached.
  words.push_back(device());
  return RunCommand(words);
}

Status MountedImage::MountKernel(const std::string& type,
                                 const std::string& options,
                                 unsigned long flags) {
  if (mounted_) return Status::Failed("already mounted");
  Status status = NeedRoot();
  if (!status.ok()) return status;
  // An existing folder is fine: it remains from an earlier mount, or was named through
  // UseMountPoint.
  if (mkdir(mountPoint_.c_str(), 0755) != 0 && errno != EEXIST) {
    return Status::Failed("mkdir " + mountPoint_ + ": " + std::strerror(errno));
  }
  if (mount(device().c_str(), mountPoint_.c_str(), type.c_str(), flags,
            options.empty() ? nullptr : options.c_str()) != 0) {
    const int error = errno;
    // ENODEV: the kernel knows no such file system type (no module).
    if (error == ENODEV) {
      return Status::Missing("the kernel has no " + type + " driver");
    }
    return Status::Failed("mount -t " + type + " " + device() + ": " +
                          std::strerror(error));
  }
  mounted_ = true;
  return Status::Done();
}

Status MountedImage::MountFuse(const std::vector<std::string>& helperWords) {
  if (mounted_) return Status::Failed("already mounted");
  if (helperWords.empty()) return Status::Failed("no FUSE helper named");
  Status status = NeedRoot();
  if (!status.ok()) return status;
  status = NeedFuse();
  if (!status.ok()) return status;
  // Checked before the folder is made, so a missing helper leaves nothing changed.
  status = NeedProgram(helperWords[0]);
  if (!status.ok()) return status;
  if (mkdir(mountPoint_.c_str(), 0755) != 0 && errno != EEXIST) {
    return Status::Failed("mkdir " + mountPoint_ + ": " + std::strerror(errno));
  }
  std::vector<std::string> words = helperWords;
  words.push_back(device());
  words.push_back(mountPoint_);
  status = RunCommand(words);
  if (!status.ok()) return status;
  // The helper's parent may return before its daemon has mounted.
  for (int attempt = 0; attempt < 100 && !IsMountPoint(mountPoint_);
       ++attempt) {
    Pause();
  }
  if (!IsMountPoint(mountPoint_)) {
    return Status::Failed(Joined(words) + " returned but nothing is mounted");
  }
  mounted_ = true;
  return Status::Done();
}

Status MountedImage::MountFaultTree(const std::string& treeText) {
#ifdef QUORV_FAULTFS
  if (workDir_.empty()) return Status::Failed("no work folder for the tree");
  // Here the image is no file system but the tree's description; MountFuse hands it to the helper
  // as its device argument.
  e2e::WriteFile(image_, treeText);
  return MountFuse({QUORV_FAULTFS});
#else
  (void)treeText;
  return Status::Missing("the FUSE fault file system was not built (libfuse3)");
#endif
}

Status MountedImage::UseMountPoint(const std::string& dir) {
  if (mounted_) return Status::Failed("already mounted at " + mountPoint_);
  // Path() and the next mount use `dir` from now on.
  mountPoint_ = dir;
  return Status::Done();
}

Status MountedImage::Unmount() {
  // Makes a second call harmless, so the destructor can call this after a test already has.
  if (!mounted_) return Status::Done();
  sync();
  // Busy for a moment after the last file closes (a FUSE daemon still
  // answering): try again before detaching lazily.
  for (int attempt = 0; attempt < 50; ++attempt) {
    // EINVAL means the folder is no mount point any more, for example because something else
    // unmounted it; that counts as done.
    if (umount2(mountPoint_.c_str(), 0) == 0 || errno == EINVAL) {
      mounted_ = false;
      return Status::Done();
    }
    // Only EBUSY can pass with waiting; other errors go straight to the lazy attempt.
    if (errno != EBUSY) break;
    Pause();
  }
  // Keeps the reason the plain unmount failed, which the next call may overwrite.
  const int error = errno;
  // MNT_DETACH takes the mount out of the tree at once and finishes when its last user lets go.
  // The result is still kFailed, so the caller learns that something held the mount.
  if (umount2(mountPoint_.c_str(), MNT_DETACH) == 0) {
    mounted_ = false;
    return Status::Failed("unmounted " + mountPoint_ +
                          " lazily: " + std::strerror(error));
  }
  return Status::Failed("umount " + mountPoint_ + ": " + std::strerror(errno));
}

std::string MountedImage::Path(const std::string& relative) const {
  // An empty `relative` gives the mount point itself, without a trailing slash.
  return relative.empty() ? mountPoint_ : mountPoint_ + "/" + relative;
}

}  // namespace media
