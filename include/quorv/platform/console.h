// The person's side of a run: the terminal (the console on Windows) that
// keys are read from and the prompt is written to, standard output, the
// bell, the command line as typed, and the log file.
#ifndef QUORV_PLATFORM_CONSOLE_H_
#define QUORV_PLATFORM_CONSOLE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

// The keyboard is the terminal (the console on Windows), whatever standard
// input and output are. The terminal's settings are given back on every
// way out, and after a stop (Ctrl-Z) until the run is in the foreground.
bool key_waiting();
int read_key();  // waits for one keystroke, without echo
// Writes to the terminal the keys are read from, so that the person at the
// keyboard sees it also when output is redirected; false without one.
bool write_to_keyboard_terminal(const char* text, size_t length);

// Sounds one tone; false when nothing can sound (no console or terminal),
// in which case the caller does not pause between tones either.
bool sound_tone(uint32_t hertz, uint32_t milliseconds);

// Whether standard output is a terminal (a console on Windows).
bool stdout_is_terminal();

// Windows: whether standard output is a console window, which is written
// characters (WriteConsoleW) rather than bytes. Always false on POSIX.
bool stdout_is_console_window();
// Writes UTF-8 text to that console window; false when it was not written.
// A character cut between two writes is held until its rest comes.
bool write_console_window(const char* text, size_t length);

// Windows: the process's command line as UTF-8, for the tool to split by
// its own rule. False on POSIX, where the arguments come split.
bool command_line_text(std::string* line);

// The end of a run from outside: SIGINT, SIGTERM, SIGHUP and SIGQUIT on
// POSIX; Ctrl-C, Ctrl-Break and the console's closing on Windows. Once
// this is called, such an end no longer kills the process at once:
// `handler` is called on a thread of its own, after the terminal's
// settings are given back, whatever the run's threads are doing (a read
// that never returns included), with the signal's number and name
// ("SIGTERM"; on Windows "Ctrl-C" with SIGINT's number, "Ctrl-Break" with
// SIGBREAK's, the console's closing with 1). The handler ends the process;
// it returns only where the process is ending already.
using InterruptionHandler = void (*)(int number, const char* name);
void handle_interruptions(InterruptionHandler handler);

// fopen with a UTF-8 name, for the log file.
FILE* open_text_file(const char* name, const char* mode);

}  // namespace platform

#endif  // QUORV_PLATFORM_CONSOLE_H_
