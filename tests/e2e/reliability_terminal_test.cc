// The terminal the tool takes its keys from: a key brings the cancel
// prompt and the answer decides, and the terminal's settings are what they
// were before on every way out, by a signal too, and across Ctrl-Z, bg and
// fg. The prompt is on that terminal whatever standard output is;
// percentages are written only to a terminal, and names reach it with their
// control characters shown as "?". The tool runs on a pseudo-terminal of
// its own, as its controlling terminal, alone or as a job of a small shell.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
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

// What the tool's standard output is when it is not the terminal.
struct Redirect {
  std::string file;  // a file created for it, or
  int fd = -1;       // a descriptor it takes
};

// In a child: points standard output where `redirect` says.
bool RedirectOutput(const Redirect& redirect) {
  int fd = redirect.fd;
  if (!redirect.file.empty()) {
    fd = open(redirect.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  return fd < 0 || dup2(fd, STDOUT_FILENO) == STDOUT_FILENO;
}

void ReportTo(int fd, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void ReportTo(int fd, const char* format, ...) {
  char line[64];
  va_list arguments;
  va_start(arguments, format);
  const int length = vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  if (length > 0) {
    [[maybe_unused]] const ssize_t written =
        write(fd, line, static_cast<size_t>(length));
  }
}

// A stand-in for an interactive shell with job control, in the child that
// leads the terminal's session: it runs the tool as a job in a process group
// of its own, takes the terminal back when the job stops, as shells do, and
// on command continues the job in the foreground ('f') or the background
// ('b'), or gives it the terminal without a signal ('g'), as fg does for a
// job started with & that was never stopped. Each change of the job is reported
// on `events` as a line: "P pid", "S signal" (stopped), "C 0" (continued), "E
// status" or "K signal" (ended).
[[noreturn]] void RunJobShell(pid_t tool, int events, int commands) {
  ReportTo(events, "P %d\n", static_cast<int>(tool));
  for (;;) {
    pollfd request{commands, POLLIN, 0};
    if (poll(&request, 1, 10) > 0) {
      char command = 0;
      if (read(commands, &command, 1) != 1) {
        kill(-tool, SIGKILL);  // the test is gone
        _exit(1);
      }
      if (command == 'f' || command == 'g') tcsetpgrp(STDIN_FILENO, tool);
      if (command != 'g') kill(-tool, SIGCONT);
    }
    int status = 0;
    if (waitpid(tool, &status, WNOHANG | WUNTRACED | WCONTINUED) != tool) {
      continue;
    }
    if (WIFSTOPPED(status)) {
      tcsetpgrp(STDIN_FILENO, getpgrp());
      ReportTo(events, "S %d\n", WSTOPSIG(status));
    } else if (WIFCONTINUED(status)) {
      ReportTo(events, "C 0\n");
    } else if (WIFEXITED(status)) {
      ReportTo(events, "E %d\n", WEXITSTATUS(status));
      _exit(0);
    } else if (WIFSIGNALED(status)) {
      ReportTo(events, "K %d\n", WTERMSIG(status));
      _exit(0);
    }
  }
}

struct JobEvent {
  char kind = '?';
  int value = 0;
};

// The scheduler's view of a process: its state letter and the CPU time it
// has used, in clock ticks.
struct ProcessUse {
  char state = '?';
  long long ticks = -1;
};

ProcessUse ReadProcessUse(pid_t pid) {
  ProcessUse use;
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)),
                   std::istreambuf_iterator<char>());
  // The command name may hold anything; the fields follow its last ")".
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return use;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  std::vector<std::string> values;
  while (fields >> field) values.push_back(field);
  // state is field 3, utime and stime fields 14 and 15.
  if (values.size() < 13) return use;
  use.state = values[0][0];
  use.ticks = std::stoll(values[11]) + std::stoll(values[12]);
  return use;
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
    if (toolPid_ > 0) kill(-toolPid_, SIGKILL);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    toolPid_ = -1;
    for (int* fd : {&master_, &slave_, &events_, &commands_}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    output_.clear();
    eventText_.clear();
  }

  pid_t Pid() const { return pid_; }
  pid_t ToolPid() const { return toolPid_; }

  // Starts the tool with `typed` already waiting on its terminal. This side
  // keeps the terminal open too, so that its settings outlive the tool.
  void Start(const std::vector<std::string>& args, const std::string& typed,
             const Redirect& redirect = {}) {
    ASSERT_NO_FATAL_FAILURE(OpenTerminal(typed));
    std::vector<std::string> words = ToolWords(args);
    std::vector<char*> argv = Argv(&words);
    const std::string cwd = tmp_.path();
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      close(master_);
      if (login_tty(slave_) != 0 || chdir(cwd.c_str()) != 0 ||
          !RedirectOutput(redirect)) {
        _exit(126);
      }
      execve(argv[0], argv.data(), environ);
      _exit(127);
    }
    toolPid_ = pid_;
  }

  // Starts the tool as a job of a job shell (RunJobShell): in the
  // foreground, or in the background as with &.
  void StartJob(const std::vector<std::string>& args, const std::string& typed,
                const Redirect& redirect = {}, bool foreground = true) {
    ASSERT_NO_FATAL_FAILURE(OpenTerminal(typed));
    std::vector<std::string> words = ToolWords(args);
    std::vector<char*> argv = Argv(&words);
    const std::string cwd = tmp_.path();
    int events[2];
    int commands[2];
    ASSERT_EQ(pipe2(events, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(commands, O_CLOEXEC), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      close(master_);
      close(events[0]);
      close(commands[1]);
      if (login_tty(slave_) != 0 || chdir(cwd.c_str()) != 0) _exit(126);
      // A shell hands the terminal over from the background too.
      signal(SIGTTOU, SIG_IGN);
      const pid_t tool = fork();
      if (tool == 0) {
        setpgid(0, 0);
        if (foreground) tcsetpgrp(STDIN_FILENO, getpid());
        signal(SIGTTOU, SIG_DFL);
        if (!RedirectOutput(redirect)) _exit(126);
        execve(argv[0], argv.data(), environ);
        _exit(127);
      }
      setpgid(tool, tool);
      if (foreground) tcsetpgrp(STDIN_FILENO, tool);
      RunJobShell(tool, events[1], commands[0]);
    }
    close(events[1]);
    close(commands[0]);
    events_ = events[0];
    commands_ = commands[1];
    JobEvent started;
    ASSERT_TRUE(NextEvent(&started));
    ASSERT_EQ(started.kind, 'P');
    toolPid_ = started.value;
  }

  // The next change of the job, read while the terminal's output is taken
  // in; false when the guard against a hung tool ran out first.
  bool NextEvent(JobEvent* event) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
      const size_t end = eventText_.find('\n');
      if (end != std::string::npos) {
        const std::string line = eventText_.substr(0, end);
        eventText_.erase(0, end + 1);
        event->kind = line[0];
        event->value = std::atoi(line.c_str() + 1);
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      ReadSome(0);
      pollfd request{events_, POLLIN, 0};
      if (poll(&request, 1, 10) <= 0) continue;
      char chunk[256];
      const ssize_t count = read(events_, chunk, sizeof chunk);
      if (count <= 0) return false;
      eventText_.append(chunk, static_cast<size_t>(count));
    }
  }

  testing::AssertionResult ExpectEvent(char kind, int value) {
    JobEvent event;
    if (!NextEvent(&event)) {
      return testing::AssertionFailure()
             << "no change of the job came, waiting for " << kind << " "
             << value;
    }
    if (event.kind != kind || event.value != value) {
      return testing::AssertionFailure()
             << "the job changed with " << event.kind << " " << event.value
             << ", not " << kind << " " << value;
    }
    return testing::AssertionSuccess();
  }

  // Tells the job shell to continue the job: 'f' in the foreground, 'b' in
  // the background; or 'g' to give it the terminal only.
  void Continue(char where) { ASSERT_EQ(write(commands_, &where, 1), 1); }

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

  // Whether `text` has come on the terminal so far.
  bool ReadUntilNow(const std::string& text) {
    while (ReadSome(0)) {
    }
    return Normalized().find(text) != std::string::npos;
  }

  // Waits until `done` holds, reading the terminal meanwhile; false when
  // the guard against a hung tool ran out first.
  bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ReadSome(10);
    }
    return true;
  }

  void Type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()),
              static_cast<ssize_t>(keys.size()));
  }

  // Waits for the end of the tool and takes the rest of its output: the
  // lines with "\n" line ends and without the bells, which are counted.
  // For a job, the status is the tool's, as the job shell reported it.
  RunResult Finish(int* bells) {
    RunResult result;
    int status = 0;
    JobEvent ending;
    if (events_ >= 0) {
      const bool ended = NextEvent(&ending);
      EXPECT_TRUE(ended && (ending.kind == 'E' || ending.kind == 'K'))
          << "the job did not end, last change " << ending.kind;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      // Not a limit on the tool's work: a guard against a hung tool.
      if (std::chrono::steady_clock::now() > deadline) kill(pid_, SIGKILL);
      ReadSome(100);
    }
    pid_ = -1;
    toolPid_ = -1;
    while (ReadSome(0)) {
    }
    if (events_ >= 0) {
      result.exited = ending.kind == 'E';
      result.status = ending.value;
    } else {
      result.exited = WIFEXITED(status);
      result.status = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    }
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

  // `stty -a` on the tool's terminal: every setting, as a person sees them.
  std::string Stty() const {
    int out[2];
    if (pipe(out) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
      close(out[0]);
      if (dup2(slave_, STDIN_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0) {
        _exit(126);
      }
      execlp("stty", "stty", "-a", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::string text;
    char chunk[1024];
    for (ssize_t count; (count = read(out[0], chunk, sizeof chunk)) > 0;) {
      text.append(chunk, static_cast<size_t>(count));
    }
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "stty failed";
    return text;
  }

  bool InKeyMode() const { return (After().c_lflag & (ICANON | ECHO)) == 0; }

  // `stty -a` on the terminal before the tool started.
  const std::string& SttyBefore() const { return sttyBefore_; }

  // Reads `fd` to its end, taking in the terminal's output meanwhile; false
  // when the guard against a hung tool ran out first.
  bool ReadToEnd(int fd, std::string* text) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ReadSome(0);
      pollfd request{fd, POLLIN, 0};
      if (poll(&request, 1, 10) <= 0) continue;
      char chunk[4096];
      const ssize_t count = read(fd, chunk, sizeof chunk);
      if (count == 0) return true;
      if (count < 0) return false;
      text->append(chunk, static_cast<size_t>(count));
    }
  }

  // The lines of a verify run of fix/ with the prompt answered by `answer`
  // before the first entry of the top directory. `onTerminal`: the run's
  // output is the terminal, which also shows the prompt and percentages.
  Lines PromptedRun(char answer, bool stopped, bool onTerminal = true) const {
    std::optional<OutputOnTerminal> terminal;
    if (onTerminal) terminal.emplace();
    Lines lines = Banner();
    lines.push_back(Exact(ModeHeader("Verify", Root("fix"), "*.*")));
    Append(&lines, Echo(16, sector_, true));
    lines.push_back(Exact(DirLine(Root("fix"))));
    if (onTerminal) {
      lines.push_back(Exact(""));
      lines.push_back(Exact(Fmt("Do you want to cancel (y/n)?:%c", answer)));
    }
    Counts counts{1, 0, 0, 0};
    // Cancelled before its first entry: all of fix/ is left.
    counts.stoppedEarly = stopped;
    counts.cancelled = true;
    if (!stopped) {
      Lines walk = VerifyWalk("fix", &counts);
      lines.insert(lines.end(), walk.begin() + 1, walk.end());
    }
    Append(&lines,
           VerifyTail(Root("fix"), counts, {counts.files ? kAllOk : kNoFiles}));
    return lines;
  }

  // The walk's lines of a verify run of `relative` (its " Dir= " line
  // first), with the counts.
  Lines VerifyWalk(const std::string& relative, Counts* counts) const {
    WalkModel model;
    model.pass = [&](const std::string& hostDir, const std::string&, Lines* out,
                     bool*) {
      for (const std::string& name : FilesInOrder(hostDir)) {
        const uint64_t size = std::filesystem::file_size(hostDir + "/" + name);
        ++counts->files;
        counts->bytes += RoundUp(size, sector_);
        out->push_back(
            Exact(FileStart(size, name) + Progress(size, Transfer()) + "OK  "));
      }
    };
    Lines walk;
    WalkCounts walkCounts;
    bool stop = false;
    ModelWalk(model, Host(relative), Root(relative), &walk, &walkCounts, &stop);
    counts->directories = walkCounts.directories;
    counts->dots = walkCounts.dots;
    return walk;
  }

  // A whole verify run of `relative` that nothing interrupts.
  Lines VerifyRun(const std::string& relative) const {
    Lines lines = Banner();
    lines.push_back(Exact(ModeHeader("Verify", Root(relative), "*.*")));
    Append(&lines, Echo(16, sector_, true));
    Counts counts;
    Append(&lines, VerifyWalk(relative, &counts));
    Append(&lines, VerifyTail(Root(relative), counts,
                              {counts.files ? kAllOk : kNoFiles}));
    return lines;
  }

  termios before_{};

 private:
  void OpenTerminal(const std::string& typed) {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    sttyBefore_ = Stty();
    if (!typed.empty()) {
      ASSERT_EQ(write(master_, typed.data(), typed.size()),
                static_cast<ssize_t>(typed.size()));
      // The terminal echoes what is typed before the tool takes the keys.
      ASSERT_TRUE(ReadUntil(typed));
      output_.clear();
    }
  }

  static std::vector<std::string> ToolWords(
      const std::vector<std::string>& args) {
    std::vector<std::string> words = {ToolBinary()};
    words.insert(words.end(), args.begin(), args.end());
    return words;
  }

  static std::vector<char*> Argv(std::vector<std::string>* words) {
    std::vector<char*> argv;
    for (std::string& word : *words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
  }

  // Whether the tool (or its job shell) has ended, without collecting its
  // status.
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
  int events_ = -1;
  int commands_ = -1;
  pid_t pid_ = -1;
  pid_t toolPid_ = -1;
  std::string output_;
  std::string eventText_;
  std::string sttyBefore_;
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

// A run cancelled at the prompt still puts its checksum list in place,
// ended with a comment that says the rest was not checked.
TEST_F(TerminalTest, ACancelledRunEndsItsChecksumListWithAComment) {
  ASSERT_NO_FATAL_FAILURE(Start({Arg("fix"), "/hash.list.sha256"}, "abc"));
  ASSERT_TRUE(ReadUntil(kPrompt));
  Type("y");
  int bells = 0;
  const RunResult result = Finish(&bells);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_TRUE(
      LinesMatch(ReadFile(Host("list.sha256")),
                 {Pattern(R"(# Quorv 1\.23 SHA256 .*)"),
                  Exact("# cancelled: the rest of the tree was not checked")}));
  EXPECT_TRUE(SameSettings(before_, After()));
}

// With /rc a cancel that left files unchecked is told in the status, 32,
// and on the summary's last line; "n" lets the run end clean, 0.
TEST_F(TerminalTest, ACancelUnderRcEndsWithNotAllChecked) {
  for (const char answer : {'y', 'n'}) {
    SCOPED_TRACE(answer);
    ASSERT_NO_FATAL_FAILURE(Start({Arg("fix"), "/rc"}, "k"));
    ASSERT_TRUE(ReadUntil(kPrompt));
    Type(std::string(1, answer));
    int bells = 0;
    const RunResult result = Finish(&bells);
    Lines expected = PromptedRun(answer, answer == 'y');
    expected.push_back(Exact(answer == 'y'
                                 ? "Exit status 32 (32 not all checked)"
                                 : "Exit status 0 (every file checked and "
                                   "fine)"));
    EXPECT_TRUE(CompletedWithStatus(result, answer == 'y' ? 32 : 0, expected));
    TearDownSession();
  }
}

struct SignalCase {
  const char* label;
  int signal;
  const char* key;  // typed to make it; empty: sent with kill
  const char* name;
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
  // The lines so far, the prompt's among them, then the reason.
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 128 + c.signal);
  Lines lines = Banner();
  lines.push_back(Exact(ModeHeader("Verify", Root("fix"), "*.*")));
  Append(&lines, Echo(16, sector_, true));
  lines.push_back(Exact(DirLine(Root("fix"))));
  lines.push_back(Exact(""));
  lines.push_back(Exact("Do you want to cancel (y/n)?:"));
  lines.push_back(Exact(std::string(" *** Run interrupted by ") + c.name +
                        ": the rest was not checked ***"));
  EXPECT_TRUE(LinesMatch(result.out, lines));
  EXPECT_EQ(bells, 0);
  EXPECT_TRUE(SameSettings(before_, After()));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, TerminalSignalTest,
    testing::Values(SignalCase{"InterruptKey", SIGINT, "\x03", "SIGINT"},
                    SignalCase{"QuitKey", SIGQUIT, "\x1c", "SIGQUIT"},
                    SignalCase{"Sigint", SIGINT, "", "SIGINT"},
                    SignalCase{"Sigterm", SIGTERM, "", "SIGTERM"},
                    SignalCase{"Sighup", SIGHUP, "", "SIGHUP"},
                    SignalCase{"Sigquit", SIGQUIT, "", "SIGQUIT"}),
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

// ---- Job control -----------------------------------------------------------

// Whether the tool stays stopped and uses no processor time meanwhile.
testing::AssertionResult StaysStopped(pid_t pid) {
  const ProcessUse first = ReadProcessUse(pid);
  // Room for a process that only seems stopped to use the processor.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const ProcessUse later = ReadProcessUse(pid);
  if (first.state == 'T' && later.state == 'T' && later.ticks == first.ticks) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "state " << first.state << " then " << later.state << ", CPU "
         << first.ticks << " then " << later.ticks << " ticks";
}

struct StopCase {
  const char* label;
  bool typed;  // Ctrl-Z on the keyboard, else kill -TSTP
  char where;  // continued in the foreground ('f') or the background ('b')
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.label; }

// Whether the tool's main thread waits for room in the pipe it writes to.
// The pipe may hold less than its size then: a write larger than the room
// left in its last page waits for a free page.
bool WaitsOnOutput(pid_t pid, int pipeEnd, int capacity) {
  int queued = 0;
  if (ioctl(pipeEnd, FIONREAD, &queued) != 0 || queued == 0) return false;
  if (queued >= capacity) return true;
  std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
  std::string where;
  std::getline(wchan, where);
  return where.find("pipe_write") != std::string::npos;
}

class JobControlTest : public TerminalTest,
                       public testing::WithParamInterface<StopCase> {};

// Stopped in the middle of a run, with its keys taken: the terminal is
// given back as it was and the tool stays stopped without using the
// processor. Continued in the foreground it takes the keys again; in the
// background it leaves the terminal alone. Either way the run finishes with
// every line and the summary, and the terminal is as it was.
TEST_P(JobControlTest, StopAndContinueMidRun) {
  const StopCase& c = GetParam();
  // More lines than the output buffer and a small pipe hold, so that the
  // tool is still at work, waiting on its output, when it is stopped.
  for (int i = 0; i < 1200; ++i) {
    WriteFile(Host(Fmt("many/%04d-%s", i, std::string(55, 'n').c_str())), "");
  }
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  const int capacity = fcntl(out[0], F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  ASSERT_NO_FATAL_FAILURE(StartJob({Arg("many")}, "", Redirect{"", out[1]}));
  close(out[1]);
  const std::string before = SttyBefore();
  ASSERT_TRUE(WaitUntil([&] {
    return WaitsOnOutput(ToolPid(), out[0], capacity) && InKeyMode();
  })) << "the run did not get going";
  if (c.typed) {
    Type("\x1a");
  } else {
    ASSERT_EQ(kill(ToolPid(), SIGTSTP), 0);
  }
  ASSERT_TRUE(ExpectEvent('S', SIGTSTP));
  EXPECT_EQ(Stty(), before) << "the terminal is given back at the stop";
  EXPECT_TRUE(StaysStopped(ToolPid()));
  Continue(c.where);
  ASSERT_TRUE(ExpectEvent('C', 0));
  if (c.where == 'f') {
    EXPECT_TRUE(WaitUntil([&] { return InKeyMode(); }))
        << "the keys are taken back in the foreground";
  }
  std::string piped;
  ASSERT_TRUE(ReadToEnd(out[0], &piped));
  close(out[0]);
  int bells = 0;
  // A stop in the background would come here instead of the end.
  RunResult result = Finish(&bells);
  EXPECT_EQ(result.out, "") << "the output is the pipe's";
  EXPECT_EQ(bells, 1);
  result.out = piped;
  EXPECT_TRUE(Completed(result, VerifyRun("many")));
  EXPECT_EQ(Stty(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, JobControlTest,
    testing::Values(StopCase{"CtrlZThenForeground", true, 'f'},
                    StopCase{"CtrlZThenBackground", true, 'b'},
                    StopCase{"SigtstpThenForeground", false, 'f'},
                    StopCase{"SigtstpThenBackground", false, 'b'}),
    [](const testing::TestParamInfo<StopCase>& info) {
      return std::string(info.param.label);
    });

// Stopped at the prompt and sent to the background, the tool waits for its
// answer there and is stopped again as it reads the keyboard, as cat would
// be; brought to the foreground it takes the answer and finishes.
TEST_F(TerminalTest, AtThePromptInTheBackgroundItWaitsForTheForeground) {
  ASSERT_NO_FATAL_FAILURE(StartJob({Arg("fix")}, "k"));
  const std::string before = SttyBefore();
  ASSERT_TRUE(ReadUntil(kPrompt));
  Type("\x1a");
  ASSERT_TRUE(ExpectEvent('S', SIGTSTP));
  EXPECT_EQ(Stty(), before);
  Continue('b');
  ASSERT_TRUE(ExpectEvent('C', 0));
  ASSERT_TRUE(ExpectEvent('S', SIGTTIN));
  EXPECT_EQ(Stty(), before);
  EXPECT_TRUE(StaysStopped(ToolPid()));
  Continue('f');
  ASSERT_TRUE(ExpectEvent('C', 0));
  ASSERT_TRUE(WaitUntil([&] { return InKeyMode(); }));
  Type("n");
  int bells = 0;
  const RunResult result = Finish(&bells);
  EXPECT_TRUE(Completed(result, PromptedRun('n', false)));
  EXPECT_EQ(bells, 1);
  EXPECT_EQ(Stty(), before);
}

// Started in the background, the tool leaves the terminal alone; given the
// terminal without a signal, as fg does for a job that never stopped, it
// takes the keys within moments, and a key typed then brings the prompt.
TEST_F(TerminalTest, StartedInTheBackgroundItTakesTheKeysWhenGivenTheTerminal) {
  for (int i = 0; i < 1200; ++i) {
    WriteFile(Host(Fmt("many/%04d-%s", i, std::string(55, 'n').c_str())), "");
  }
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  const int capacity = fcntl(out[0], F_SETPIPE_SZ, 4096);
  ASSERT_GT(capacity, 0);
  ASSERT_NO_FATAL_FAILURE(
      StartJob({Arg("many")}, "", Redirect{"", out[1]}, false));
  close(out[1]);
  const std::string before = SttyBefore();
  ASSERT_TRUE(WaitUntil([&] {
    return WaitsOnOutput(ToolPid(), out[0], capacity);
  })) << "the run did not get going";
  EXPECT_EQ(Stty(), before) << "a run in the background leaves the terminal";
  Continue('g');
  Type("k");
  // At the prompt the tool writes nothing more: no read may wait for it.
  fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);
  // Read the output slowly, so that the run goes on well past the moment it
  // looks at the terminal again, until the prompt shows.
  std::string piped;
  char chunk[1024];
  ASSERT_TRUE(WaitUntil([&] {
    const ssize_t count = read(out[0], chunk, sizeof chunk);
    if (count > 0) piped.append(chunk, static_cast<size_t>(count));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return ReadUntilNow(kPrompt) || count == 0;
  }));
  ASSERT_TRUE(ReadUntilNow(kPrompt)) << "the run ended without taking keys";
  Type("n");
  ASSERT_TRUE(ReadToEnd(out[0], &piped));
  close(out[0]);
  int bells = 0;
  RunResult result = Finish(&bells);
  // The key was typed while the terminal still echoed.
  EXPECT_EQ(result.out, std::string("k") + kPrompt + "n\n");
  result.out = piped;
  EXPECT_TRUE(Completed(result, VerifyRun("many")));
  EXPECT_EQ(Stty(), before);
}

// ---- Redirected output -----------------------------------------------------

// With standard output in a file the prompt and the echo are on the
// terminal the key came from, and the file holds the run's lines alone.
TEST_F(TerminalTest, PromptIsOnTheTerminalWhenOutputIsRedirected) {
  for (const char answer : {'y', 'n'}) {
    SCOPED_TRACE(answer);
    const std::string file = Host("out.txt");
    ASSERT_NO_FATAL_FAILURE(Start({Arg("fix")}, "abc", Redirect{file}));
    ASSERT_TRUE(ReadUntil(kPrompt));
    Type(std::string(1, answer));
    int bells = 0;
    RunResult result = Finish(&bells);
    EXPECT_EQ(result.out, std::string(kPrompt) + answer + "\n");
    EXPECT_EQ(bells, answer == 'y' ? 2 : 1);
    result.out = ReadToolText(file);
    EXPECT_TRUE(Completed(result, PromptedRun(answer, answer == 'y', false)));
    EXPECT_TRUE(SameSettings(before_, After()));
    TearDownSession();
  }
}

// A 100 MiB file shows its percentages on a terminal; in a file the line
// holds the verdict alone.
TEST_F(TerminalTest, PercentagesOnlyOnATerminal) {
  WriteSparse(Host("big/large.bin"), 100ull << 20);
  for (const bool onTerminal : {true, false}) {
    SCOPED_TRACE(onTerminal ? "terminal" : "file");
    const std::string file = Host("out.txt");
    ASSERT_NO_FATAL_FAILURE(
        Start({Arg("big")}, "", onTerminal ? Redirect{} : Redirect{file}));
    int bells = 0;
    RunResult result = Finish(&bells);
    if (!onTerminal) {
      EXPECT_EQ(result.out, "");
      result.out = ReadToolText(file);
    }
    std::optional<OutputOnTerminal> terminal;
    if (onTerminal) terminal.emplace();
    EXPECT_TRUE(Completed(result, VerifyRun("big")));
    EXPECT_EQ(result.out.find("90%\b\b\b\b") != std::string::npos, onTerminal);
    EXPECT_EQ(result.out.find('\b') != std::string::npos, onTerminal);
    TearDownSession();
  }
}

// ---- Names -----------------------------------------------------------------

struct ShownName {
  std::string raw;
  std::string shown;  // on a terminal
};

// Names that would retitle the window, hide the cursor, clear the screen
// or forge a line, and one that is only a letter outside ASCII.
const ShownName kRoot = {"n\x1b[31mames", "n?[31mames"};
const ShownName kSubdirectory = {"s\x1b[2Jub", "s?[2Jub"};
const ShownName kFiles[] = {
    {"t\x1b]2;owned\x07.txt", "t?]2;owned?.txt"},
    {"h\x1b[?25l.txt", "h?[?25l.txt"},
    {"f\n *** All files are ok ***", "f? *** All files are ok ***"},
    {"c\xc2\x9b"
     "31m.txt",
     "c?31m.txt"},
    {"d\x7f.txt", "d?.txt"},
    {"tab\there.txt", "tab?here.txt"},
    {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
};

class TerminalNamesTest : public E2eTest {
 protected:
  void SetUp() override {
    if (target_.windows()) {
      GTEST_SKIP() << "control characters are not allowed in Windows names";
    }
    for (const ShownName& name : kFiles) {
      WriteFile(Host(kRoot.raw + "/" + name.raw), "");
    }
    WriteFile(Host(kRoot.raw + "/" + kSubdirectory.raw + "/b.bin"), "");
  }

  // A verify run of the names tree as the tool writes it: on a terminal
  // with each name's shown form, elsewhere with its bytes.
  Lines NamesRun(bool onTerminal) const {
    Lines raw = Banner();
    raw.push_back(Exact(ModeHeader("Verify", Root(kRoot.raw), "*.*")));
    Append(&raw, Echo(16, sector_, true));
    Counts counts;
    WalkModel model;
    model.pass = [&](const std::string& hostDir, const std::string&, Lines* out,
                     bool*) {
      for (const std::string& name : FilesInOrder(hostDir)) {
        ++counts.files;
        out->push_back(Exact(FileStart(0, Shown(name, onTerminal)) + "OK  "));
      }
    };
    WalkCounts walkCounts;
    bool stop = false;
    ModelWalk(model, Host(kRoot.raw), Root(kRoot.raw), &raw, &walkCounts,
              &stop);
    counts.directories = walkCounts.directories;
    counts.dots = walkCounts.dots;
    Append(&raw, VerifyTail(Root(kRoot.raw), counts, {kAllOk}));
    // The directory names change byte for byte, so the " Dir= " fields
    // keep their width; a line end in a name ends a line.
    Lines lines;
    for (const Line& line : raw) {
      if (line.pattern) {
        lines.push_back(line);
        continue;
      }
      std::string text = line.text;
      if (onTerminal) {
        for (const ShownName* name : {&kRoot, &kSubdirectory}) {
          for (size_t at; (at = text.find(name->raw)) != std::string::npos;) {
            text.replace(at, name->raw.size(), name->shown);
          }
        }
      }
      size_t start = 0;
      for (size_t end; (end = text.find('\n', start)) != std::string::npos;
           start = end + 1) {
        lines.push_back(Exact(text.substr(start, end - start)));
      }
      lines.push_back(Exact(text.substr(start)));
    }
    return lines;
  }

  static std::string Shown(const std::string& name, bool onTerminal) {
    if (!onTerminal) return name;
    for (const ShownName& known : kFiles) {
      if (known.raw == name) return known.shown;
    }
    return name;
  }
};

// On a terminal every control in a name is one "?"; a log file, and output
// through a pipe, keep the names' bytes exactly.
TEST_F(TerminalNamesTest, ControlsAreShownOnlyOnATerminal) {
  const RunResult onTerminal = RunOnTerminal({Arg(kRoot.raw)});
  EXPECT_TRUE(Completed(onTerminal, NamesRun(true)));
  EXPECT_EQ(onTerminal.out.find_first_of("\x1b\a\x7f"), std::string::npos);

  // With the output on a terminal still, the log gets every line.
  RunResult logged = RunOnTerminal({"/log.names.log", Arg(kRoot.raw)});
  EXPECT_EQ(logged.out, "");
  logged.out = ReadToolText(Host("names.log"));
  Lines logLines = NamesRun(false);
  logLines.push_back(Exact(""));
  EXPECT_TRUE(Completed(logged, logLines));

  EXPECT_TRUE(Completed(Run({Arg(kRoot.raw)}), NamesRun(false)));
}

// The roots of a compare and a file missing from tree 2, on a terminal.
TEST_F(TerminalNamesTest, CompareLinesShowControlsOnATerminal) {
  const ShownName root2 = {"copy\x1b]0;x\x07", "copy?]0;x?"};
  MakeDirs(Host(root2.raw));
  WriteFile(Host("one/" + kFiles[0].raw), "");
  const RunResult result = RunOnTerminal({Arg("one"), Arg(root2.raw)});
  const std::string shown1 = Root("one");
  std::string shown2 = Root(root2.raw);
  shown2.replace(shown2.find(root2.raw), root2.raw.size(), root2.shown);
  Lines lines = Banner();
  lines.push_back(Exact(CompareHeader(shown1, shown2, "*.*")));
  Append(&lines, Echo(16, sector_, true));
  WalkModel model;
  model.pass = [&](const std::string&, const std::string&, Lines* out, bool*) {
    out->push_back(
        Exact("*** path2 " + shown2 + kFiles[0].shown + " no match"));
  };
  WalkCounts walkCounts;
  bool stop = false;
  ModelWalk(model, Host("one"), shown1, &lines, &walkCounts, &stop);
  Counts counts{walkCounts.directories, 0, walkCounts.dots, 0};
  Append(&lines, CompareTail(shown1, shown2, counts,
                             {" *** 1 files path2 could not be accessed ***"}));
  EXPECT_TRUE(Completed(result, lines));
}

}  // namespace
}  // namespace e2e
