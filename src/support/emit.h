// Message output: every report, listing and fatal line passes through emit.
#ifndef QUORV_SUPPORT_EMIT_H_
#define QUORV_SUPPORT_EMIT_H_

#include <cstdio>

#include "quorv/records.h"

// The build names the printf that formats (QUORV_PRINTF_ARCHETYPE): the
// C99 one of the MinGW runtime is gnu_printf, not the system's printf.
#define QUORV_PRINTF_FORMAT(f, a) \
  __attribute__((format(QUORV_PRINTF_ARCHETYPE, f, a)))

// Formats to the log file when one is open, else to standard output.
// MSG_LISTING lines are dropped while listFiles is off; MSG_REPORT lines
// always go out.
void emit(int level, const char* format, ...) QUORV_PRINTF_FORMAT(2, 3);

// The one fatal path: the MSG_FATAL prefix ("Error : ** " on the console,
// "Error ** " in a log file) and the message, then status 100.
[[noreturn]] void fatal(const char* format, ...) QUORV_PRINTF_FORMAT(1, 2);
// Run by fatal before the process ends, once: a file half written is
// taken away. Null for none.
void set_fatal_cleanup(void (*cleanup)());

// Writes straight to the console, whatever the log state: the usage text,
// the log-open failure, the path-length refusal and the progress
// percentage. (The cancel prompt goes to the keyboard's own terminal.)
void console(const char* format, ...) QUORV_PRINTF_FORMAT(1, 2);
// Makes what console() wrote visible now when a person is watching.
void flush_console_for_viewer();

// Lines reach a log file or redirected output whole, as they are ended, at
// the latest a second later or here: the walk calls this at every folder,
// and the run before it waits (the prompt, the beeps).
void flush_output();

// Opens a log file (text mode) and makes it the destination of emit; an
// earlier log file stays open. False when it cannot be opened.
bool open_log_file(const char* name, bool append);
bool log_file_open();
// Closes the current log file; false when any write to it was lost.
bool close_log_file();

// Flushes standard output; false when any write to it was lost.
bool finish_console_output();

// Ends the process. The one way out for a fatal condition and the usage.
[[noreturn]] void exit_process(int status);

// Test seam: when set, exit_process calls this instead of ending the
// process. It must not return (a fuzz target throws from it).
using ExitHandler = void (*)(int status);
void set_exit_handler(ExitHandler handler);

// Sets standard output up: a terminal gets text as it comes, anything
// else whole lines. From here on a terminating signal (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT; Ctrl-C, Ctrl-Break or the console's closing on Windows)
// writes the lines formatted so far and one that says the run was
// interrupted, and ends the process with status 128 + its number.
void configure_console_output();
// Whether standard output is a terminal (a console on Windows), as found by
// configure_console_output.
bool console_is_terminal();

#endif  // QUORV_SUPPORT_EMIT_H_
