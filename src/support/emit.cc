#include "support/emit.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "quorv/platform/console.h"

namespace {

FILE* g_logFile = nullptr;
bool g_consoleIsTerminal = false;
bool g_consoleWindow = false;  // Windows console: written characters
bool g_consoleWriteLost = false;
ExitHandler g_exitHandler = nullptr;
void (*g_fatalCleanup)() = nullptr;

// Writes to `destination`; a console window takes the text as characters.
void write_formatted(FILE* destination, const char* format, va_list arguments) {
  if (destination != stdout || !g_consoleWindow) {
    vfprintf(destination, format, arguments);
    return;
  }
  std::string text(256, '\0');
  va_list again;
  va_copy(again, arguments);
  const int length = vsnprintf(text.data(), text.size(), format, arguments);
  if (length >= 0 && static_cast<size_t>(length) >= text.size()) {
    text.assign(static_cast<size_t>(length) + 1, '\0');
    vsnprintf(text.data(), text.size(), format, again);
  }
  va_end(again);
  if (length < 0) return;
  if (!platform::write_console_window(text.data(),
                                      static_cast<size_t>(length))) {
    g_consoleWriteLost = true;
  }
}

void write_text(FILE* destination, const char* format, ...)
    QUORV_PRINTF_FORMAT(2, 3);
void write_text(FILE* destination, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  write_formatted(destination, format, arguments);
  va_end(arguments);
}

FILE* destination() { return g_logFile != nullptr ? g_logFile : stdout; }

}  // namespace

void emit(int level, const char* format, ...) {
  if (level == MSG_LISTING && !g_settings.listFiles) return;
  va_list arguments;
  va_start(arguments, format);
  write_formatted(destination(), format, arguments);
  va_end(arguments);
}

void fatal(const char* format, ...) {
  write_text(destination(), "%s",
             g_logFile != nullptr ? "Error ** " : "Error : ** ");
  va_list arguments;
  va_start(arguments, format);
  write_formatted(destination(), format, arguments);
  va_end(arguments);
  void (*cleanup)() = g_fatalCleanup;
  g_fatalCleanup = nullptr;
  if (cleanup != nullptr) cleanup();
  exit_process(100);
}

void set_fatal_cleanup(void (*cleanup)()) { g_fatalCleanup = cleanup; }

void console(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  write_formatted(stdout, format, arguments);
  va_end(arguments);
}

void flush_console_for_viewer() {
  if (g_consoleIsTerminal) fflush(stdout);
}

bool open_log_file(const char* name, bool append) {
  FILE* file = platform::open_text_file(name, append ? "a+t" : "wt");
  if (file == nullptr) return false;
  g_logFile = file;
  return true;
}

bool log_file_open() { return g_logFile != nullptr; }

bool close_log_file() {
  if (g_logFile == nullptr) return true;
  const bool written = fflush(g_logFile) == 0 && ferror(g_logFile) == 0;
  const bool closed = fclose(g_logFile) == 0;
  g_logFile = nullptr;
  return written && closed;
}

bool finish_console_output() {
  return fflush(stdout) == 0 && ferror(stdout) == 0 && !g_consoleWriteLost;
}

[[noreturn]] void exit_process(int status) {
  // Output that could not be written is a failure, never a completed run.
  if (!finish_console_output()) {
    // A reader that went away (| head) needs no message.
    if (errno != EPIPE) {
      fputs("quorv: the output could not be written\n", stderr);
    }
    status = 100;
  }
  if (g_exitHandler != nullptr) g_exitHandler(status);
  std::exit(status);
}

void set_exit_handler(ExitHandler handler) { g_exitHandler = handler; }

void configure_console_output() {
  g_consoleIsTerminal = platform::stdout_is_terminal();
  g_consoleWindow = platform::stdout_is_console_window();
  if (!g_consoleIsTerminal) setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
}

bool console_is_terminal() { return g_consoleIsTerminal; }
