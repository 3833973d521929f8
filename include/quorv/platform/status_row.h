// The terminal's last row as a status line: kept below the lines standard
// output scrolls, given back blank, and kept tidy across a stop (Ctrl-Z),
// a resize of the terminal or window, and a signal that ends the run.
#ifndef QUORV_PLATFORM_STATUS_ROW_H_
#define QUORV_PLATFORM_STATUS_ROW_H_

#include <cstddef>

namespace platform {

// Reserves the last row of the terminal (the console window on Windows)
// that standard output is. False when standard output is no terminal, or
// one that cannot keep a row apart (too small, or a dumb terminal).
bool open_status_row();
// The columns the row shows without wrapping, as the terminal is now; a
// resize since the last draw is taken in here. 0 once the row is lost.
size_t status_row_columns();
// Shows `text` (one line of ASCII, at most status_row_columns() long) on
// the row, in place of what it showed.
void draw_status_row(const char* text, size_t length);
// Blanks the row, which stays reserved.
void clear_status_row();
// Blanks the row and gives it back to the scrolling lines.
void close_status_row();

}  // namespace platform

#endif  // QUORV_PLATFORM_STATUS_ROW_H_
