// The console: keys, the bell, output to a console window as characters,
// the command line as typed, and the log file.
#include "quorv/platform/console.h"

#include <conio.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/win32/console_row.h"
#include "platform/win32/wide_text.h"

namespace platform {

namespace {

// A UTF-8 character that a write cut in two waits here for its rest.
std::string g_consolePending;

InterruptionHandler g_interruptionHandler = nullptr;

// The system calls this on a thread it starts for the event.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      g_interruptionHandler(2, "Ctrl-C");  // SIGINT's number
      return TRUE;
    case CTRL_BREAK_EVENT:
      g_interruptionHandler(21, "Ctrl-Break");  // SIGBREAK's
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      g_interruptionHandler(1, "the console's closing");  // as SIGHUP
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void handle_interruptions(InterruptionHandler handler) {
  g_interruptionHandler = handler;
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool sound_tone(uint32_t hertz, uint32_t milliseconds) {
  return Beep(hertz, milliseconds) != 0;
}

// The runtime reads the console's own input, whatever standard input is.
bool key_waiting() { return _kbhit() != 0; }

int read_key() {
  const int key = _getch();
  // A function or arrow key comes as a prefix and a second code: take both,
  // so that one keystroke is one answer and leaves nothing waiting.
  if ((key == 0 || key == 0xE0) && _kbhit()) _getch();
  return key;
}

// The console's own output, whatever standard output is: where the person
// at the keyboard looks.
bool write_to_keyboard_terminal(const char* text, size_t length) {
  static HANDLE console = INVALID_HANDLE_VALUE;
  if (console == INVALID_HANDLE_VALUE) {
    console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return false;
  }
  const int units = MultiByteToWideChar(CP_UTF8, 0, text,
                                        static_cast<int>(length), nullptr, 0);
  if (units <= 0) return length == 0;
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), wide.data(),
                      units);
  DWORD written = 0;
  const bool moved = before_console_write(console, wide);
  const bool done =
      WriteConsoleW(console, wide.data(), static_cast<DWORD>(units), &written,
                    nullptr) != 0;
  if (moved) after_console_write(console);
  return done;
}

// A console, not merely a character device: NUL and serial ports are not
// where anyone reads percentages.
bool stdout_is_terminal() { return stdout_is_console_window(); }

bool stdout_is_console_window() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool write_console_window(const char* text, size_t length) {
  // A console shows characters, whatever its code page: UTF-8 goes to it as
  // UTF-16. A byte that is not UTF-8 shows as the replacement character.
  g_consolePending.append(text, length);
  size_t complete = g_consolePending.size();
  // Hold back a character whose last bytes are still to come.
  for (size_t back = 1; back <= 3 && back <= complete; ++back) {
    const auto byte = static_cast<unsigned char>(
        g_consolePending[g_consolePending.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;
    const size_t need = byte >= 0xF0   ? 4
                        : byte >= 0xE0 ? 3
                        : byte >= 0xC0 ? 2
                                       : 1;
    if (need > back) complete = g_consolePending.size() - back;
    break;
  }
  bool written = true;
  if (complete > 0) {
    const int size = static_cast<int>(complete);
    const int units = MultiByteToWideChar(CP_UTF8, 0, g_consolePending.data(),
                                          size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0) {
      MultiByteToWideChar(CP_UTF8, 0, g_consolePending.data(), size,
                          wide.data(), units);
    }
    const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    const bool moved = before_console_write(console, wide);
    size_t done = 0;
    // Older consoles refuse very large writes: a few thousand at a time.
    while (written && done < wide.size()) {
      const DWORD chunk = static_cast<DWORD>(
          wide.size() - done < 8192 ? wide.size() - done : 8192);
      DWORD count = 0;
      written = WriteConsoleW(console, wide.data() + done, chunk, &count,
                              nullptr) != 0 &&
                count > 0;
      done += count;
    }
    if (moved) after_console_write(console);
    g_consolePending.erase(0, complete);
  }
  return written;
}

bool command_line_text(std::string* line) {
  *line = to_utf8(GetCommandLineW());
  return true;
}

FILE* open_text_file(const char* name, const char* mode) {
  std::wstring path;
  std::wstring wideMode;
  if (!system_path(name, &path) || !to_wide(mode, &wideMode)) {
    errno = EILSEQ;
    return nullptr;
  }
  return _wfopen(path.c_str(), wideMode.c_str());
}

}  // namespace platform
