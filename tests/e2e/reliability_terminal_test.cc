// The terminal the tool takes its keys from: a key brings the cancel
// prompt and the answer decides, and the terminal's settings are what they
// were before on every way out, by a signal too. The tool runs on a
// pseudo-terminal of its own, as its controlling terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_fixture.h"

extern char** environ;

namespace e2e {
namespace {

constexpr const char* kPrompt = "\nDo you want to cancel (y/n)?:";

testing::AssertionResult SameSettings(const termios& before,
                                      const termios& after) {
  if (before.c_iflag == after.c_iflag && before.c_oflag == after.c_oflag &&
      before.c_cflag == after.c_cflag && before.c_lflag == after.c_lflag &&
      std::memcmp(before.c_cc, after.c_cc, sizeof before.c_cc) == 0) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << Fmt("terminal settings changed: lflag %#x -> %#x, iflag %#x -> "
                "%#x, VMIN %d -> %d",
                before.c_lflag, after.c_lflag, before.c_iflag, after.c_iflag,
                before.c_cc[VMIN], after.c_cc[VMIN]);
}

class TerminalTest : public E2eTest {
 protected:
  void SetUp() override {
    if (target_.windows() || RunnerIsUsed()) {
      GTEST_SKIP() << "a native tool on a POSIX pseudo-terminal";
    }
    WritePattern(Host("fix/a.bin"), 3000);
    WritePattern(Host("fix/sub/b.bin"), 5000);
  }

  ~TerminalTest() override { TearDownSession(); }

  // Ends the last tool run if need be and closes its terminal, so that
  // another can start.
  void TearDownSession() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    master_ = slave_ = -1;
    output_.clear();
  }

  pid_t Pid() const { return pid_; }

  // Starts the tool with `typed` already waiting on its terminal. This side
  // keeps the terminal open too, so that its settings outlive the tool.
  void Start(const std::vector<std::string>& args, const std::string& typed) {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    if (!typed.empty()) {
      ASSERT_EQ(write(master_, typed.data(), typed.size()),
                static_cast<ssize_t>(typed.size()));
      // The terminal echoes what is typed before the tool takes the keys.
      ASSERT_TRUE(ReadUntil(typed));
      output_.clear();
    }
    std::vector<std::string> words = {ToolBinary()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string cwd = tmp_.path();
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      close(master_);
      if (login_tty(slave_) != 0 || chdir(cwd.c_str()) != 0) _exit(126);
      execve(argv[0], argv.data(), environ);
      _exit(127);
    }
  }

  // Reads the terminal until `text` has come; false when the tool ended or
  // the guard against a hung tool ran out first.
  bool ReadUntil(const std::string& text) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (Normalized().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!ReadSome(1000) && Ended()) {
        while (ReadSome(0)) {
        }
        return Normalized().find(text) != std::string::npos;
      }
    }
    return true;
  }

  void Type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()),
              static_cast<ssize_t>(keys.size()));
  }

  // Waits for the end of the tool and takes the rest of its output: the
  // lines with "\n" line ends and without the bells, which are counted.
  RunResult Finish(int* bells) {
    RunResult result;
    int status = 0;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      // Not a limit on the tool's work: a guard against a hung tool.
      if (std::chrono::steady_clock::now() > deadline) kill(pid_, SIGKILL);
      ReadSome(100);
    }
    pid_ = -1;
    while (ReadSome(0)) {
    }
    result.exited = WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    result.out = Normalized();
    *bells = static_cast<int>(
        std::count(result.out.begin(), result.out.end(), '\a'));
    result.out.erase(std::remove(result.out.begin(), result.out.end(), '\a'),
                     result.out.end());
    return result;
  }

  termios After() const {
    termios after{};
    EXPECT_EQ(tcgetattr(slave_, &after), 0);
    return after;
  }

  // The lines of a verify run of fix/ with the prompt answered by `answer`
  // before the first entry of the top directory.
  Lines PromptedRun(char answer, bool stopped) const {
    Lines lines = Banner();
    lines.push_back(Exact(ModeHeader("Verify", Root("fix"), "*.*")));
    Append(&lines, Echo(16, sector_, true));
    lines.push_back(Exact(DirLine(Root("fix"))));
    lines.push_back(Exact(""));
    lines.push_back(Exact(Fmt("Do you want to cancel (y/n)?:%c", answer)));
    Counts counts{1, 0, 0, 0};
    if (!stopped) {
      WalkModel model;
      model.pass = [&](const std::string& hostDir, const std::string&,
                       Lines* out, bool*) {
        for (const std::string& name : FilesInOrder(hostDir)) {
          const uint64_t size =
              std::filesystem::file_size(hostDir + "/" + name);
          ++counts.files;
          counts.bytes += RoundUp(size, sector_);
          out->push_back(Exact(FileStart(size, name) +
                               Progress(size, Transfer()) + "OK  "));
        }
      };
      Lines walk;
      WalkCounts walkCounts;
      bool stop = false;
      ModelWalk(model, Host("fix"), Root("fix"), &walk, &walkCounts, &stop);
      counts.directories = walkCounts.directories;
      counts.dots = walkCounts.dots;
      lines.insert(lines.end(), walk.begin() + 1, walk.end());
    }
    Append(&lines,
           VerifyTail(Root("fix"), counts, {counts.files ? kAllOk : kNoFiles}));
    return lines;
  }

  termios before_{};

 private:
  // Whether the tool has ended, without collecting its status.
  bool Ended() const {
    if (pid_ <= 0) return false;
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid_), &info,
                  WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid != 0;
  }

  bool ReadSome(int timeoutMs) {
    pollfd request{master_, POLLIN, 0};
    if (poll(&request, 1, timeoutMs) <= 0) return false;
    char chunk[4096];
    const ssize_t count = read(master_, chunk, sizeof chunk);
    if (count <= 0) return false;
    output_.append(chunk, static_cast<size_t>(count));
    return true;
  }

  // The terminal writes each line end as "\r\n".
  std::string Normalized() const {
    std::string text;
    for (size_t i = 0; i < output_.size(); ++i) {
      if (output_[i] == '\r' && i + 1 < output_.size() &&
          output_[i + 1] == '\n') {
        continue;
      }
      text += output_[i];
    }
    return text;
  }

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  std::string output_;
};

// Several keys typed at once bring one prompt; "y" ends the walk before
// its next entry and the summary is still printed, "n" lets the run go on.
TEST_F(TerminalTest, AnswerAtThePromptDecides) {
  for (const char answer : {'y', 'n'}) {
    SCOPED_TRACE(answer);
    ASSERT_NO_FATAL_FAILURE(Start({Arg("fix")}, "abc"));
    ASSERT_TRUE(ReadUntil(kPrompt));
    Type(std::string(1, answer));
    int bells = 0;
    const RunResult result = Finish(&bells);
    EXPECT_TRUE(Completed(result, PromptedRun(answer, answer == 'y')));
    EXPECT_EQ(bells, answer == 'y' ? 2 : 1);  // no files, or all ok
    EXPECT_TRUE(SameSettings(before_, After()));
    TearDownSession();
  }
}

struct SignalCase {
  const char* label;
  int signal;
  const char* key;  // typed to make it; empty: sent with kill
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.label; }

class TerminalSignalTest : public TerminalTest,
                           public testing::WithParamInterface<SignalCase> {};

// Killed while it waits for the answer, with the terminal in its key mode.
TEST_P(TerminalSignalTest, SettingsComeBackWhenASignalEndsTheRun) {
  const SignalCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start({Arg("fix")}, "k"));
  ASSERT_TRUE(ReadUntil(kPrompt));
  ASSERT_FALSE(SameSettings(before_, After())) << "the keys are taken raw";
  if (*c.key != '\0') {
    Type(c.key);
  } else {
    ASSERT_EQ(kill(Pid(), c.signal), 0);
  }
  int bells = 0;
  const RunResult result = Finish(&bells);
  EXPECT_FALSE(result.exited);
  EXPECT_EQ(result.status, c.signal);
  EXPECT_TRUE(SameSettings(before_, After()));
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalSignalTest,
                         testing::Values(SignalCase{"InterruptKey", SIGINT,
                                                    "\x03"},
                                         SignalCase{"Sigint", SIGINT, ""},
                                         SignalCase{"Sigterm", SIGTERM, ""},
                                         SignalCase{"Sighup", SIGHUP, ""}),
                         [](const testing::TestParamInfo<SignalCase>& info) {
                           return std::string(info.param.label);
                         });

// A fatal end after the keys were taken (the log could not be written),
// and one before (an invalid option).
TEST_F(TerminalTest, SettingsComeBackAfterAFatalEnd) {
  ASSERT_NO_FATAL_FAILURE(Start({Arg("fix"), "/log./dev/full"}, "k"));
  ASSERT_TRUE(ReadUntil(kPrompt));
  Type("n");
  int bells = 0;
  RunResult result = Finish(&bells);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 100);
  EXPECT_EQ(result.out,
            std::string(kPrompt) +
                "n\nError : ** Could not write Log file /dev/full\n");
  EXPECT_TRUE(SameSettings(before_, After()));
  TearDownSession();

  ASSERT_NO_FATAL_FAILURE(Start({"/bogus"}, ""));
  result = Finish(&bells);
  EXPECT_TRUE(
      EndedFatally(result, {Exact("Error : ** Invalid option /bogus")}));
  EXPECT_TRUE(SameSettings(before_, After()));
}

}  // namespace
}  // namespace e2e
