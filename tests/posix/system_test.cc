// Disk geometry, the clock, the working directory, directory probes and
// the option-or-path choice of the POSIX platform layer.
#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "posix_fixture.h"
#include "quorv/platform/clock.h"
#include "quorv/platform/paths.h"
#include "quorv/platform/storage.h"
#include "quorv/platform/threads.h"

namespace {

// The logical block size of the block device holding `path` (or of its
// disk, for a partition), or 512 where there is no block device.
uint32_t expected_sector_size(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return 0;
  // Linux links this entry to the device's own directory. A partition has no queue directory
  // there, so the second candidate's ".." climbs from the link's target to the whole disk: for
  // 8:1, from the partition to its disk.
  const std::string device = "/sys/dev/block/" +
                             std::to_string(major(info.st_dev)) + ":" +
                             std::to_string(minor(info.st_dev));
  for (const std::string& file : {device + "/queue/logical_block_size",
                                  device + "/../queue/logical_block_size"}) {
    std::ifstream in(file);
    uint32_t size = 0;
    // An unreadable or zero value falls through to the next candidate.
    if (in >> size && size != 0) return size;
  }
  return 512;
}

TEST(SectorSizeTest, BlockDeviceOrFiveHundredTwelve) {
  ScratchTree tree;
  for (const std::string& root :
       {tree.path() + "/", std::string("/"), std::string("/dev/shm/")}) {
    // A system may lack /dev/shm; such a root is passed over and the others are still checked.
    if (!std::filesystem::is_directory(root)) continue;
    SCOPED_TRACE(root);
    uint32_t bytes = 0;
    ASSERT_TRUE(platform::query_bytes_per_sector("", root.c_str(), &bytes));
    EXPECT_EQ(bytes, expected_sector_size(root));
    EXPECT_GE(bytes, 512u);
    // Clearing the lowest set bit leaves zero for a power of two: 512 & 511 is 0, 768 & 767 is
    // 512. Zero would pass as well, but the check above rules it out.
    EXPECT_EQ(bytes & (bytes - 1), 0u) << "a power of two";
  }
}

TEST(SectorSizeTest, TmpfsHasNoBlockDevice) {
  if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP();
  struct stat info;
  ASSERT_EQ(stat("/dev/shm", &info), 0);
  // Linux gives major number 0 to file systems with no block device behind them. Any other major
  // means a real disk is mounted here, and 512 could not be expected.
  if (major(info.st_dev) != 0) GTEST_SKIP() << "/dev/shm is not tmpfs";
  uint32_t bytes = 0;
  ASSERT_TRUE(platform::query_bytes_per_sector("", "/dev/shm/", &bytes));
  EXPECT_EQ(bytes, 512u);
}

TEST(SectorSizeTest, MissingRootFailsAndLeavesTheValue) {
  // 777 is no power of two, so any size stored in spite of the failure would show.
  uint32_t bytes = 777;
  EXPECT_FALSE(platform::query_bytes_per_sector(
      "", "/nonexistent-quorv-root/below/", &bytes));
  EXPECT_EQ(bytes, 777u);
}

TEST(SectorSizeTest, RelativeRootIsTheWorkingDirectorysStorage) {
  ScratchTree tree;
  make_directory(tree / "rel");
  // Declared after the tree, so it is destroyed first and the process has left the directory
  // before that is removed.
  ScopedWorkingDirectory inside(tree.path());
  uint32_t bytes = 0;
  ASSERT_TRUE(platform::query_bytes_per_sector("", "rel/", &bytes));
  EXPECT_EQ(bytes, expected_sector_size(tree.path()));
}

TEST(SectorSizeTest, FailureNamesTheRoot) {
  EXPECT_STREQ(platform::sector_query_label("", "/srv/backup/"),
               "/srv/backup/");
}

TEST(ClockTest, TicksAreMillisecondsAndNeverGoBack) {
  uint32_t previous = platform::tick_count();
  for (int i = 0; i < 100000; ++i) {
    const uint32_t now = platform::tick_count();
    // The unsigned difference stays right when the counter wraps: from 4294967295 to 0 is a step
    // of 1. A step back by 1 gives 4294967295, far above the limit.
    EXPECT_LT(now - previous, 1u << 31);
    previous = now;
  }
  // A pause of 30 ms moves the count on by at least 30.
  const uint32_t before = platform::tick_count();
  platform::sleep_milliseconds(30);
  EXPECT_GE(platform::tick_count() - before, 30u);
}

TEST(DrivesTest, OneImplicitDriveAndSlashSeparator) {
  EXPECT_EQ(platform::separator(), '/');
  EXPECT_EQ(platform::drive_text(platform::current_drive()), "");
  EXPECT_EQ(platform::max_search_length(), static_cast<size_t>(PATH_MAX));
  // A backslash is an ordinary name character.
  const platform::PathParts parts = platform::split_path("C:\\a\\b.txt");
  EXPECT_FALSE(parts.hasDrive);
  EXPECT_FALSE(parts.hasDirectory);
  EXPECT_EQ(parts.name, "C:\\a\\b");
  EXPECT_EQ(parts.extension, ".txt");
  // The directory comes without a closing slash, and the join has to supply it.
  EXPECT_EQ(platform::join_path("", "/srv/x", "f", ".c"), "/srv/x/f.c");
  // Roots compare as the file system compares names.
  EXPECT_TRUE(platform::same_root("/srv/A/", "/srv/A/"));
  EXPECT_FALSE(platform::same_root("/srv/A/", "/srv/a/"));
}

TEST(CurrentDirectoryTest, WorkingDirectoryWithoutLeadingSlash) {
  ScratchTree tree;
  std::string directory = "unset";
  {
    ScopedWorkingDirectory inside(tree.path());
    ASSERT_TRUE(
        platform::current_directory(platform::current_drive(), &directory));
    // The expected text is the path less its first character, "tmp/..." for "/tmp/...".
    EXPECT_EQ(directory, tree.path().substr(1));
  }
  {
    ScopedWorkingDirectory root("/");
    ASSERT_TRUE(platform::current_directory(0, &directory));
    // The string still holds the tree's path from the call before, so this also shows that an
    // empty result overwrites it.
    EXPECT_EQ(directory, "");
  }
  // Longer than any small fixed area.
  std::string deep = tree.path();
  // Twelve levels of 61 characters add 732, while each name stays below the usual 255-character
  // limit for one component.
  for (int i = 0; i < 12; ++i) deep += "/" + std::string(60, 'd');
  make_directory(deep);
  ScopedWorkingDirectory inside(deep);
  ASSERT_TRUE(platform::current_directory(0, &directory));
  EXPECT_EQ(directory, deep.substr(1));
}

TEST(IsDirectoryTest, ExistingDirectoriesOnly) {
  ScratchTree tree;
  make_directory(tree / "dir");
  WriteFile(tree / "file", "x");
  // The targets are relative and resolve from the directory that holds the link, so they work
  // although the working directory has not been changed yet.
  ASSERT_EQ(symlink("dir", (tree / "link_dir").c_str()), 0);
  ASSERT_EQ(symlink("file", (tree / "link_file").c_str()), 0);
  // A plain open for reading would block on a FIFO that has no writer, so a probe that opened its
  // path that way would hang here.
  ASSERT_EQ(mkfifo((tree / "fifo").c_str(), 0644), 0);
  ScopedWorkingDirectory inside(tree.path());
  const struct {
    std::string path;
    bool isDirectory;
  } cases[] = {
      {"", true},  // the empty path is the working directory
      {".", true},          {"dir", true},          {"dir/", true},
      {tree / "dir", true}, {tree / "dir/", true},  {"/", true},
      {"link_dir", true},   {"file", false},        {"file/", false},
      {"link_file", false}, {"fifo", false},        {"missing", false},
      {"missing/", false},  {"dir/missing", false},
  };
  for (const auto& probe : cases) {
    EXPECT_EQ(platform::is_directory(probe.path), probe.isDirectory)
        << "[" << probe.path << "]";
  }
}

bool root_has(const std::string& name) {
  struct stat info;
  // lstat does not follow links, so a dangling link in the root also counts as present.
  return lstat(("/" + name).c_str(), &info) == 0;
}

TEST(AbsolutePathArgumentTest, ExistingFirstComponentMakesAPath) {
  ScratchTree tree;
  // Never created: /tmp exists, and that alone makes the argument a path.
  const std::string tmpChild = tree.path() + "/not-yet-there";
  EXPECT_TRUE(platform::argument_is_absolute_path("/"));
  EXPECT_TRUE(platform::argument_is_absolute_path("/tmp"));
  EXPECT_TRUE(platform::argument_is_absolute_path("/tmp/"));
  EXPECT_TRUE(platform::argument_is_absolute_path("/tmp/x"));
  EXPECT_TRUE(platform::argument_is_absolute_path(tmpChild.c_str()));
  EXPECT_TRUE(platform::argument_is_absolute_path("//tmp"));
  for (const char* option :
       {"/e", "/s", "/error", "/v2", "/log.run.txt", "/minsize", "/-s", "/do",
        "/buf", "/f", "/log", "/t"}) {
    // The expectation below holds only if the root has no entry of that name. Where it has one,
    // the test stops here and names it. The + 1 skips the slash.
    ASSERT_FALSE(root_has(option + 1)) << option << " exists in /";
    EXPECT_FALSE(platform::argument_is_absolute_path(option)) << option;
  }
  // Only the first component decides; what follows may not exist.
  ASSERT_FALSE(root_has("e"));
  EXPECT_FALSE(platform::argument_is_absolute_path("/e/tmp"));
  EXPECT_TRUE(platform::argument_is_absolute_path("/tmp/e"));
}

}  // namespace

namespace {

// Carries the result from the started thread to the test, which polls it without a lock, hence the
// atomic. State 2 keeps an open signal apart from a thread that never reported.
struct ThreadReport {
  std::atomic<int> state{0};  // 0 waiting, 1 all blocked, 2 some open
};

void report_signal_mask(void* context) {
  sigset_t mask;
  // With a null set the call changes nothing and only reads the mask, whatever the first argument
  // says.
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  const bool blocked =
      sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTSTP) == 1 &&
      sigismember(&mask, SIGCONT) == 1 && sigismember(&mask, SIGTERM) == 1;
  static_cast<ThreadReport*>(context)->state = blocked ? 1 : 2;
}

}  // namespace

// Ctrl-Z and Ctrl-C must reach the thread that keeps the terminal, not a
// reader; the caller's own mask is left as it was.
TEST(ThreadTest, StartedThreadsBlockEverySignal) {
  sigset_t before;
  sigset_t after;
  pthread_sigmask(SIG_BLOCK, nullptr, &before);
  ThreadReport report;
  ASSERT_TRUE(platform::start_detached_thread(report_signal_mask, &report));
  // A detached thread cannot be joined, so the test polls, for 5000 sleeps of 1 ms or about five
  // seconds at least.
  for (int i = 0; i < 5000 && report.state == 0; ++i) usleep(1000);
  EXPECT_EQ(report.state, 1);
  pthread_sigmask(SIG_BLOCK, nullptr, &after);
  EXPECT_EQ(sigismember(&after, SIGINT), sigismember(&before, SIGINT));
  EXPECT_EQ(sigismember(&after, SIGTSTP), sigismember(&before, SIGTSTP));
}

// A thread that shares its one processor with a busy one waits for it
// while it could run, and that wait is counted.
TEST(ThreadTest, WaitForAProcessorCountsWhenAnotherTakesIt) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  // Takes the first processor this thread may already use, since processor 0 can lie outside the
  // mask: with 2 and 3 allowed, it picks 2.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &before)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  // Affinity is per thread: the busy thread started after this inherits it.
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  std::atomic<bool> stop{false};
  std::thread busy([&stop] {
    // Never sleeps, so it is ready to run the whole time and competes for the one processor.
    while (!stop.load()) {
    }
  });
  const uint64_t spinFrom = platform::thread_processor_wait();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // This thread must spin too: while asleep it would not be ready to run and so would not be
  // waiting for the processor. The loop ends at the first increase or after two seconds.
  while (platform::thread_processor_wait() == spinFrom &&
         std::chrono::steady_clock::now() < until) {
  }
  const uint64_t afterSpinning = platform::thread_processor_wait();
  stop.store(true);
  // Joined before the next assertion, because an early return with a joinable std::thread would
  // terminate the process.
  busy.join();
  // Gives the thread its full mask back, so that later tests in this process are not held to one
  // processor.
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_GT(afterSpinning, spinFrom);
}
