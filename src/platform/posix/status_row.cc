// The status row on a terminal through its scrolling region: the lines
// standard output writes scroll in the rows above the last one, which
// keeps the status line until it is given back.
#include "quorv/platform/status_row.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/terminal_row.h"

namespace platform {

namespace {

struct StatusRow {
  bool open = false;  // reserved for the run
  int rows = 0;
  int columns = 0;
  // What the signal handlers write to give the row back, made ready by
  // the main thread whenever the size changes.
  char giveBack[64] = {};
  volatile sig_atomic_t giveBackLength = 0;
  volatile sig_atomic_t onScreen = 0;  // the region is set on the terminal
  volatile sig_atomic_t resized = 0;
  // Held around each write to the row. The thread that takes the
  // terminating signals gives the row back while the run may be drawing it;
  // the handlers never meet it held, as the run draws with signals held.
  std::atomic_flag writing = ATOMIC_FLAG_INIT;
  // Given back for good: the process is ending.
  std::atomic<int> ended{0};
  struct sigaction previousWinch {};
};

StatusRow g_row;

// A terminal that understands the cursor and region controls.
bool terminal_kind_usable() {
  const char* kind = std::getenv("TERM");
  return kind != nullptr && *kind != '\0' && std::strcmp(kind, "dumb") != 0;
}

bool read_size(int* rows, int* columns) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return false;
  *rows = size.ws_row;
  *columns = size.ws_col;
  return *rows >= 2 && *columns >= 20;
}

void write_all(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t count = write(STDOUT_FILENO, text, length);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    text += count;
    length -= static_cast<size_t>(count);
  }
}

// The handlers write between two of these writes, never inside one.
struct SignalsHeld {
  sigset_t previous;
};

SignalsHeld hold_signals() {
  sigset_t all;
  sigfillset(&all);
  SignalsHeld held;
  sigprocmask(SIG_BLOCK, &all, &held.previous);
  return held;
}

void release_signals(const SignalsHeld& held) {
  sigprocmask(SIG_SETMASK, &held.previous, nullptr);
}

// Signals held and the row's writes to this thread alone, while it lasts.
struct RowHeld {
  RowHeld() : signals(hold_signals()) {
    while (g_row.writing.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~RowHeld() {
    g_row.writing.clear(std::memory_order_release);
    release_signals(signals);
  }
  RowHeld(const RowHeld&) = delete;
  RowHeld& operator=(const RowHeld&) = delete;
  SignalsHeld signals;
};

// Save the cursor, blank the last row, the whole screen scrolls again,
// cursor back.
std::string give_back_text(int rows) {
  char text[64];
  snprintf(text, sizeof text, "\0337\033[%d;1H\033[2K\033[r\0338", rows);
  return text;
}

void prepare_give_back() {
  const std::string text = give_back_text(g_row.rows);
  g_row.giveBackLength = 0;
  memcpy(g_row.giveBack, text.data(), text.size());
  g_row.giveBackLength = static_cast<sig_atomic_t>(text.size());
}

// Makes room for the row below the cursor without moving it (down a line,
// scrolling at the bottom, and up again, both keeping the column), then
// lets the rows above the last scroll on their own.
std::string reserve_text(int rows) {
  char text[64];
  snprintf(text, sizeof text, "\033D\033M\0337\033[1;%dr\0338", rows - 1);
  return text;
}

std::string draw_text(int rows, const char* line, size_t length) {
  char start[32];
  snprintf(start, sizeof start, "\0337\033[%d;1H", rows);
  std::string text = start;
  text.append(line, length);
  text += "\033[K\0338";
  return text;
}

void on_resize(int) { g_row.resized = 1; }

void watch_resizes() {
  struct sigaction action {};
  action.sa_handler = on_resize;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGWINCH, &action, &g_row.previousWinch);
}

// Written in one piece, with what standard output holds before it; the
// handlers see the row as the write leaves it.
void write_to_row(const std::string& text, bool reserved) {
  write_all(text.data(), text.size());
  g_row.onScreen = reserved ? 1 : 0;
}

// After a resize the old row is blanked where it still is, and the row
// is reserved again at the new bottom.
void take_in_resize() {
  g_row.resized = 0;
  int rows = 0;
  int columns = 0;
  const bool usable = read_size(&rows, &columns);
  fflush(stdout);
  const RowHeld held;
  if (g_row.onScreen != 0 && (rows != g_row.rows || !usable)) {
    // A row that left the screen needs no blanking, only the region reset.
    write_to_row(rows < g_row.rows ? std::string("\0337\033[r\0338")
                                   : give_back_text(g_row.rows),
                 false);
  }
  if (usable) {
    g_row.rows = rows;
    g_row.columns = columns;
    prepare_give_back();
  }
  if (!usable) g_row.open = false;
}

void close_at_exit() { end_status_row(); }

}  // namespace

void give_back_status_row() {
  while (g_row.writing.test_and_set(std::memory_order_acquire)) {
  }
  if (g_row.onScreen != 0 && g_row.giveBackLength != 0) {
    const int savedErrno = errno;
    write_all(g_row.giveBack, static_cast<size_t>(g_row.giveBackLength));
    g_row.onScreen = 0;
    errno = savedErrno;
  }
  g_row.writing.clear(std::memory_order_release);
}

void end_status_row() {
  g_row.ended.store(1);
  give_back_status_row();
}

bool open_status_row() {
  if (g_row.open) return true;
  if (isatty(STDOUT_FILENO) != 1 || !terminal_kind_usable()) return false;
  if (!read_size(&g_row.rows, &g_row.columns)) return false;
  // Without the handlers a stop would leave the shell a region to scroll.
  if (!watch_terminal_signals()) return false;
  static bool exitHooked = false;
  if (!exitHooked) {
    exitHooked = true;
    std::atexit(close_at_exit);
  }
  watch_resizes();
  prepare_give_back();
  g_row.open = true;
  return true;
}

size_t status_row_columns() {
  if (!g_row.open) return 0;
  if (g_row.resized != 0) take_in_resize();
  if (!g_row.open) return 0;
  // The last column is left free: a character there would wrap.
  return static_cast<size_t>(g_row.columns - 1);
}

void draw_status_row(const char* text, size_t length) {
  // From the background the row would land in the middle of another job's
  // screen: it waits for the foreground.
  if (!g_row.open || tcgetpgrp(STDOUT_FILENO) != getpgrp()) return;
  fflush(stdout);
  const RowHeld held;
  if (g_row.ended.load() != 0) return;
  std::string out;
  if (g_row.onScreen == 0) out = reserve_text(g_row.rows);
  out += draw_text(g_row.rows, text, length);
  write_to_row(out, true);
}

void clear_status_row() {
  if (!g_row.open) return;
  fflush(stdout);
  const RowHeld held;
  if (g_row.onScreen != 0) write_to_row(draw_text(g_row.rows, "", 0), true);
}

void close_status_row() {
  if (!g_row.open) return;
  fflush(stdout);
  const RowHeld held;
  if (g_row.onScreen != 0) write_to_row(give_back_text(g_row.rows), false);
  sigaction(SIGWINCH, &g_row.previousWinch, nullptr);
  g_row.open = false;
}

}  // namespace platform
