// How many threads a run starts: reader threads follow the processors the
// run may use, and on one processor there is none.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"

namespace e2e {
namespace {

// The processors this test may run on.
std::vector<int> OwnProcessors() {
  std::vector<int> processors;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return processors;
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &set)) processors.push_back(i);
  }
  return processors;
}

// The process id written into `marker`, 0 until it is there whole.
pid_t MarkedProcess(const std::string& marker) {
  if (!Exists(marker)) return 0;
  const std::string text = ReadFile(marker);
  if (text.empty() || text.back() != '\n') return 0;
  return static_cast<pid_t>(std::atol(text.c_str()));
}

// The entries of /proc/PID/`what`: its threads ("task"), its descriptors
// ("fd").
size_t ProcessEntries(pid_t pid, const char* what) {
  size_t count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator
           it("/proc/" + std::to_string(pid) + "/" + what, error),
       end;
       !error && it != end; it.increment(error)) {
    ++count;
  }
  return count;
}

// A run held in a read by the fault library (op "hold", `marker` as its
// target), and the entries of /proc/PID/`what` counted while it is held.
struct HeldRun {
  pid_t pid = 0;  // 0: the held read was never reached
  size_t entries = 0;
  RunResult result;
};
HeldRun RunHeld(const std::vector<std::string>& words,
                const RunRequest& request, const std::string& marker,
                const char* what) {
  HeldRun held;
  std::atomic<bool> ended{false};
  std::thread run([&] {
    held.result = RunProgram(words, request);
    ended = true;
  });
  for (int i = 0; i < 6000 && held.pid == 0 && !ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    held.pid = MarkedProcess(marker);
  }
  if (held.pid != 0) held.entries = ProcessEntries(held.pid, what);
  RemoveTree(marker);
  run.join();
  return held;
}

// A control group of its own with a CPU quota, for one run: version 2
// (cpu.max) where the cpu controller is there, else version 1
// (cpu.cfs_quota_us). Removed again when done.
class QuotaGroup {
 public:
  // False, with the reason, where no such group can be made here.
  bool Make(unsigned processors, std::string* why) {
    const std::string name = "quorv-test-" + std::to_string(getpid());
    const std::string unified = "/sys/fs/cgroup";
    if (Exists(unified + "/cgroup.controllers") &&
        ReadFile(unified + "/cgroup.subtree_control").find("cpu") !=
            std::string::npos) {
      return MakeAt(unified + "/" + name, "cpu.max",
                    std::to_string(processors * 100000) + " 100000", why);
    }
    if (Exists("/sys/fs/cgroup/cpu/cpu.cfs_quota_us")) {
      return MakeAt("/sys/fs/cgroup/cpu/" + name, "cpu.cfs_quota_us",
                    std::to_string(processors * 100000), why) &&
             Write(path_ + "/cpu.cfs_period_us", "100000", why);
    }
    *why = "no cgroup cpu controller is mounted";
    return false;
  }
  ~QuotaGroup() {
    if (!path_.empty()) rmdir(path_.c_str());
  }
  // Where a process writes its id to join.
  std::string Procs() const { return path_ + "/cgroup.procs"; }

 private:
  bool MakeAt(const std::string& path, const std::string& file,
              const std::string& value, std::string* why) {
    if (mkdir(path.c_str(), 0755) != 0) {
      *why = "cannot make the control group " + path;
      return false;
    }
    path_ = path;
    return Write(path + "/" + file, value, why);
  }
  static bool Write(const std::string& path, const std::string& value,
                    std::string* why) {
    FILE* file = std::fopen(path.c_str(), "w");
    const bool written = file != nullptr &&
                         std::fputs(value.c_str(), file) >= 0 &&
                         std::fclose(file) == 0;
    if (!written) *why = "cannot write " + path;
    return written;
  }
  std::string path_;
};

struct ThreadsCase {
  size_t processors;  // the run may use this many of ours
  unsigned quota;     // processors its control group grants; 0: no group
  size_t threads;     // and has this many threads mid-read
};

class ReaderThreadsTest : public E2eTest,
                          public testing::WithParamInterface<ThreadsCase> {};

// An uncached verify hands its stretches to reader threads; one read in
// the middle of the file is held, and the run's threads counted then.
TEST_P(ReaderThreadsTest, FollowTheProcessorsTheRunMayUse) {
  if (RunnerIsUsed() || !target_.CanInjectFaults()) {
    GTEST_SKIP() << "the run's threads are counted natively, with the fault "
                    "library preloaded";
  }
  const ThreadsCase& c = GetParam();
  const std::vector<int> own = OwnProcessors();
  if (own.size() < c.processors) {
    GTEST_SKIP() << "this test may run on " << own.size()
                 << " processors, the case needs " << c.processors;
  }
  QuotaGroup group;
  std::string why;
  if (c.quota != 0 && !group.Make(c.quota, &why)) GTEST_SKIP() << why;
  std::string list;
  for (size_t i = 0; i < c.processors; ++i) {
    if (i != 0) list += ',';
    list += std::to_string(own[i]);
  }
  const uint64_t size = 16 * 1024 * 1024;
  WritePattern(Host("fix/big.bin"), size);
  const std::string marker = Host("held");
  std::vector<EnvVar> env = FaultEnv("/big.bin", "hold", size / 2, 0);
  env.push_back({"QUORV_FAULT_TARGET", marker});

  RunRequest request;
  request.args = {"-c", list, ToolBinary(), Arg("fix"), "/-c"};
  std::vector<std::string> words = {"taskset"};
  if (c.quota != 0) {
    // The run joins the group before the tool starts.
    words = {"sh", "-c", "echo $$ > \"$0\" && exec taskset \"$@\"",
             group.Procs()};
  }
  request.cwd = tmp_.path();
  request.env = env;
  const HeldRun held = RunHeld(words, request, marker, "task");
  const RunResult& result = held.result;

  ASSERT_NE(held.pid, 0) << "the held read was never reached: " << result.err;
  // One more thread waits for the signals that end a run; under
  // ThreadSanitizer its own background thread runs beside them.
#if defined(__SANITIZE_THREAD__)
  constexpr size_t kSanitizerThreads = 1;
#else
  constexpr size_t kSanitizerThreads = 0;
#endif
  EXPECT_EQ(held.entries, c.threads + 1 + kSanitizerThreads);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
}

INSTANTIATE_TEST_SUITE_P(Processors, ReaderThreadsTest,
                         testing::Values(ThreadsCase{1, 0, 1},
                                         ThreadsCase{2, 0, 2},
                                         ThreadsCase{3, 0, 3},
                                         // A quota below the affinity mask
                                         // binds, whatever the mask.
                                         ThreadsCase{3, 1, 1},
                                         ThreadsCase{3, 2, 2}));

// Small cached files go to the readers, which leave them open for their
// turns and close them later: the descriptors a run holds stay a handful
// however many files it has checked. The run is held in a file read after
// a folder of small files, and its descriptors counted then.
TEST_F(E2eTest, FilesHandedToReadersAreClosed) {
  if (RunnerIsUsed() || !target_.CanInjectFaults()) {
    GTEST_SKIP() << "the run's descriptors are counted natively, with the "
                    "fault library preloaded";
  }
  if (OwnProcessors().size() < 2) {
    GTEST_SKIP() << "one processor: a run has no reader threads";
  }
  constexpr unsigned kFiles = 300;
  for (unsigned i = 0; i < kFiles; ++i) {
    WritePattern(Host(Fmt("fix/f%03u.bin", i)), 3000);
  }
  const uint64_t size = 4 * 1024 * 1024;
  WritePattern(Host("fix/z/big.bin"), size);
  const std::string marker = Host("held");
  RunRequest request;
  request.args = {Arg("fix"), "/v3"};
  request.cwd = tmp_.path();
  request.env = FaultEnv("/big.bin", "hold", size / 2, 0);
  request.env.push_back({"QUORV_FAULT_TARGET", marker});
  const HeldRun held = RunHeld({ToolBinary()}, request, marker, "fd");
  const RunResult& result = held.result;

  ASSERT_NE(held.pid, 0) << "the held read was never reached: " << result.err;
  EXPECT_TRUE(result.exited);
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  // The walk met the subfolder before the folder's files only where the
  // folder lists it first.
  const size_t subfolder = result.out.find("/z/");
  if (subfolder < result.out.find(Fmt("f%03u.bin", kFiles - 1))) {
    GTEST_SKIP() << "the folder listed its subfolder before its files";
  }
  // The standard streams, the listings, the files opened ahead, those
  // left to close, and the held one: far fewer than the files checked.
  EXPECT_LT(held.entries, 100u);
}

}  // namespace
}  // namespace e2e
