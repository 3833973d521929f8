#include "support/display_name.h"

#include <cstddef>
#include <cstdint>

#include "support/emit.h"

namespace {

// The length of the valid UTF-8 sequence of two bytes or more at `at`
// (overlong forms, surrogates and values past U+10FFFF are not valid), or
// 0 when none starts there.
size_t utf8_sequence_length(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) {
    return static_cast<uint8_t>(text[at + i]);
  };
  const uint8_t lead = byte(0);
  size_t length = 0;
  uint8_t secondLow = 0x80;
  uint8_t secondHigh = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(1) < secondLow || byte(1) > secondHigh) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// One character of a name: its bytes, and whether a terminal takes it as
// a control.
struct Character {
  size_t length;
  bool control;
};

Character character_at(std::string_view text, size_t at) {
  const auto byte = static_cast<uint8_t>(text[at]);
  if (byte < 0x20 || byte == 0x7F) return {1, true};
  if (byte < 0x80) return {1, false};
  const size_t length = utf8_sequence_length(text, at);
  if (length == 0) return {1, byte <= 0x9F};  // a byte on its own
  // U+0080-U+009F: C2 80 to C2 9F.
  const bool c1 =
      length == 2 && byte == 0xC2 && static_cast<uint8_t>(text[at + 1]) <= 0x9F;
  return {length, c1};
}

}  // namespace

bool has_terminal_controls(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const Character c = character_at(text, at);
    if (c.control) return true;
    at += c.length;
  }
  return false;
}

std::string terminal_safe_text(std::string_view text) {
  std::string safe;
  safe.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const Character c = character_at(text, at);
    if (c.control) {
      safe += '?';
    } else {
      safe.append(text, at, c.length);
    }
    at += c.length;
  }
  return safe;
}

namespace {

const char* shown_for_terminal(const char* name, std::string* shown) {
  if (!has_terminal_controls(name)) return name;
  *shown = terminal_safe_text(name);
  return shown->c_str();
}

}  // namespace

const char* display_name(const char* name, std::string* shown) {
  if (log_file_open() || !console_is_terminal()) return name;
  return shown_for_terminal(name, shown);
}

const char* console_display_name(const char* name, std::string* shown) {
  if (!console_is_terminal()) return name;
  return shown_for_terminal(name, shown);
}
