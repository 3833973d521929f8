// The POSIX side's own: what the terminal's signal handlers and the status
// row tell each other.
#ifndef QUORV_PLATFORM_POSIX_TERMINAL_ROW_H_
#define QUORV_PLATFORM_POSIX_TERMINAL_ROW_H_

namespace platform {

// Makes sure the handlers that give the terminal back on a stop or a
// terminating signal are in place; false without a controlling terminal.
bool watch_terminal_signals();

// From those handlers (async-signal-safe): blanks the status row and gives
// it back to the scrolling lines, so that the shell's prompt after a stop
// or the end finds the whole screen its own. The next draw after a
// continue reserves the row again.
void give_back_status_row();
// The same when the process is ending: the row is never drawn again.
// Also safe from another thread than the one drawing.
void end_status_row();

}  // namespace platform

#endif  // QUORV_PLATFORM_POSIX_TERMINAL_ROW_H_
