// A run ended by a signal while it waits for a read that does not come
// back (the project's FUSE file system holds it): what it found so far is
// in its log file or redirected output, whole lines only, followed by the
// line that says why it stopped, and it ends with 128 + the signal's
// number at once.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "expect.h"
#include "harness.h"
#include "mount_fixture.h"

namespace media {
namespace {

using e2e::Lines;

// The tool, started without waiting for it: `outputFile` receives its
// standard output. -1 when it could not be started.
pid_t StartTool(const std::vector<std::string>& args, const std::string& cwd,
                const std::string& outputFile) {
  std::vector<std::string> words = e2e::RunnerWords();
  words.push_back(e2e::ToolBinary());
  words.insert(words.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int none = open("/dev/null", O_RDONLY);
  if (out < 0 || none < 0 || chdir(cwd.c_str()) != 0) _exit(127);
  dup2(none, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  // No controlling terminal: the run neither prompts nor beeps.
  setsid();
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

// Waits up to `limit` for `pid` to end; false when it is still running.
bool EndsWithin(pid_t pid, std::chrono::milliseconds limit, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (waitpid(pid, status, WNOHANG) == pid) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool AppearsWithin(const std::string& path, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!e2e::Exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Ends the tool and lets the file system answer, whichever way the test
// ends, so that the mount can go.
class ToolProcess {
 public:
  ToolProcess(pid_t pid, std::vector<std::string> releases)
      : pid_(pid), releases_(std::move(releases)) {}
  ~ToolProcess() {
    // Released first: a process waiting on the file system ends only
    // once it answers.
    for (const std::string& release : releases_) e2e::WriteFile(release, "");
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;
  void Ended() { pid_ = -1; }

 private:
  pid_t pid_;
  std::vector<std::string> releases_;
};

struct InterruptCase {
  const char* label;
  int signal;
  const char* name;
  bool toLog;  // the lines go to a log file, else to redirected output
};

void PrintTo(const InterruptCase& c, std::ostream* out) { *out << c.label; }

class InterruptedRunTest : public testing::TestWithParam<InterruptCase> {
 protected:
  e2e::TempDir tmp_;
};

TEST_P(InterruptedRunTest, LinesSoFarThenTheReason) {
  const InterruptCase& c = GetParam();
  MountedImage disk;
  const std::string release = tmp_.Host("release");
  MEDIA_STEP(
      disk.MountFaultTree("option threads\n"
                          "file a.bin size=3000\n"
                          "file b.bin size=5000\n"
                          "file sub/c.bin size=100000 hang=" +
                          release + "\n"));
  const std::string output = tmp_.Host("out.txt");
  const std::string log = tmp_.Host("run.log");
  std::vector<std::string> args = {disk.mountPoint()};
  if (c.toLog) args.push_back("/log." + log);
  const pid_t pid = StartTool(args, tmp_.path(), output);
  ASSERT_GT(pid, 0);
  ToolProcess tool(pid, {release});
  ASSERT_TRUE(AppearsWithin(release + ".reading", std::chrono::seconds(20)))
      << "the run never reached sub/c.bin";
  ASSERT_EQ(kill(pid, c.signal), 0);
  int status = 0;
  const bool ended = EndsWithin(pid, std::chrono::milliseconds(1000), &status);
  if (ended) tool.Ended();
  ASSERT_TRUE(ended) << "still running a second after " << c.name;
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);

  const e2e::Target& target = e2e::Target::Get();
  const std::string root = target.Root(disk.mountPoint());
  Lines lines = e2e::Banner();
  lines.push_back(e2e::Exact(e2e::ModeHeader("Verify", root, "*.*")));
  e2e::Append(&lines,
              e2e::Echo(16, target.SectorSize(disk.mountPoint()), true));
  lines.push_back(e2e::Exact(e2e::DirLine(root)));
  lines.push_back(e2e::Exact(e2e::FileStart(3000, "a.bin") + "OK  "));
  lines.push_back(e2e::Exact(e2e::FileStart(5000, "b.bin") + "OK  "));
  lines.push_back(e2e::Exact(e2e::DirLine(root + "sub/")));
  // The line of the file whose read never came back has no end: it is
  // left out.
  lines.push_back(e2e::Exact(std::string(" *** Run interrupted by ") + c.name +
                             ": the rest was not checked ***"));
  const std::string written = e2e::ReadFile(c.toLog ? log : output);
  EXPECT_TRUE(e2e::LinesMatch(written, lines));
  if (c.toLog) {
    EXPECT_EQ(e2e::ReadFile(output), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptedRunTest,
    testing::Values(InterruptCase{"SigtermLog", SIGTERM, "SIGTERM", true},
                    InterruptCase{"SighupLog", SIGHUP, "SIGHUP", true},
                    InterruptCase{"SigintLog", SIGINT, "SIGINT", true},
                    InterruptCase{"SigquitLog", SIGQUIT, "SIGQUIT", true},
                    InterruptCase{"SigtermOutput", SIGTERM, "SIGTERM", false},
                    InterruptCase{"SigintOutput", SIGINT, "SIGINT", false}),
    [](const testing::TestParamInfo<InterruptCase>& info) {
      return std::string(info.param.label);
    });

// A file system whose reads never come back: the files of a folder that
// are opened ahead of their turn must not have reads started for them that
// nobody can stop, or the next run that opens such a file waits for them
// beyond the reach of any signal.
TEST(HungReadTest, ReadsAheadOfTheTurnDoNotHoldTheNextRun) {
  e2e::TempDir tmp;
  MountedImage disk;
  const std::string releaseFirst = tmp.Host("release-first");
  const std::string releaseNext = tmp.Host("release-next");
  MEDIA_STEP(disk.MountFaultTree(
      "option threads\n"
      "file dir/first.bin size=300000 hang=" +
      releaseFirst + "\n" +
      "file dir/next.bin size=300000 hang=" + releaseNext + "\n"));
  const std::string output = tmp.Host("out.txt");
  // The first run waits for first.bin's data, with next.bin opened ahead.
  const pid_t first = StartTool({disk.Path("dir")}, tmp.path(), output);
  ASSERT_GT(first, 0);
  ToolProcess firstRun(first, {releaseFirst, releaseNext});
  ASSERT_TRUE(
      AppearsWithin(releaseFirst + ".reading", std::chrono::seconds(20)))
      << "the first run never read first.bin";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(kill(first, SIGKILL), 0);
  int status = 0;
  ASSERT_TRUE(EndsWithin(first, std::chrono::seconds(5), &status));
  firstRun.Ended();

  // The next run checks next.bin alone: it opens it, its read waits, and
  // SIGTERM ends it.
  const pid_t next = StartTool({disk.Path("dir/next.bin")}, tmp.path(), output);
  ASSERT_GT(next, 0);
  ToolProcess nextRun(next, {releaseFirst, releaseNext});
  ASSERT_TRUE(
      AppearsWithin(releaseNext + ".reading", std::chrono::seconds(20)));
  // Time to reach the open, where a run held by the first one's reads
  // would wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(kill(next, SIGTERM), 0);
  const bool ended = EndsWithin(next, std::chrono::milliseconds(1000), &status);
  if (ended) nextRun.Ended();
  ASSERT_TRUE(ended) << "the next run is held by the first one's reads";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
}

}  // namespace
}  // namespace media
