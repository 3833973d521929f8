#include "support/emit.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "quorv/platform/clock.h"
#include "quorv/platform/console.h"

namespace {

// One destination of lines: standard output or the log file. The tool
// keeps the text itself and hands the stream only whole lines (and, at the
// end, whatever is left), so that a run that ends abruptly leaves no line
// cut in two, and so that an interruption can still write what was
// formatted before it.
struct Stream {
  FILE* file = nullptr;
  std::string pending;         // formatted, not yet written
  size_t complete = 0;         // pending[0, complete) ends with a line end
  bool immediate = false;      // a terminal: written at once, as it comes
  bool consoleWindow = false;  // Windows console: written as characters
  bool atLineStart = true;     // the last byte written ended a line
  bool lost = false;           // a write failed
  int lostErrno = 0;
};

// Held past the end of main: an interruption may come while the process
// is on its way out, and must not find them destroyed.
Stream& standard_output() {
  static Stream* stream = [] {
    auto* made = new Stream;
    made->file = stdout;
    return made;
  }();
  return *stream;
}
Stream* g_log = nullptr;
std::mutex& output_lock() {
  static auto* lock = new std::mutex;
  return *lock;
}
bool g_finished = false;  // the last output is out: the process is ending

bool g_consoleIsTerminal = false;
ExitHandler g_exitHandler = nullptr;
void (*g_fatalCleanup)() = nullptr;

// Complete lines wait at most this long, and at most this much.
constexpr uint32_t kLineDelayMs = 1000;
constexpr size_t kPendingBytes = 64 * 1024;
uint32_t g_lastWrite = 0;

Stream& destination() { return g_log != nullptr ? *g_log : standard_output(); }

// Writes text at once, the pending lines or text that is not kept (nothing
// may be pending before that), and notes a write that was lost.
void write_text_now(Stream* stream, const char* text, size_t length) {
  bool written = true;
  if (stream->consoleWindow) {
    written = platform::write_console_window(text, length);
  } else {
    written = fwrite(text, 1, length, stream->file) == length &&
              fflush(stream->file) == 0;
  }
  if (!written && !stream->lost) {
    stream->lost = true;
    stream->lostErrno = errno;
  }
  stream->atLineStart = text[length - 1] == '\n';
}

// Writes the first `length` pending bytes.
void write_pending(Stream* stream, size_t length) {
  if (length == 0) return;
  write_text_now(stream, stream->pending.data(), length);
  stream->pending.erase(0, length);
  stream->complete = stream->complete > length ? stream->complete - length : 0;
  g_lastWrite = platform::tick_count();
}

void write_lines(Stream* stream) { write_pending(stream, stream->complete); }

void append(Stream* stream, const char* text, size_t length) {
  if (length == 0) return;
  stream->pending.append(text, length);
  for (size_t i = length; i > 0; --i) {
    if (text[i - 1] == '\n') {
      stream->complete = stream->pending.size() - length + i;
      break;
    }
  }
  if (stream->immediate) {
    write_pending(stream, stream->pending.size());
  } else if (stream->complete >= kPendingBytes ||
             (stream->complete > 0 &&
              platform::tick_count() - g_lastWrite >= kLineDelayMs)) {
    write_lines(stream);
  }
}

void append_formatted(Stream* stream, const char* format, va_list arguments) {
  char small[512];
  va_list again;
  va_copy(again, arguments);
  const int length = vsnprintf(small, sizeof small, format, arguments);
  if (length < 0) {
    va_end(again);
    return;
  }
  const size_t size = static_cast<size_t>(length);
  std::lock_guard<std::mutex> hold(output_lock());
  if (size < sizeof small) {
    append(stream, small, size);
  } else {
    std::string text(size + 1, '\0');
    vsnprintf(text.data(), text.size(), format, again);
    append(stream, text.data(), size);
  }
  va_end(again);
}

// Everything still held, an unfinished line too: the run's own end.
void write_everything(Stream* stream) {
  write_pending(stream, stream->pending.size());
}

// A terminating signal: the lines formatted so far, then the line that
// says why the run stops here. A line still being built (a file whose
// verdict never came) is left out, so no line is half written.
void end_interrupted(int number, const char* name) {
  std::mutex& lock = output_lock();
  // A write that blocks (a pipe nobody reads) must not keep the process:
  // a second at most.
  bool locked = lock.try_lock();
  for (int tries = 0; !locked && tries < 100; ++tries) {
    platform::sleep_milliseconds(10);
    locked = lock.try_lock();
  }
  if (locked && g_finished) {
    lock.unlock();
    return;  // the process ends on its own already
  }
  if (locked) {
    Stream& out = destination();
    if (g_log != nullptr) write_lines(&standard_output());
    out.pending.resize(out.complete);
    write_lines(&out);
    // On a terminal the prompt may have left the cursor mid-line.
    if (!out.atLineStart || out.immediate) append(&out, "\n", 1);
    std::string line = " *** Run interrupted by ";
    line += name;
    line += ": the rest was not checked ***\n";
    append(&out, line.data(), line.size());
    write_everything(&out);
  }
  std::_Exit(128 + number);
}

}  // namespace

void emit(int level, const char* format, ...) {
  if (level == MSG_LISTING && !g_settings.listFiles) return;
  va_list arguments;
  va_start(arguments, format);
  append_formatted(&destination(), format, arguments);
  va_end(arguments);
}

void fatal(const char* format, ...) {
  // Written without asking for memory, which may be what ran out: the
  // lines so far, then the message formatted on the stack.
  char message[8192];
  va_list arguments;
  va_start(arguments, format);
  const int length = vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  {
    std::lock_guard<std::mutex> hold(output_lock());
    Stream& out = destination();
    write_everything(&out);
    const char* prefix = g_log != nullptr ? "Error ** " : "Error : ** ";
    write_text_now(&out, prefix, strlen(prefix));
    if (length > 0) {
      const size_t size = static_cast<size_t>(length) < sizeof message
                              ? static_cast<size_t>(length)
                              : sizeof message - 1;
      write_text_now(&out, message, size);
    }
  }
  void (*cleanup)() = g_fatalCleanup;
  g_fatalCleanup = nullptr;
  if (cleanup != nullptr) cleanup();
  exit_process(100);
}

void set_fatal_cleanup(void (*cleanup)()) { g_fatalCleanup = cleanup; }

void console(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  append_formatted(&standard_output(), format, arguments);
  va_end(arguments);
}

void flush_console_for_viewer() {
  if (!g_consoleIsTerminal) return;
  std::lock_guard<std::mutex> hold(output_lock());
  write_everything(&standard_output());
}

void flush_output() {
  std::lock_guard<std::mutex> hold(output_lock());
  write_lines(&standard_output());
  if (g_log != nullptr) write_lines(g_log);
}

bool open_log_file(const char* name, bool append) {
  FILE* file = platform::open_text_file(name, append ? "a+t" : "wt");
  if (file == nullptr) return false;
  // The tool holds the lines itself (see Stream).
  setvbuf(file, nullptr, _IONBF, 0);
  std::lock_guard<std::mutex> hold(output_lock());
  // An earlier log file stays open, with all it was given.
  if (g_log != nullptr) {
    write_everything(g_log);
    static auto* earlier = new std::vector<Stream*>;
    earlier->push_back(g_log);
  }
  g_log = new Stream;
  g_log->file = file;
  return true;
}

bool log_file_open() { return g_log != nullptr; }

bool close_log_file() {
  std::lock_guard<std::mutex> hold(output_lock());
  if (g_log == nullptr) return true;
  write_everything(g_log);
  const bool written = !g_log->lost && ferror(g_log->file) == 0;
  const bool closed = fclose(g_log->file) == 0;
  delete g_log;
  g_log = nullptr;
  return written && closed;
}

bool finish_console_output() {
  std::lock_guard<std::mutex> hold(output_lock());
  Stream& out = standard_output();
  write_everything(&out);
  if (out.lost) {
    errno = out.lostErrno;
    return false;
  }
  return ferror(stdout) == 0;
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
  {
    std::lock_guard<std::mutex> hold(output_lock());
    if (g_log != nullptr) write_everything(g_log);
    if (g_exitHandler == nullptr) g_finished = true;
  }
  if (g_exitHandler != nullptr) g_exitHandler(status);
  std::exit(status);
}

void set_exit_handler(ExitHandler handler) { g_exitHandler = handler; }

void configure_console_output() {
  g_consoleIsTerminal = platform::stdout_is_terminal();
  Stream& out = standard_output();
  out.immediate = g_consoleIsTerminal;
  out.consoleWindow = platform::stdout_is_console_window();
  setvbuf(stdout, nullptr, _IONBF, 0);
  g_lastWrite = platform::tick_count();
  platform::handle_interruptions(end_interrupted);
}

bool console_is_terminal() { return g_consoleIsTerminal; }
