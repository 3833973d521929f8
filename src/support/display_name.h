// Names as a line shows them. A name is data: on a terminal its control
// characters would move the cursor, retitle the window or forge a line, so
// there each is shown as "?", as ls does; a log file and redirected output
// get the name's bytes exactly.
#ifndef QUORV_SUPPORT_DISPLAY_NAME_H_
#define QUORV_SUPPORT_DISPLAY_NAME_H_

#include <cstddef>
#include <string>
#include <string_view>

// Whether `text` holds a character a terminal takes as a control: a byte
// 0x01-0x1F or 0x7F, a C1 control (U+0080-U+009F) in UTF-8, or a byte
// 0x80-0x9F outside any UTF-8 sequence, which 8-bit terminals take as one.
bool has_terminal_controls(std::string_view text);

// `text` with each of those controls replaced by one "?"; every other byte,
// valid UTF-8 or not, stays as it is.
std::string terminal_safe_text(std::string_view text);

// How many columns a terminal takes to show `text`: a wide (East Asian,
// fullwidth, emoji) character two, a combining mark none, a control or a
// byte outside UTF-8 one, like the "?" that may stand for it.
size_t screen_columns(std::string_view text);

// How many spaces after `text` fill it to `columns` screen columns, so that
// name fields line up on screen whatever the names' scripts: a printf width
// counts bytes, which an accented name fills before its columns. Printed
// as "%s%*s" with "" after the count.
int padding_to_columns(std::string_view text, size_t columns);

// What a line that emit() writes shows for `name`: `name` itself, unless
// that line goes to a terminal and the name holds a control; then its safe
// form, kept in *shown. The result lives as long as `name` and *shown.
const char* display_name(const char* name, std::string* shown);
inline const char* display_name(const std::string& name, std::string* shown) {
  return display_name(name.c_str(), shown);
}

// The same for a line written to the console directly.
const char* console_display_name(const char* name, std::string* shown);

#endif  // QUORV_SUPPORT_DISPLAY_NAME_H_
