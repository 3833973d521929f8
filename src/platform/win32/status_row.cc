// The status row in a console window: the row just below the cursor,
// written in place without moving the cursor. Output that may reach it (a
// line end, or a line that wraps) blanks it first and has it drawn again
// below the cursor after, so it stays the last line; each draw looks at the
// window again, so that a resized console gets the row at its new width.
#include "quorv/platform/status_row.h"

#include <string>

#include "platform/win32/console_row.h"
#include "platform/win32/system_code.h"

namespace platform {

namespace {

struct StatusRow {
  bool open = false;
  bool shown = false;
  HANDLE console = INVALID_HANDLE_VALUE;
  SHORT row = 0;      // where the row is drawn
  SHORT width = 0;    // the buffer's width when it was drawn
  std::wstring text;  // what it shows
};

StatusRow g_row;

bool screen_info(HANDLE console, CONSOLE_SCREEN_BUFFER_INFO* info) {
  return GetConsoleScreenBufferInfo(console, info) != 0 && info->dwSize.X > 1 &&
         info->srWindow.Bottom > info->srWindow.Top;
}

void blank_row(HANDLE console) {
  if (!g_row.shown) return;
  DWORD count = 0;
  FillConsoleOutputCharacterW(console, L' ', static_cast<DWORD>(g_row.width),
                              COORD{0, g_row.row}, &count);
  g_row.shown = false;
}

// Makes room below the cursor at the end of the buffer, and brings the
// row into the window when the cursor is on its last row.
bool make_room(HANDLE console, CONSOLE_SCREEN_BUFFER_INFO* info) {
  if (info->dwCursorPosition.Y + 1 >= info->dwSize.Y) {
    const COORD cursor = info->dwCursorPosition;
    DWORD written = 0;
    // The buffer scrolls up a line; the cursor goes back where it was.
    if (!WriteConsoleW(console, L"\n", 1, &written, nullptr)) return false;
    SetConsoleCursorPosition(console,
                             COORD{cursor.X, static_cast<SHORT>(cursor.Y - 1)});
    if (!screen_info(console, info)) return false;
  }
  const SHORT below = static_cast<SHORT>(info->dwCursorPosition.Y + 1);
  if (below > info->srWindow.Bottom) {
    const SHORT shift = static_cast<SHORT>(below - info->srWindow.Bottom);
    const SMALL_RECT move{0, shift, 0, shift};
    SetConsoleWindowInfo(console, FALSE, &move);
  }
  return true;
}

void draw_below_cursor(HANDLE console) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!screen_info(console, &info) || !make_room(console, &info)) return;
  const SHORT width = info.dwSize.X;
  std::wstring line = g_row.text;
  if (line.size() > static_cast<size_t>(width - 1)) {
    line.resize(static_cast<size_t>(width - 1));
  }
  line.resize(static_cast<size_t>(width), L' ');
  g_row.row = static_cast<SHORT>(info.dwCursorPosition.Y + 1);
  g_row.width = width;
  DWORD count = 0;
  WriteConsoleOutputCharacterW(console, line.data(),
                               static_cast<DWORD>(line.size()),
                               COORD{0, g_row.row}, &count);
  g_row.shown = true;
}

}  // namespace

bool before_console_write(HANDLE, const std::wstring& text) {
  if (!g_row.open || !g_row.shown) return false;
  CONSOLE_SCREEN_BUFFER_INFO info;
  const bool known = screen_info(g_row.console, &info);
  const bool lineEnd = text.find(L'\n') != std::wstring::npos;
  const bool wraps =
      !known || static_cast<size_t>(info.dwCursorPosition.X) + text.size() >=
                    static_cast<size_t>(info.dwSize.X);
  if (!lineEnd && !wraps) return false;
  blank_row(g_row.console);
  return true;
}

void after_console_write(HANDLE) {
  if (g_row.open) draw_below_cursor(g_row.console);
}

bool open_status_row() {
  if (g_row.open) return true;
  const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleMode(console, &mode) == 0 || !screen_info(console, &info)) {
    return false;
  }
  g_row.console = console;
  g_row.open = true;
  return true;
}

size_t status_row_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!g_row.open || !screen_info(g_row.console, &info)) return 0;
  // The last column is left free, as on a terminal.
  return static_cast<size_t>(info.dwSize.X - 1);
}

void draw_status_row(const char* text, size_t length) {
  if (!g_row.open) return;
  // The line is ASCII: one byte, one character.
  g_row.text.assign(text, text + length);
  // A resize may have moved the cursor: the old row goes first.
  blank_row(g_row.console);
  draw_below_cursor(g_row.console);
}

void clear_status_row() {
  if (!g_row.open) return;
  g_row.text.clear();
  blank_row(g_row.console);
}

void close_status_row() {
  if (!g_row.open) return;
  blank_row(g_row.console);
  g_row.text.clear();
  g_row.open = false;
}

}  // namespace platform
