// The status line on a terminal: files and bytes done of the totals, the
// rate and the time left on the last row while the run goes on, gone
// before the summary, with the scrolling lines byte for byte those of a
// run with /-p; never in redirected output or a log file. The tool runs on
// a pseudo-terminal of its own, as its controlling terminal, and one file
// is read slowly so that the run lasts long enough to be watched.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "e2e_fixture.h"

namespace e2e {
namespace {

constexpr int kRows = 24;
constexpr int kColumns = 80;

// One status segment: the cursor saved, the row drawn or given back, the
// cursor restored. The tool's own lines never hold an escape character
// (names on a terminal show controls as "?").
struct Segments {
  std::string lines;               // the output without them
  std::vector<std::string> drawn;  // the status texts, in order
  std::vector<size_t> drawnAt;     // where each came, in `lines`
  std::vector<size_t> clearedAt;   // blanked rows (the prompt), in `lines`
  size_t givenBackAt = std::string::npos;  // the row given back, in `lines`
  bool malformed = false;
};

Segments Split(const std::string& raw, int rows) {
  Segments out;
  const std::string row = "\x1b[" + std::to_string(rows) + ";1H";
  size_t i = 0;
  while (i < raw.size()) {
    if (raw.compare(i, 4, "\033D\033M") == 0) {  // room for the row
      i += 4;
      continue;
    }
    if (raw.compare(i, 2, "\0337") != 0) {
      if (raw[i] == '\x1b') out.malformed = true;
      // The terminal writes each line end as "\r\n".
      if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) {
        out.lines += raw[i];
      }
      ++i;
      continue;
    }
    const size_t end = raw.find("\0338", i);
    if (end == std::string::npos) {
      out.malformed = true;
      break;
    }
    const std::string body = raw.substr(i + 2, end - i - 2);
    i = end + 2;
    if (body.rfind("\x1b[1;", 0) == 0) continue;  // the region reserved
    if (body.rfind(row, 0) != 0) {
      out.malformed = true;
      continue;
    }
    const std::string rest = body.substr(row.size());
    if (rest == "\x1b[2K\x1b[r") {
      out.givenBackAt = out.lines.size();
    } else if (rest == "\x1b[K") {
      out.clearedAt.push_back(out.lines.size());
    } else if (rest.size() > 3 &&
               rest.compare(rest.size() - 3, 3, "\x1b[K") == 0) {
      out.drawn.push_back(rest.substr(0, rest.size() - 3));
      out.drawnAt.push_back(out.lines.size());
    } else {
      out.malformed = true;
    }
  }
  return out;
}

// Times and rates differ from run to run.
std::string WithoutTimes(const std::string& text) {
  static const std::regex kTimeLine(
      " [0-9.]+ seconds \\([ 0-9,]+ bytes/sec\\)"
      "  clock = [0-9.]+ secs");
  return std::regex_replace(text, kTimeLine,
                            " T seconds (R bytes/sec)  clock = T secs");
}

class StatusLineTest : public E2eTest {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_FAULTS();
    WritePattern(Host("fix/a.bin"), 3000);
    WritePattern(Host("fix/sub/b.bin"), 5000);
    // 40 reads of 8 KiB at 40 ms each: too long a file to be asked for in
    // one request.
    WritePattern(Host("fix/sub/slow.bin"), 40 * Transfer());
    total_ = 3000 + 5000 + 40 * Transfer();
  }

  ~StatusLineTest() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  // Reads of fix/sub/slow.bin are slowed, so that the run lasts a while.
  static std::vector<EnvVar> SlowReads() {
    return FaultEnv("/slow.bin", "slow", 40, 0);
  }

  // Starts the tool (behind the runner, if any) on a terminal of its own,
  // with `env` added; `outputFile`: its standard output goes there instead.
  void Start(const std::vector<std::string>& args,
             const std::string& outputFile = "",
             std::vector<EnvVar> env = SlowReads()) {
    std::vector<std::string> words = RunnerWords();
    words.push_back(ToolBinary());
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    env.push_back({"TERM", "xterm"});
    winsize size{};
    size.ws_row = kRows;
    size.ws_col = kColumns;
    int slave = -1;
    ASSERT_EQ(openpty(&master_, &slave, nullptr, nullptr, &size), 0);
    const std::string cwd = tmp_.path();
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      close(master_);
      if (login_tty(slave) != 0 || chdir(cwd.c_str()) != 0) _exit(126);
      for (const EnvVar& var : env) {
        setenv(var.first.c_str(), var.second.c_str(), 1);
      }
      if (!outputFile.empty()) {
        const int fd =
            open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) != STDOUT_FILENO) _exit(126);
      }
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(slave);
  }

  // Reads the terminal until `done` holds or the tool ends.
  bool ReadUntil(const std::function<bool(const std::string&)>& done) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!done(output_)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!ReadSome(100) && Ended()) return done(output_);
    }
    return true;
  }

  // Waits for the end; the exit status.
  int Finish() {
    int status = 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) kill(pid_, SIGKILL);
      ReadSome(50);
    }
    pid_ = -1;
    while (ReadSome(0)) {
    }
    close(master_);
    master_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The whole output of a run of `args` on its terminal.
  std::string RunWatched(const std::vector<std::string>& args,
                         const std::string& outputFile = "",
                         std::vector<EnvVar> env = SlowReads()) {
    output_.clear();
    Start(args, outputFile, std::move(env));
    EXPECT_EQ(Finish(), 0);
    return output_;
  }

  void Type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()),
              static_cast<ssize_t>(keys.size()));
  }

  void Resize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    // The terminal tells the job in its foreground with SIGWINCH.
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
  }

  std::string FinalText() const {
    const std::string bytes = ByteText(total_);
    return "Files 3 of 3  Bytes " + bytes + " of " + bytes;
  }

  static std::string ByteText(uint64_t bytes) {
    char text[32];
    snprintf(text, sizeof text, "%.0f kB", static_cast<double>(bytes) / 1000);
    return text;
  }

  std::string output_;
  uint64_t total_ = 0;

 private:
  bool ReadSome(int timeoutMs) {
    pollfd request{master_, POLLIN, 0};
    if (poll(&request, 1, timeoutMs) <= 0) return false;
    char chunk[4096];
    const ssize_t count = read(master_, chunk, sizeof chunk);
    if (count <= 0) return false;
    output_.append(chunk, static_cast<size_t>(count));
    return true;
  }

  bool Ended() const {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid_), &info,
                  WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid != 0;
  }

  int master_ = -1;
  pid_t pid_ = -1;
};

TEST_F(StatusLineTest, ShownWhileRunningGoneBeforeTheSummaryLinesUnchanged) {
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{Arg("fix")},
        std::vector<std::string>{Arg("fix"), Arg("fix"), "/-t"},
        std::vector<std::string>{Arg("fix"), "/v3"}}) {
    SCOPED_TRACE(mode.size() > 1 ? mode[1] : "verify");
    const Segments watched = Split(RunWatched(mode), kRows);
    std::vector<std::string> off = mode;
    off.push_back("/-p");
    const std::string plain = RunWatched(off);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos) << "/-p shows no line";
    EXPECT_FALSE(watched.malformed);
    ASSERT_FALSE(watched.drawn.empty()) << watched.lines;
    // The counts reach the totals, the last figures shown before it goes.
    EXPECT_EQ(watched.drawn.back().rfind(FinalText(), 0), 0u)
        << watched.drawn.back();
    for (const std::string& text : watched.drawn) {
      EXPECT_LT(text.size(), static_cast<size_t>(kColumns)) << text;
      EXPECT_EQ(text.rfind("Files ", 0), 0u) << text;
    }
    // Gone before the summary, which comes after every line of the walk.
    const size_t summary =
        watched.lines.find(mode.size() == 3 ? "Compared " : "Verified ");
    ASSERT_NE(summary, std::string::npos) << watched.lines;
    EXPECT_LE(watched.givenBackAt, summary);
    EXPECT_LE(watched.drawnAt.back(), watched.givenBackAt);
    std::string plainLines;
    for (size_t i = 0; i < plain.size(); ++i) {
      if (!(plain[i] == '\r' && i + 1 < plain.size() && plain[i + 1] == '\n')) {
        plainLines += plain[i];
      }
    }
    EXPECT_EQ(WithoutTimes(watched.lines), WithoutTimes(plainLines));
  }
}

// Output to a file and the log file get the lines as with /-p, never the
// status line, also while the terminal shows it.
TEST_F(StatusLineTest, NeverInRedirectedOutputOrTheLog) {
  const std::string redirected = Host("out.txt");
  const std::string terminal = RunWatched({Arg("fix")}, redirected);
  EXPECT_EQ(terminal.find('\x1b'), std::string::npos);
  const std::string withLine = ReadFile(redirected);
  RunWatched({Arg("fix"), "/-p"}, redirected);
  EXPECT_EQ(withLine.find('\x1b'), std::string::npos);
  EXPECT_EQ(WithoutTimes(withLine), WithoutTimes(ReadFile(redirected)));

  const Segments logged =
      Split(RunWatched({Arg("fix"), "/log.run.log"}), kRows);
  EXPECT_FALSE(logged.drawn.empty()) << "the terminal still shows it";
  const std::string log = ReadFile(Host("run.log"));
  RunWatched({Arg("fix"), "/log.run.log", "/-p"});
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  EXPECT_EQ(WithoutTimes(log), WithoutTimes(ReadFile(Host("run.log"))));
}

// The prompt comes on its own line with the row blank, and the status line
// returns after the answer.
TEST_F(StatusLineTest, PromptOnItsOwnLineLineReturnsAfter) {
  Start({Arg("fix")});
  ASSERT_TRUE(ReadUntil([](const std::string& out) {
    return out.find("\x1b[" + std::to_string(kRows) + ";1HFiles") !=
           std::string::npos;
  }));
  Type("k");
  ASSERT_TRUE(ReadUntil([](const std::string& out) {
    return out.find("(y/n)?:") != std::string::npos;
  }));
  Type("n");
  EXPECT_EQ(Finish(), 0);
  const Segments run = Split(output_, kRows);
  EXPECT_FALSE(run.malformed);
  const size_t prompt = run.lines.find("\nDo you want to cancel (y/n)?:n\n");
  ASSERT_NE(prompt, std::string::npos) << run.lines;
  ASSERT_FALSE(run.clearedAt.empty());
  EXPECT_LE(run.clearedAt.front(), prompt);
  size_t after = 0;
  for (size_t at : run.drawnAt) after += at > prompt ? 1 : 0;
  EXPECT_GE(after, 1u) << "drawn again after the answer";
}

// Until the counting walk is done the totals end in "+", the line says
// so, and no time left is shown. Here the count is held up at one file's
// details, which only it looks at (a compare opens the files by name),
// while the check goes on.
TEST_F(StatusLineTest, StillCountingShowsTheTotalsSoFar) {
  WritePattern(Host("cnt/slow.bin"), 40 * Transfer());
  WritePattern(Host("cnt/sub/b.bin"), 5000);
  WritePattern(Host("cnt2/slow.bin"), 40 * Transfer());
  WritePattern(Host("cnt2/sub/b.bin"), 5000);
  std::vector<EnvVar> env = FaultEnv("/cnt/slow.bin", "slow", 38, 0);
  env.push_back({"QUORV_FAULT_STAT_MS", "20000"});
  Start({Arg("cnt"), Arg("cnt2"), "/-t"}, "", std::move(env));
  EXPECT_EQ(Finish(), 0);
  const Segments run = Split(output_, kRows);
  EXPECT_FALSE(run.malformed);
  ASSERT_FALSE(run.drawn.empty()) << run.lines;
  static const std::regex kCounting(
      "Files [0-9]+ of [0-9,]+\\+  Bytes [0-9.]+ k?B of [0-9.]+ k?B\\+"
      "(  [0-9.]+ [kMG]?B/s)?  counting");
  for (const std::string& text : run.drawn) {
    EXPECT_TRUE(std::regex_match(text, kCounting)) << text;
  }
  EXPECT_NE(run.lines.find("Compared "), std::string::npos) << run.lines;
}

// A stop (Ctrl-Z) gives the row back before the run stops, so that the
// shell's prompt finds the whole screen its own; the row is reserved and
// drawn again after it. (Alone on its terminal the tool is a job that no
// shell controls, so the system does not hold it stopped.)
TEST_F(StatusLineTest, StopGivesTheRowBackAndItReturns) {
  Start({Arg("fix")});
  const std::string drawn = "\x1b[" + std::to_string(kRows) + ";1HFiles";
  ASSERT_TRUE(ReadUntil([&](const std::string& out) {
    return out.find(drawn) != std::string::npos;
  }));
  const size_t before = output_.size();
  Type("\x1a");
  const std::string givenBack =
      "\x1b[" + std::to_string(kRows) + ";1H\x1b[2K\x1b[r";
  ASSERT_TRUE(ReadUntil([&](const std::string& out) {
    return out.find(givenBack, before) != std::string::npos;
  }));
  const size_t stopped = output_.find(givenBack, before);
  EXPECT_EQ(Finish(), 0);
  // Room made below the cursor, which is saved, then the region set.
  const std::string reserve =
      "\033D\033M\0337\033[1;" + std::to_string(kRows - 1) + "r";
  const size_t again = output_.find(reserve, stopped);
  ASSERT_NE(again, std::string::npos);
  EXPECT_NE(output_.find(drawn, again), std::string::npos);
  EXPECT_FALSE(Split(output_, kRows).malformed);
}

// After a resize the row moves to the new last row; the old one is given
// back first.
TEST_F(StatusLineTest, ResizeMovesTheRowToTheNewBottom) {
  Start({Arg("fix")});
  ASSERT_TRUE(ReadUntil([](const std::string& out) {
    return out.find("\x1b[" + std::to_string(kRows) + ";1HFiles") !=
           std::string::npos;
  }));
  const size_t before = output_.size();
  Resize(kRows + 6, kColumns + 20);
  EXPECT_EQ(Finish(), 0);
  const std::string later = output_.substr(before);
  const size_t givenBack =
      later.find("\x1b[" + std::to_string(kRows) + ";1H\x1b[2K\x1b[r");
  const size_t reserved =
      later.find("\x1b[1;" + std::to_string(kRows + 5) + "r");
  ASSERT_NE(givenBack, std::string::npos);
  ASSERT_NE(reserved, std::string::npos);
  EXPECT_LT(givenBack, reserved);
  const Segments run = Split(later, kRows + 6);
  EXPECT_FALSE(run.drawn.empty());
  EXPECT_EQ(run.drawn.back().rfind(FinalText(), 0), 0u);
}

// The Windows tool under Wine, on a terminal that Wine makes its console:
// the console shows the line while a large file is read, and output
// redirected to a file gets none of it.
class StatusLineConsoleTest : public StatusLineTest {
 protected:
  void SetUp() override {
    if (!target_.windows()) GTEST_SKIP() << "the Windows tool's console";
    WriteSparse(Host("big/big.bin"), uint64_t{2} << 30);
  }
};

TEST_F(StatusLineConsoleTest, ConsoleShowsItRedirectedOutputDoesNot) {
  const std::string shown = RunWatched({Arg("big")}, "", {});
  EXPECT_NE(shown.find("Files 0 of 1  Bytes "), std::string::npos) << shown;
  const std::string redirected = Host("out.txt");
  const std::string screen = RunWatched({Arg("big")}, redirected, {});
  EXPECT_EQ(screen.find("Files "), std::string::npos) << screen;
  const std::string file = ReadFile(redirected);
  EXPECT_EQ(file.find("Files "), std::string::npos) << file;
  EXPECT_NE(file.find("All files are ok"), std::string::npos) << file;
}

}  // namespace
}  // namespace e2e
