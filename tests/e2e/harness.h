// Running the built tool on fixture trees, and making those trees.
//
// Settings, all from the environment:
//   QUORV_TEST_BINARY  the tool (default: the build's own quorv)
//   QUORV_TEST_RUNNER  words run before the binary, e.g. "wine"
//   QUORV_TEST_TARGET  "posix" (default) or "windows": how the tool writes
//                      paths, see Target
//   QUORV_TEST_DRIVE, QUORV_TEST_DRIVE_HOST  windows target only: the drive
//                      letter ("Q:") and the host folder it is mapped to;
//                      the fixtures ($TMPDIR) must lie below that folder
//   QUORV_TEST_SPARE_DRIVES  windows target only: more letters for the drive
//                      cases, "X:=/host/link Y:=/host/link". Each letter is
//                      mapped to a host symbolic link that a case points at
//                      its own fixture folder. The letters must be mapped
//                      before Wine's session starts: its mount manager reads
//                      the drive list once, and a drive it does not know is
//                      missing from GetLogicalDrives.
#ifndef QUORV_TESTS_E2E_HARNESS_H_
#define QUORV_TESTS_E2E_HARNESS_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "test_files.h"

namespace e2e {

// ---- The target's path rules -----------------------------------------------

// The one place that knows how the tool under test writes paths: its
// separator and how a host folder looks as an argument and as a tree root.
// Every expected text is built through it, so a Windows build run under
// Wine can reuse the cases.
class Target {
 public:
  static const Target& Get();

  bool windows() const { return windows_; }
  char separator() const { return windows_ ? '\\' : '/'; }

  // A host file or folder as typed on the command line.
  std::string Arg(const std::string& hostPath) const;
  // A host folder as the tool prints it as a root: with a final separator.
  std::string Root(const std::string& hostDir) const;
  // A relative path written with "/" in the target's form.
  std::string Rel(const std::string& relative) const;
  // A root typed relative to the working folder (with "/"), as the tool
  // prints it: on Windows the current drive, the fixtures' one, comes first.
  std::string RelativeRoot(const std::string& relative) const;

  // The sector size the tool reports for a tree in `hostDir`.
  uint32_t SectorSize(const std::string& hostDir) const;

  // Whether LD_PRELOAD fault injection reaches the tool.
  bool CanInjectFaults() const;

  // The smallest difference in nanoseconds between two compared file times
  // that the tool can see: POSIX compares nanoseconds, Windows 100 ns ticks.
  long TimeStep() const { return windows_ ? 100 : 1; }

  // The line end of the tool's output and log files: text mode writes
  // "\r\n" on Windows.
  const char* LineEnd() const { return windows_ ? "\r\n" : "\n"; }
  // `raw` text from the tool with the target's line ends made "\n"; false
  // when it holds a "\n" that is not the target's line end.
  bool FromToolText(const std::string& raw, std::string* text) const;

  // Whether `hostDir` is the root of a mapped drive, where Windows (and
  // Wine) list no "." and "..".
  bool DriveRoot(const std::string& hostDir) const;

  struct SpareDrive {
    std::string drive;  // "X:"
    std::string link;   // the host symbolic link the letter is mapped to
  };
  const std::vector<SpareDrive>& SpareDrives() const { return spares_; }
  // A share (\\server\share, in `drive`) whose folder is the host link,
  // set as the drives are; null when the runner maps none.
  const SpareDrive* SpareShare() const {
    return share_.drive.empty() ? nullptr : &share_;
  }

 private:
  Target();
  bool windows_ = false;
  std::string drive_;      // windows: "Q:"
  std::string driveHost_;  // windows: the host folder behind the drive
  std::vector<SpareDrive> spares_;
  SpareDrive share_;
};

// ---- Running ---------------------------------------------------------------

using EnvVar = std::pair<std::string, std::string>;

struct RunRequest {
  std::vector<std::string> args;  // after the program
  std::string cwd;                // working folder of the child
  std::vector<EnvVar> env;        // added to (or replacing in) ours
  // Run as an unprivileged user when we are root, so that permission bits
  // on the fixtures mean something.
  bool unprivileged = false;
  // Resource limits of the child (setrlimit resource and value, soft and
  // hard alike), for runs under a memory or descriptor limit.
  std::vector<std::pair<int, uint64_t>> limits;
  // Standard output is a pseudo-terminal, so that the tool writes as to a
  // screen (it is not the controlling terminal: no keys, no beeps).
  bool outputOnTerminal = false;
};

struct RunResult {
  bool exited = false;  // false: killed by a signal
  int status = -1;      // exit status, or the signal number
  std::string out;      // with the target's line ends made "\n"
  std::string err;
  bool foreignLineEnds = false;  // `out` held a line end not the target's
};

// Runs the tool (behind the runner words, if any).
RunResult RunTool(const RunRequest& request);
// Runs any program; `words[0]` is looked up on PATH.
RunResult RunProgram(const std::vector<std::string>& words,
                     const RunRequest& request);

std::string ToolBinary();
std::vector<std::string> RunnerWords();
bool RunnerIsUsed();

// The environment that makes the fault library fail `op` ("read", "eof",
// "open", "opendir") on the path ending in `pathSuffix`.
std::vector<EnvVar> FaultEnv(const std::string& pathSuffix,
                             const std::string& op, uint64_t offset, int error);

bool RunningAsRoot();
inline constexpr uid_t kUnprivilegedId = 65534;

// ---- Fixtures --------------------------------------------------------------

// A fresh folder under $TMPDIR (or /tmp), readable by everyone so that an
// unprivileged child can walk it; removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // `relative` (with "/") below the folder.
  std::string Host(const std::string& relative) const;

  // Sets permission bits, undone before removal.
  void Chmod(const std::string& relative, mode_t mode);

 private:
  std::string path_;
  std::vector<std::string> restore_;
};

void MakeDirs(const std::string& path);  // with parents
using test_files::WriteFile;             // with the folders above it
// A file of `size` bytes that holds no data blocks (ftruncate).
void WriteSparse(const std::string& path, uint64_t size);
// A file of `size` bytes with a fixed, position-dependent pattern.
void WritePattern(const std::string& path, uint64_t size);
void PutByte(const std::string& path, uint64_t offset, unsigned char value);
// Asks the system to drop the files below `dir` from its cache (written
// back first), so that a run finds them as after a cold start. Only a
// request: what stays cached reads the same.
void DropFromCache(const std::string& dir);
void SetModificationTime(const std::string& path, int64_t seconds,
                         long nanoseconds);
// Sets the time a compare run checks. Natively that is the modification
// time. Wine gives a host file's modification time (in 100 ns ticks) as
// its creation time, which the Windows tool compares, so the same call
// sets it there.
inline void SetComparedTime(const std::string& path, int64_t seconds,
                            long nanoseconds) {
  SetModificationTime(path, seconds, nanoseconds);
}
std::string ReadFile(const std::string& path);
// A text file the tool wrote (a log), with the target's line ends made
// "\n"; throws when a line end is not the target's.
std::string ReadToolText(const std::string& path);
bool Exists(const std::string& path);
void RemoveTree(const std::string& path);

struct Entry {
  std::string name;
  bool directory = false;        // a real directory, not a link to one
  bool linkedDirectory = false;  // a symbolic link to a directory
  bool file = false;             // a regular file, or a link to one
};
// The entries of `dir` in the file system's own order, "." and ".."
// included (where the file system lists them).
std::vector<Entry> ReaddirOrder(const std::string& dir);
// The entries of `dir` in the order the tool's enumeration meets them. On
// POSIX that is the file system's order. Wine lists a host folder with
// "." and ".." first (none at a drive's root) and the other names sorted
// without regard to case by their UTF-16 units, ties in byte order; the
// case folding here is ASCII's, enough for the names the cases use.
std::vector<Entry> EnumerationOrder(const std::string& dir);

// Points the symbolic link `link` at `target`, replacing what it was.
void PointLink(const std::string& link, const std::string& target);

}  // namespace e2e

#endif  // QUORV_TESTS_E2E_HARNESS_H_
