// The controlling terminal: keys without echo, the bell, and the terminal
// given back on every way out, on a stop and on a signal.
#include "quorv/platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/terminal_row.h"
#include "quorv/platform/clock.h"
#include "quorv/platform/threads.h"

namespace platform {

namespace {

// The keyboard is the controlling terminal, whatever standard input is.
// It is ours only while this process is in the terminal's foreground: a run
// stopped with Ctrl-Z, or moved to the background, gives the terminal back
// as it found it and takes it again only when it is brought to the
// foreground, as cat and less do.
struct Terminal {
  bool probed = false;
  bool wanted = false;  // keys were asked for: the handlers are installed
  // The terminating signals are taken by a thread of their own (see
  // handle_interruptions), not by handlers.
  bool interruptionsWatched = false;
  // Atomic, as the handlers and the thread that takes the terminating
  // signals read them too (lock-free, so safe in a handler).
  std::atomic<int> fd{-1};
  std::atomic<int> keyMode{0};     // our settings are on the terminal
  std::atomic<int> foreground{0};  // as last seen
  uint32_t lastForegroundCheck = 0;
  termios saved{};
};

static_assert(std::atomic<int>::is_always_lock_free);
Terminal g_terminal;

constexpr int kTerminatingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// While the run is in the background the terminal is looked at again at
// most this often, so that a run brought back with fg (which sends no
// SIGCONT to a job that was not stopped) takes its keys again.
constexpr uint32_t kForegroundCheckMs = 500;

// Every function from here to the handlers is async-signal-safe: the
// handlers call them.
bool in_foreground() {
  return g_terminal.fd >= 0 && tcgetpgrp(g_terminal.fd) == getpgrp();
}

void apply_key_mode() {
  termios keys = g_terminal.saved;
  keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  if (tcsetattr(g_terminal.fd, TCSANOW, &keys) == 0) g_terminal.keyMode = 1;
}

// Puts the settings back. From the background that would change the
// terminal under the job that has it now, so there the claim is only
// dropped.
void restore_terminal() {
  if (g_terminal.keyMode == 0) return;
  if (in_foreground()) tcsetattr(g_terminal.fd, TCSANOW, &g_terminal.saved);
  g_terminal.keyMode = 0;
}

// Takes the keys when in the foreground. Settings given back at a stop are
// read again, so that what changed meanwhile is what the end restores.
void take_terminal() {
  g_terminal.foreground = in_foreground() ? 1 : 0;
  if (g_terminal.foreground == 0) return;
  if (g_terminal.keyMode == 0 &&
      tcgetattr(g_terminal.fd, &g_terminal.saved) != 0) {
    return;
  }
  apply_key_mode();
}

void set_handler(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  // Interrupted writes and reads go on: a stop is no output failure.
  action.sa_flags = SA_RESTART;
  // One handler at a time over the terminal's state.
  sigemptyset(&action.sa_mask);
  for (int other : kTerminatingSignals) sigaddset(&action.sa_mask, other);
  for (int other : kStopSignals) sigaddset(&action.sa_mask, other);
  sigaddset(&action.sa_mask, SIGCONT);
  sigaction(signalNumber, &action, nullptr);
}

void on_terminating_signal(int signalNumber) {
  end_status_row();
  restore_terminal();
  set_handler(signalNumber, SIG_DFL);
  raise(signalNumber);  // taken when the handler returns and unblocks it
}

void on_stop_signal(int signalNumber) {
  const int savedErrno = errno;
  give_back_status_row();
  restore_terminal();
  g_terminal.foreground = 0;
  // Stop with the default action, which needs the signal unblocked here.
  set_handler(signalNumber, SIG_DFL);
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, signalNumber);
  raise(signalNumber);
  sigprocmask(SIG_UNBLOCK, &own, nullptr);
  // Continued: SIGCONT, blocked until this returns, takes the keys back.
  set_handler(signalNumber, on_stop_signal);
  errno = savedErrno;
}

void on_continue(int) {
  const int savedErrno = errno;
  take_terminal();
  errno = savedErrno;
}

void restore_at_exit() { restore_terminal(); }

// Keeps the handlers away while the terminal's state changes here.
struct SignalsHeld {
  sigset_t previous;
};

SignalsHeld hold_signals() {
  sigset_t all;
  sigemptyset(&all);
  for (int signalNumber : kTerminatingSignals) sigaddset(&all, signalNumber);
  for (int signalNumber : kStopSignals) sigaddset(&all, signalNumber);
  sigaddset(&all, SIGCONT);
  SignalsHeld held;
  sigprocmask(SIG_BLOCK, &all, &held.previous);
  return held;
}

void release_signals(const SignalsHeld& held) {
  sigprocmask(SIG_SETMASK, &held.previous, nullptr);
}

void start_taking_keys() {
  g_terminal.wanted = true;
  std::atexit(restore_at_exit);
  const SignalsHeld held = hold_signals();
  for (int signalNumber : kTerminatingSignals) {
    if (g_terminal.interruptionsWatched) break;
    set_handler(signalNumber, on_terminating_signal);
  }
  for (int signalNumber : kStopSignals) {
    set_handler(signalNumber, on_stop_signal);
  }
  set_handler(SIGCONT, on_continue);
  take_terminal();
  g_terminal.lastForegroundCheck = tick_count();
  release_signals(held);
}

// Whether the run is in the foreground now; looked up again only now and
// then while it is not, as each look is a system call.
bool foreground_now() {
  if (g_terminal.foreground != 0) return true;
  const uint32_t now = tick_count();
  if (now - g_terminal.lastForegroundCheck < kForegroundCheckMs) return false;
  g_terminal.lastForegroundCheck = now;
  const SignalsHeld held = hold_signals();
  take_terminal();
  release_signals(held);
  return g_terminal.foreground != 0;
}

// Opens the terminal once.
bool terminal_usable() {
  if (!g_terminal.probed) {
    g_terminal.probed = true;
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings;
    if (fd >= 0 && tcgetattr(fd, &settings) == 0) {
      g_terminal.saved = settings;
      g_terminal.fd = fd;
    } else if (fd >= 0) {
      close(fd);
    }
  }
  return g_terminal.fd >= 0;
}

void drop_terminal() {
  const SignalsHeld held = hold_signals();
  restore_terminal();
  close(g_terminal.fd);
  g_terminal.fd = -1;
  g_terminal.foreground = 0;
  release_signals(held);
}

InterruptionHandler g_interruptionHandler = nullptr;

sigset_t terminating_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signalNumber : kTerminatingSignals) sigaddset(&set, signalNumber);
  return set;
}

const char* signal_name(int signalNumber) {
  switch (signalNumber) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      return "a signal";
  }
}

// Waits for the terminating signals, which every thread blocks, so that
// one arriving while the run is stuck in a read that cannot be interrupted
// still ends the process: a thread that is not in that read handles it.
void watch_interruptions(void*) {
  const sigset_t set = terminating_signals();
  for (;;) {
    int signalNumber = 0;
    if (sigwait(&set, &signalNumber) != 0) continue;
    end_status_row();
    restore_terminal();
    g_interruptionHandler(signalNumber, signal_name(signalNumber));
    return;  // the process is ending already
  }
}

}  // namespace

bool watch_terminal_signals() {
  if (!terminal_usable()) return false;
  if (!g_terminal.wanted) start_taking_keys();
  return true;
}

void handle_interruptions(InterruptionHandler handler) {
  if (g_terminal.interruptionsWatched) return;
  g_interruptionHandler = handler;
  const sigset_t set = terminating_signals();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &set, &before);
  // The watcher starts with every signal blocked, as sigwait needs.
  if (!start_detached_thread(watch_interruptions, nullptr)) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return;
  }
  g_terminal.interruptionsWatched = true;
}

bool key_waiting() {
  if (!terminal_usable()) return false;
  if (!g_terminal.wanted) start_taking_keys();
  if (!foreground_now()) return false;
  pollfd request{g_terminal.fd, POLLIN, 0};
  if (poll(&request, 1, 0) <= 0) return false;
  if ((request.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    drop_terminal();
    return false;
  }
  return (request.revents & POLLIN) != 0;
}

int read_key() {
  if (!terminal_usable()) return -1;
  unsigned char key = 0;
  for (;;) {
    const ssize_t count = read(g_terminal.fd, &key, 1);
    if (count == 1) return key;
    if (count < 0 && errno == EINTR) continue;
    drop_terminal();
    return -1;
  }
}

bool write_to_keyboard_terminal(const char* text, size_t length) {
  if (!terminal_usable()) return false;
  while (length > 0) {
    const ssize_t count = write(g_terminal.fd, text, length);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    text += count;
    length -= static_cast<size_t>(count);
  }
  return true;
}

bool sound_tone(uint32_t, uint32_t milliseconds) {
  if (!terminal_usable()) return false;
  const char bell = '\a';
  if (write(g_terminal.fd, &bell, 1) != 1) return false;
  sleep_milliseconds(milliseconds);
  return true;
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

// A terminal takes bytes: nothing to convert.
bool stdout_is_console_window() { return false; }
bool write_console_window(const char*, size_t) { return false; }

bool command_line_text(std::string*) { return false; }

FILE* open_text_file(const char* name, const char* mode) {
  return fopen(name, mode);
}

}  // namespace platform
