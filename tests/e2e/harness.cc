/*
 * Starts a command-line tool as a child process, directly or behind runner words such as Wine, and
 * prepares and inspects the host files it works on. Target reads its settings from the environment
 * once and turns host paths, separators and line ends into those of the tool's platform. RunTool
 * puts the runner words before the binary, lets RunProgram fork, collect output and status, and
 * then passes standard output through Target. The fixture functions work on host paths, so a test
 * builds files with them and hands the tool the same paths converted by Target. EnumerationOrder
 * gives the order in which a directory listing should appear on the target.
 */
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <tuple>

extern char** environ;

namespace e2e {
namespace {

// A variable that is set but empty counts as unset, so an empty QUORV_TEST_DRIVE still gives "Q:".
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

// Reads errno, so it has to follow the failed call directly, before another call can overwrite it.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Splits at whitespace and knows no quoting, so a word cannot contain a space. Empty text gives an
// empty vector, on which RunnerIsUsed relies.
std::vector<std::string> SplitWords(const std::string& text) {
  std::istringstream stream(text);
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// The size check keeps the root: "/mnt/q//" becomes "/mnt/q", but "///" becomes "/" and not an
// empty string.
std::string StripTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

// ---- Target ----------------------------------------------------------------

Target::Target() {
  windows_ = EnvOr("QUORV_TEST_TARGET", "posix") == "windows";
  drive_ = EnvOr("QUORV_TEST_DRIVE", "Q:");
  // Without a trailing slash here, Arg can cut this prefix and the rest keeps its leading slash:
  // "/mnt/q" cut from "/mnt/q/a" leaves "/a".
  driveHost_ = StripTrailingSeparators(EnvOr("QUORV_TEST_DRIVE_HOST", "/"));
  for (const std::string& word :
       SplitWords(EnvOr("QUORV_TEST_SPARE_DRIVES", ""))) {
    const size_t equals = word.find('=');
    // A word without "=" is skipped silently. "R:=/links/r" is split at its first "=" into "R:"
    // and "/links/r".
    if (equals == std::string::npos) continue;
    spares_.push_back({word.substr(0, equals), word.substr(equals + 1)});
  }
  // Unlike the spare drives this is one single pair, not split at whitespace, so its folder may
  // contain spaces. Without "=", share_ keeps its initial value.
  const std::string share = EnvOr("QUORV_TEST_SPARE_SHARE", "");
  const size_t equals = share.find('=');
  if (equals != std::string::npos) {
    share_ = {share.substr(0, equals), share.substr(equals + 1)};
  }
}

const Target& Target::Get() {
  // Built at the first call, so later changes to the environment no longer reach it.
  static const Target target;
  return target;
}

std::string Target::Rel(const std::string& relative) const {
  std::string text = relative;
  if (windows_) {
    for (char& c : text) {
      if (c == '/') c = '\\';
    }
  }
  return text;
}

std::string Target::Arg(const std::string& hostPath) const {
  if (!windows_) return hostPath;
  // A host path below the mapped folder becomes the drive plus the rest.
  std::string rest = hostPath;
  if (driveHost_ != "/" && rest.rfind(driveHost_, 0) == 0) {
    rest = rest.substr(driveHost_.size());
  }
  // The mapped folder itself leaves an empty rest. The added slash makes that "Q:\", the root of
  // the drive, where a bare "Q:" would mean the drive's current directory.
  if (rest.empty() || rest[0] != '/') rest = "/" + rest;
  return drive_ + Rel(rest);
}

// The result ends in exactly one separator: "/tmp/a//" gives "/tmp/a/", and a root, which already
// ends in one after Arg, does not get a second.
std::string Target::Root(const std::string& hostDir) const {
  std::string text = Arg(StripTrailingSeparators(hostDir));
  if (text.empty() || text.back() != separator()) text += separator();
  return text;
}

// No separator follows the drive: "a/b" becomes "Q:a\b", which Windows resolves against the
// current directory of that drive.
std::string Target::RelativeRoot(const std::string& relative) const {
  return windows_ ? drive_ + Rel(relative) : relative;
}

// For Windows each "\r\n" becomes "\n", and the result is false if a "\n" came without its "\r".
// The text is filled in either way: "a\r\nb\n" gives "a\nb\n" and false. A "\r" with no "\n" after
// it is kept.
bool Target::FromToolText(const std::string& raw, std::string* text) const {
  if (!windows_) {
    *text = raw;
    return true;
  }
  text->clear();
  bool foreign = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) foreign = true;
    *text += raw[i];
  }
  return !foreign;
}

bool Target::DriveRoot(const std::string& hostDir) const {
  if (!windows_) return false;
  // Both sides are compared after resolving symbolic links, so a folder reached through a spare
  // drive's link still matches. A path that cannot be resolved gives an empty string.
  const auto real = [](const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    std::string text = resolved != nullptr ? resolved : "";
    free(resolved);
    return text;
  };
  const std::string dir = real(hostDir);
  // Without this check an unresolvable folder would equal an unresolvable drive or spare link,
  // both being empty.
  if (dir.empty()) return false;
  if (dir == real(driveHost_)) return true;
  for (const SpareDrive& spare : spares_) {
    if (dir == real(spare.link)) return true;
  }
  return false;
}

uint32_t Target::SectorSize(const std::string& hostDir) const {
  if (windows_) {
    // GetDiskFreeSpaceA under Wine: 2048 where the host file system uses
    // 2048-byte blocks (taken for a CD-ROM), else 512.
    struct statfs info;
    if (statfs(hostDir.c_str(), &info) == 0 && info.f_bsize == 2048) {
      return 2048;
    }
    return 512;
  }
  // The logical block size of the block device holding the folder, or of
  // the disk a partition belongs to; 512 without a block device.
  struct stat info;
  if (stat(hostDir.c_str(), &info) != 0) return 512;
  // A partition's entry has no queue folder of its own; "/.." leads from there to the disk that
  // has one. Returns 0 when neither file yields a size, so that the caller goes on to its next
  // source.
  const auto blockSize = [](dev_t device) -> uint32_t {
    const std::string entry = "/sys/dev/block/" +
                              std::to_string(major(device)) + ":" +
                              std::to_string(minor(device));
    for (const char* leaf :
         {"/queue/logical_block_size", "/../queue/logical_block_size"}) {
      std::ifstream stream(entry + leaf);
      uint32_t size = 0;
      if (stream >> size && size > 0) return size < 512 ? 512 : size;
    }
    return 0;
  };
  if (const uint32_t size = blockSize(info.st_dev)) return size;
  // An anonymous device (btrfs): the block device of the mount holding the
  // folder, by its id in mountinfo ("id parent MAJ:MIN root point ... -
  // type source").
  struct statx mount;
  // A kernel that does not know the mount id can still let the call succeed, so the mask tells
  // whether the field was filled in.
  if (statx(AT_FDCWD, hostDir.c_str(), 0, STATX_MNT_ID, &mount) != 0 ||
      (mount.stx_mask & STATX_MNT_ID) == 0) {
    return 512;
  }
  const std::string shown = std::to_string(mount.stx_mnt_id);
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream words(line);
    std::string id;
    words >> id;
    // The number of optional fields before " - " varies, so type and source are found by counting
    // from the dash and not from the start of the line.
    const size_t dash = line.find(" - ");
    if (id != shown || dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string type, source;
    tail >> type >> source;
    struct stat sourceInfo;
    // The source may be a plain word such as "tmpfs", which the block device check rejects.
    // st_rdev is the device the node stands for; st_dev would be the file system holding the node.
    if (stat(source.c_str(), &sourceInfo) == 0 && S_ISBLK(sourceInfo.st_mode)) {
      if (const uint32_t size = blockSize(sourceInfo.st_rdev)) return size;
    }
  }
  return 512;
}

// FaultEnv works through LD_PRELOAD, which acts on the program started first; with a runner that
// is the runner and not the tool.
bool Target::CanInjectFaults() const { return !windows_ && !RunnerIsUsed(); }

// ---- Running ---------------------------------------------------------------

std::string ToolBinary() {
#ifdef QUORV_DEFAULT_BINARY
  return EnvOr("QUORV_TEST_BINARY", QUORV_DEFAULT_BINARY);
#else
  return EnvOr("QUORV_TEST_BINARY", "quorv");
#endif
}

// Read anew at each call, unlike the settings in Target.
std::vector<std::string> RunnerWords() {
  return SplitWords(EnvOr("QUORV_TEST_RUNNER", ""));
}

bool RunnerIsUsed() { return !RunnerWords().empty(); }

bool RunningAsRoot() { return geteuid() == 0; }

// Variables to put into RunRequest::env. RunProgram drops inherited entries of the same name, so
// the caller's ASAN_OPTIONS are carried over here: "a=1" becomes "a=1:verify_asan_link_order=0".
std::vector<EnvVar> FaultEnv(const std::string& pathSuffix,
                             const std::string& op, uint64_t offset,
                             int error) {
  std::string asan = EnvOr("ASAN_OPTIONS", "");
  if (!asan.empty()) asan += ":";
  // A sanitizer build wants its runtime first in the library list; the
  // preloaded library comes before it, which is harmless here.
  asan += "verify_asan_link_order=0";
#ifndef QUORV_FAULT_LIBRARY
#define QUORV_FAULT_LIBRARY "libquorv_fault.so"
#endif
  return {
      {"LD_PRELOAD", QUORV_FAULT_LIBRARY},
      {"ASAN_OPTIONS", asan},
      {"QUORV_FAULT_PATH", pathSuffix},
      {"QUORV_FAULT_OP", op},
      {"QUORV_FAULT_OFFSET", std::to_string(offset)},
      {"QUORV_FAULT_ERRNO", std::to_string(error)},
  };
}

namespace {

// Wine's own launcher prints this when it could not start the program at
// all (seen now and then on a loaded machine, never from the tool): the run
// is tried again rather than taken for the tool's answer.
bool WineFailedToStart(const RunResult& result) {
  return RunnerIsUsed() && result.exited && result.status == 1 &&
         result.out.find("ShellExecuteEx failed") != std::string::npos;
}

}  // namespace

RunResult RunTool(const RunRequest& request) {
  std::vector<std::string> words = RunnerWords();
  words.push_back(ToolBinary());
  RunResult result = RunProgram(words, request);
  // At most four runs in all; if the last one fails to start too, its result is returned as it is.
  for (int retry = 0; retry < 3 && WineFailedToStart(result); ++retry) {
    std::fprintf(stderr, "the runner could not start the tool; again\n");
    result = RunProgram(words, request);
  }
  std::string text;
  // Standard output is converted to "\n" line ends, with a flag for those foreign to the target.
  // Standard error stays as the tool wrote it.
  result.foreignLineEnds = !Target::Get().FromToolText(result.out, &text);
  result.out = std::move(text);
  return result;
}

RunResult RunProgram(const std::vector<std::string>& words,
                     const RunRequest& request) {
  // Everything the child needs is built before fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> argText = words;
  argText.insert(argText.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of argText, so that vector must not change between here and
  // exec. The same holds for envText and envp below.
  for (std::string& word : argText) argv.push_back(word.data());
  argv.push_back(nullptr);

  std::vector<std::string> envText;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    bool replaced = false;
    for (const EnvVar& var : request.env) {
      // The "=" belongs to the comparison; otherwise a variable PATH would also remove PATHEXT.
      if (text.rfind(var.first + "=", 0) == 0) replaced = true;
    }
    if (!replaced) envText.push_back(text);
  }
  for (const EnvVar& var : request.env) {
    envText.push_back(var.first + "=" + var.second);
  }
  std::vector<char*> envp;
  for (std::string& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);

  const std::string cwd = request.cwd.empty() ? "." : request.cwd;
  // Without root there are no privileges to drop, and the child runs as the current user.
  const bool dropPrivileges = request.unprivileged && RunningAsRoot();

  int outPipe[2];
  int errPipe[2];
  // Close-on-exec keeps the original descriptors out of the tool. The copies dup2 makes at 0, 1
  // and 2 do not inherit the flag and stay open.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    Fail("pipe2");
  }
  if (request.outputOnTerminal) {
    // A pseudo-terminal that passes the bytes unchanged ("\n" stays "\n")
    // takes the place of the output pipe.
    close(outPipe[0]);
    close(outPipe[1]);
    termios settings{};
    cfmakeraw(&settings);
    if (openpty(&outPipe[0], &outPipe[1], nullptr, &settings, nullptr) != 0) {
      Fail("openpty");
    }
    // openpty cannot set close-on-exec itself, so it is added afterwards.
    fcntl(outPipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(outPipe[1], F_SETFD, FD_CLOEXEC);
  }
  const pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    // A session of its own: no controlling terminal, so the tool finds no
    // keyboard and its beeps neither sound nor wait. (A terminal for the
    // output was opened before, so it does not become the controlling one.)
    setsid();
    const int null = open("/dev/null", O_RDONLY);
    // A failed setup step ends the child with 126 and a failed exec with 127; the parent sees both
    // as ordinary exit statuses. chdir comes before the change of user, so the folder is entered
    // with the original rights.
    if (null < 0 || dup2(null, 0) < 0 || dup2(outPipe[1], 1) < 0 ||
        dup2(errPipe[1], 2) < 0 || chdir(cwd.c_str()) != 0) {
      _exit(126);
    }
    // Soft and hard limit get the same value. This precedes the change of user because raising a
    // hard limit needs privileges.
    for (const auto& [resource, value] : request.limits) {
      const rlimit limit{static_cast<rlim_t>(value),
                         static_cast<rlim_t>(value)};
      if (setrlimit(resource, &limit) != 0) _exit(126);
    }
    // The user id goes last: once it is given up, the process may no longer change its groups.
    if (dropPrivileges &&
        (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedId) != 0 ||
         setuid(kUnprivilegedId) != 0)) {
      _exit(126);
    }
    // A name without a slash is searched for in the PATH of this process, not in the one passed in
    // envp.
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held these write ends, the loop below would never see the end of the output.
  close(outPipe[1]);
  close(errPipe[1]);

  RunResult result;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int openCount = 2;
  // Not a time limit on the tool's work: only a guard so that a hung child
  // ends the test run instead of blocking it.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::minutes(15);
  // Both streams are read in turn as data arrives. Reading one to its end first could block the
  // child on a full pipe for the other.
  while (openCount > 0) {
    // Output gathered so far is kept, and waitpid then reports the kill, so exited is false and
    // status is 9.
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    // Wakes at least once a second so that the deadline is checked even when the child is silent.
    const int ready = poll(fds, 2, 1000);
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // poll skips negative descriptors, which is how a finished stream is marked. POLLHUP counts
      // too, as a closed stream may report it without POLLIN.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) {
        continue;
      }
      char chunk[65536];
      const ssize_t count = read(fds[i].fd, chunk, sizeof chunk);
      if (count > 0) {
        sinks[i]->append(chunk, static_cast<size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        // A terminal whose other side is closed reads EIO: its end.
        close(fds[i].fd);
        fds[i].fd = -1;
        --openCount;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exited = WIFEXITED(status);
  // The number is an exit code or a signal depending on exited: exit code 9 and SIGKILL both give
  // 9 here.
  result.status = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return result;
}

// ---- Fixtures --------------------------------------------------------------

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X characters, so it needs a string it can modify.
  std::string pattern = EnvOr("TMPDIR", "/tmp") + "/quorv-e2e-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
  path_ = pattern;
  // mkdtemp gives the folder mode 0700, which would shut out a child running as the unprivileged
  // user.
  if (chmod(path_.c_str(), 0755) != 0) Fail("chmod " + path_);
}

TempDir::~TempDir() {
  // Modes come back first, since without root a closed folder could not be emptied.
  for (const std::string& path : restore_) chmod(path.c_str(), 0755);
  RemoveTree(path_);
}

std::string TempDir::Host(const std::string& relative) const {
  return relative.empty() ? path_ : path_ + "/" + relative;
}

void TempDir::Chmod(const std::string& relative, mode_t mode) {
  const std::string path = Host(relative);
  if (chmod(path.c_str(), mode) != 0) Fail("chmod " + path);
  // The latest change goes to the front and is undone first. After closing "a/b" and then "a", the
  // list is "a", "a/b": "a" has to open before "a/b" can be reached.
  restore_.insert(restore_.begin(), path);
}

// Creates each prefix in turn: "/x/y" makes "/x" and then "/x/y". The search starts at 1 so that a
// leading slash does not give an empty prefix, and the last round, with npos, takes the whole
// path.
void MakeDirs(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      Fail("mkdir " + prefix);
    }
    if (slash == std::string::npos) break;
  }
}

namespace {

// Creates missing parent folders first. The caller owns the descriptor and has to close it.
int OpenForWrite(const std::string& path, int extra) {
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash));
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | extra, 0644);
  if (fd < 0) Fail("open " + path);
  return fd;
}

void WriteAll(int fd, const char* data, size_t length,
              const std::string& path) {
  // write may take fewer bytes than asked for, so the loop moves on by what was accepted.
  while (length > 0) {
    const ssize_t count = write(fd, data, length);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) Fail("write " + path);
    data += count;
    length -= static_cast<size_t>(count);
  }
}

}  // namespace

// Sets the length without writing data: the file reads as zeros and, where the file system
// supports holes, takes hardly any space.
void WriteSparse(const std::string& path, uint64_t size) {
  const int fd = OpenForWrite(path, O_TRUNC);
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) Fail("ftruncate " + path);
  close(fd);
}

void WritePattern(const std::string& path, uint64_t size) {
  const int fd = OpenForWrite(path, O_TRUNC);
  std::string block(65536, '\0');
  for (uint64_t done = 0; done < size;) {
    const size_t length =
        static_cast<size_t>(std::min<uint64_t>(block.size(), size - done));
    for (size_t i = 0; i < length; ++i) {
      const uint64_t at = done + i;
      // Each byte depends on its offset alone, not on the block size. Offsets 0, 1 and 2 give 'a',
      // 'h' and 'o'. The term at / 251 breaks the 26-byte period: offset 251 gives 'q' where 7 *
      // at alone would give 'p'.
      block[i] = static_cast<char>('a' + (at * 7 + at / 251) % 26);
    }
    WriteAll(fd, block.data(), length, path);
    done += length;
  }
  close(fd);
}

// The file must exist and its other bytes stay as they are. An offset past the end makes it
// longer.
void PutByte(const std::string& path, uint64_t offset, unsigned char value) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) Fail("open " + path);
  if (pwrite(fd, &value, 1, static_cast<off_t>(offset)) != 1) {
    Fail("pwrite " + path);
  }
  close(fd);
}

void DropFromCache(const std::string& dir) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("open " + entry.path().string());
    // POSIX_FADV_DONTNEED leaves dirty pages in the cache, so the data is written out first.
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
  }
}

// Sets the access time as well, to the same value. For a symbolic link the link itself is changed,
// not what it points to.
void SetModificationTime(const std::string& path, int64_t seconds,
                         long nanoseconds) {
  const timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                             {static_cast<time_t>(seconds), nanoseconds}};
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    Fail("utimensat " + path);
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  // For an empty file this sets the fail bit on text, which does no harm: str() still returns an
  // empty string.
  text << stream.rdbuf();
  return text.str();
}

// Applies the line end rule of RunTool to a file the tool wrote, but throws where RunTool sets a
// flag.
std::string ReadToolText(const std::string& path) {
  std::string text;
  if (!Target::Get().FromToolText(ReadFile(path), &text)) {
    throw std::runtime_error("a line end in " + path + " is not the target's");
  }
  return text;
}

// lstat does not follow links, so a dangling symbolic link exists too.
bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// FTW_DEPTH visits a folder's contents before the folder, which must be empty to be removed.
// FTW_PHYS removes links without entering their targets. Failures are ignored and the walk goes
// on.
void RemoveTree(const std::string& path) {
  nftw(
      path.c_str(),
      [](const char* entry, const struct stat*, int, FTW*) {
        remove(entry);
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS);
}

// Lists the entries as readdir delivers them, unsorted and including "." and "..".
std::vector<Entry> ReaddirOrder(const std::string& dir) {
  std::vector<Entry> entries;
  DIR* stream = opendir(dir.c_str());
  if (stream == nullptr) Fail("opendir " + dir);
  while (const dirent* raw = readdir(stream)) {
    Entry entry;
    entry.name = raw->d_name;
    struct stat info;
    const std::string path = dir + "/" + entry.name;
    if (lstat(path.c_str(), &info) == 0) {
      const bool link = S_ISLNK(info.st_mode);
      // A dangling link gets mode 0, so none of the three flags is set. For other links info now
      // describes the target, which makes file true for a link to a regular file.
      if (link && stat(path.c_str(), &info) != 0) info.st_mode = 0;
      entry.directory = !link && S_ISDIR(info.st_mode);
      entry.linkedDirectory = link && S_ISDIR(info.st_mode);
      entry.file = S_ISREG(info.st_mode);
    }
    entries.push_back(entry);
  }
  closedir(stream);
  return entries;
}

std::vector<Entry> EnumerationOrder(const std::string& dir) {
  std::vector<Entry> entries = ReaddirOrder(dir);
  const Target& target = Target::Get();
  if (!target.windows()) return entries;
  if (target.DriveRoot(dir)) {
    // The root of a Windows drive lists no "." and "..".
    std::erase_if(entries, [](const Entry& entry) {
      return entry.name == "." || entry.name == "..";
    });
  }
  // Wine compares the names' UTF-16 units (so "\xf0\x9f\x98\x80", a
  // surrogate pair, comes before U+FF41), ASCII letters folded to upper case.
  const auto key = [](const Entry& entry) {
    std::u16string folded;
    const std::string& name = entry.name;
    for (size_t i = 0; i < name.size();) {
      const auto lead = static_cast<unsigned char>(name[i]);
      const size_t length = lead < 0xC0   ? 1
                            : lead < 0xE0 ? 2
                            : lead < 0xF0 ? 3
                                          : 4;
      // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or
      // four bytes. "\xf0\x9f\x98\x80" adds up to 0x1F600, which the code below splits into 0xD83D
      // and 0xDE00.
      uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
      // The second condition stops at the end of the name if a sequence is cut short.
      for (size_t k = 1; k < length && i + k < name.size(); ++k) {
        code = (code << 6) | (static_cast<unsigned char>(name[i + k]) & 0x3F);
      }
      i += length;
      if (code >= 'a' && code <= 'z') code = code - 'a' + 'A';
      if (code >= 0x10000) {
        folded += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
        folded += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
      } else {
        folded += static_cast<char16_t>(code);
      }
    }
    const bool dot = entry.name == "." || entry.name == "..";
    // false sorts before true, so "." and ".." lead. The unfolded name settles ties: "A" comes
    // before "a", though both fold to "A".
    return std::make_tuple(!dot, folded, entry.name);
  };
  std::sort(entries.begin(), entries.end(),
            [&](const Entry& a, const Entry& b) { return key(a) < key(b); });
  return entries;
}

// symlink refuses an existing name, so the old link goes first; a missing one is fine. The target
// is stored as given, and a relative one resolves from the link's own folder.
void PointLink(const std::string& link, const std::string& target) {
  if (unlink(link.c_str()) != 0 && errno != ENOENT) Fail("unlink " + link);
  if (symlink(target.c_str(), link.c_str()) != 0) Fail("symlink " + link);
}

}  // namespace e2e
