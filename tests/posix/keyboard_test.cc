// The keyboard and the bell on a pseudo-terminal that is a child's
// controlling terminal, the cancel prompt, and the terminal settings after
// every way out of the child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "quorv/platform/console.h"
#include "quorv/records.h"
#include "support/emit.h"
#include "support/timer_keyboard.h"

namespace {

// Safety limit for waits on the child, so that a fault shows as a failure
// instead of a hung run. Never a measure of speed.
constexpr int kPatienceMs = 20000;

// A line from the child to the parent, written past stdio's buffer.
void report(const char* format, ...) {
  char line[256];
  va_list arguments;
  va_start(arguments, format);
  const int length = vsnprintf(line, sizeof(line), format, arguments);
  va_end(arguments);
  if (length > 0) {
    [[maybe_unused]] const ssize_t written = write(1, line, length);
  }
}

// Waits, in the child, until a key is waiting.
bool wait_for_key() {
  for (int i = 0; i < kPatienceMs; ++i) {
    if (platform::key_waiting()) return true;
    usleep(1000);
  }
  return false;
}

bool same_settings(const termios& a, const termios& b) {
  if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag ||
      a.c_cflag != b.c_cflag || a.c_lflag != b.c_lflag) {
    return false;
  }
  for (int i = 0; i < NCCS; ++i) {
    if (a.c_cc[i] != b.c_cc[i]) return false;
  }
  return true;
}

std::string without_carriage_returns(const std::string& text) {
  std::string result;
  for (char c : text) {
    if (c != '\r') result += c;
  }
  return result;
}

// A child whose controlling terminal and standard streams are the slave
// side of a new pseudo-terminal. The parent keeps both sides, so that it
// can read the settings after the child is gone, and holds the child back
// until it has read the settings before.
class TerminalChild {
 public:
  explicit TerminalChild(const std::function<int()>& body) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0 ||
        pipe(go_) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return;
    }
    go_read_ = go_[0];
    fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(master_);
      close(go_[1]);
      if (login_tty(slave_) != 0) _exit(90);
      if (!wait_for_go()) _exit(91);
      // Ends as the tool ends, through exit and its handlers.
      std::exit(body());
    }
    close(go_[0]);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    tcgetattr(slave_, &before_);
    go();
  }
  ~TerminalChild() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
    close(slave_);
    close(go_[1]);
  }
  TerminalChild(const TerminalChild&) = delete;
  TerminalChild& operator=(const TerminalChild&) = delete;

  // Lets the child on past its next wait_for_go.
  void go() {
    const char byte = 'g';
    [[maybe_unused]] const ssize_t written = write(go_[1], &byte, 1);
  }

  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()),
              static_cast<ssize_t>(keys.size()));
  }

  // Reads the terminal's output until `text` has appeared.
  bool read_until(const std::string& text) {
    for (int waited = 0; waited < kPatienceMs; waited += 10) {
      drain();
      if (output().find(text) != std::string::npos) return true;
      pollfd request{master_, POLLIN, 0};
      poll(&request, 1, 10);
    }
    return false;
  }

  // Waits for the child's end and returns its wait status.
  int wait() {
    for (int waited = 0; waited < kPatienceMs; waited += 5) {
      drain();
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        drain();
        return status;
      }
      usleep(5000);
    }
    ADD_FAILURE() << "the child did not end";
    return -1;
  }

  // Output with the terminal's "\r\n" turned back into "\n".
  std::string output() const { return without_carriage_returns(raw_); }

  termios settings_now() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now;
  }
  const termios& settings_before() const { return before_; }
  pid_t pid() const { return pid_; }

  // In the child: blocks until the parent calls go().
  static bool wait_for_go() {
    char byte = 0;
    return read(go_read_, &byte, 1) == 1;
  }

 private:
  void drain() {
    char area[4096];
    for (;;) {
      const ssize_t count = read(master_, area, sizeof(area));
      if (count <= 0) return;
      raw_.append(area, static_cast<size_t>(count));
    }
  }

  // The child's end of the go pipe, for the body's own waits.
  static inline int go_read_ = -1;
  int master_ = -1;
  int slave_ = -1;
  int go_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool ended_ = false;
  termios before_{};
  std::string raw_;
};

bool in_key_mode(const termios& settings) {
  return (settings.c_lflag & (ICANON | ECHO)) == 0;
}

TEST(KeyboardTest, WaitingKeyIsSeenAndReadWithoutEcho) {
  TerminalChild child([] {
    const bool before = platform::key_waiting();  // nothing typed yet
    report("FIRST=%d\nREADY\n", before);
    if (!wait_for_key()) return 2;
    const bool still = platform::key_waiting();  // looking takes nothing
    const int key = platform::read_key();
    const bool after = platform::key_waiting();
    report("KEY=%d STILL=%d AFTER=%d TERMINAL=%d\n", key, still, after,
           platform::stdout_is_terminal());
    return 0;
  });
  ASSERT_TRUE(child.read_until("READY\n")) << child.output();
  EXPECT_TRUE(in_key_mode(child.settings_now()));
  child.type("q");
  const int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // No "q" anywhere: the key was not echoed.
  EXPECT_EQ(child.output(),
            "FIRST=0\nREADY\nKEY=113 STILL=1 AFTER=0 TERMINAL=1\n");
  EXPECT_TRUE(same_settings(child.settings_now(), child.settings_before()));
}

TEST(KeyboardTest, BellRingsOnTheTerminal) {
  TerminalChild child([] {
    report("TONE=%d\n", platform::sound_tone(1000, 10));
    return 0;
  });
  const int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(child.output(), "\aTONE=1\n");
}

enum class WayOut { kExit, kFatal, kInterrupt, kTerminate };

class TerminalRestoredTest : public ::testing::TestWithParam<WayOut> {};

// The keyboard's settings are taken back on every way the process ends.
TEST_P(TerminalRestoredTest, SettingsAfterEqualSettingsBefore) {
  const WayOut way = GetParam();
  TerminalChild child([way] {
    platform::key_waiting();
    report("READY\n");
    platform::read_key();  // a signal ends the child while it waits here
    if (way == WayOut::kExit) std::exit(0);
    if (way == WayOut::kFatal) fatal("stopped\n");
    return 5;
  });
  ASSERT_TRUE(child.read_until("READY\n")) << child.output();
  ASSERT_TRUE(in_key_mode(child.settings_now()));
  ASSERT_FALSE(same_settings(child.settings_now(), child.settings_before()));
  switch (way) {
    case WayOut::kExit:
    case WayOut::kFatal:
      child.type("k");
      break;
    case WayOut::kInterrupt:
      kill(child.pid(), SIGINT);
      break;
    case WayOut::kTerminate:
      kill(child.pid(), SIGTERM);
      break;
  }
  const int status = child.wait();
  switch (way) {
    case WayOut::kExit:
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      break;
    case WayOut::kFatal:
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 100);
      EXPECT_EQ(child.output(), "READY\nError : ** stopped\n");
      break;
    case WayOut::kInterrupt:
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), SIGINT);
      break;
    case WayOut::kTerminate:
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), SIGTERM);
      break;
  }
  EXPECT_TRUE(same_settings(child.settings_now(), child.settings_before()));
}

INSTANTIATE_TEST_SUITE_P(WaysOut, TerminalRestoredTest,
                         ::testing::Values(WayOut::kExit, WayOut::kFatal,
                                           WayOut::kInterrupt,
                                           WayOut::kTerminate),
                         [](const ::testing::TestParamInfo<WayOut>& info) {
                           switch (info.param) {
                             case WayOut::kExit:
                               return std::string("Exit");
                             case WayOut::kFatal:
                               return std::string("FatalMessage");
                             case WayOut::kInterrupt:
                               return std::string("Sigint");
                             case WayOut::kTerminate:
                               return std::string("Sigterm");
                           }
                           return std::string("Unknown");
                         });

struct PromptCase {
  char answer;
  StopRequest stopBefore;
  StopRequest stopAfter;
  bool timerRunningAfter;
};

// Two keys typed at once, then the answer: one prompt, the extra keys
// discarded, the answer echoed, stopRequested set from it, and the time at
// the prompt not counted by the interval timer.
TEST(PollKeyboardTest, PromptAndAnswer) {
  constexpr int kPromptWaitMs = 300;
  const PromptCase cases[] = {
      {'y', StopRequest::kNone, StopRequest::kCancelled, false},
      {'Y', StopRequest::kNone, StopRequest::kCancelled, false},
      {'n', StopRequest::kNone, StopRequest::kNone, true},
      // Any other answer also clears a stop a failure had asked for.
      {'n', StopRequest::kFirstProblem, StopRequest::kNone, true},
      {'x', StopRequest::kFirstProblem, StopRequest::kNone, true},
  };
  for (const PromptCase& prompt : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "answer " << prompt.answer << " stop before "
                 << static_cast<int>(prompt.stopBefore));
    TerminalChild child([&prompt] {
      g_stopRequest = prompt.stopBefore;
      platform::key_waiting();
      run_timer(kTimerReset);
      run_timer(kTimerStart);
      report("READY\n");
      if (!TerminalChild::wait_for_go()) return 2;  // both keys are typed
      poll_keyboard();
      const bool running = timer_running();
      const uint32_t counted = run_timer(kTimerStop);
      report("STOP=%d RUNNING=%d PROMPT_COUNTED=%d\n",
             static_cast<int>(g_stopRequest), running,
             counted >= kPromptWaitMs);
      return 0;
    });
    ASSERT_TRUE(child.read_until("READY\n")) << child.output();
    child.type("ab");
    child.go();
    ASSERT_TRUE(child.read_until("(y/n)?:")) << child.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(kPromptWaitMs));
    child.type(std::string(1, prompt.answer));
    const int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(child.output(),
              std::string("READY\n\nDo you want to cancel "
                          "(y/n)?:") +
                  prompt.answer + "\nSTOP=" +
                  std::to_string(static_cast<int>(prompt.stopAfter)) +
                  " RUNNING=" + std::to_string(prompt.timerRunningAfter) +
                  " PROMPT_COUNTED=0\n");
  }
}

TEST(PollKeyboardTest, NoKeyNoPrompt) {
  TerminalChild child([] {
    g_stopRequest = StopRequest::kFirstProblem;
    poll_keyboard();
    report("STOP=%d\n", static_cast<int>(g_stopRequest));
    return 0;
  });
  const int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(child.output(), "STOP=1\n");
}

// Without a controlling terminal no key is ever waiting and the bell
// neither sounds nor waits out its tone.
TEST(NoTerminalTest, NoKeysAndNoBell) {
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(output[0]);
    dup2(output[1], 1);
    if (setsid() < 0) _exit(90);
    if (platform::key_waiting()) _exit(1);
    const auto start = std::chrono::steady_clock::now();
    if (platform::sound_tone(1000, 2000)) _exit(2);
    if (std::chrono::steady_clock::now() - start >=
        std::chrono::milliseconds(1000)) {
      _exit(3);
    }
    if (platform::stdout_is_terminal()) _exit(4);
    g_stopRequest = StopRequest::kCancelled;
    poll_keyboard();
    if (g_stopRequest != StopRequest::kCancelled) _exit(5);
    fflush(stdout);
    _exit(0);
  }
  close(output[1]);
  std::string written;
  char area[256];
  for (ssize_t count; (count = read(output[0], area, sizeof(area))) > 0;) {
    written.append(area, static_cast<size_t>(count));
  }
  close(output[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: key waiting, 2: tone sounded, 3: tone waited, 4: terminal, "
         "5: stop changed";
  EXPECT_EQ(written, "");
}

}  // namespace
