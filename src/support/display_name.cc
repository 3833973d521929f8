#include "support/display_name.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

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

uint32_t code_point(std::string_view text, size_t at, size_t length) {
  const auto byte = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[at + i]));
  };
  uint32_t value = byte(0) & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) value = (value << 6) | (byte(i) & 0x3F);
  return value;
}

struct Range {
  uint32_t first;
  uint32_t last;
};

bool in_ranges(uint32_t value, const Range* ranges, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (value >= ranges[i].first && value <= ranges[i].last) return true;
  }
  return false;
}

// Marks drawn on the character before them, and the zero-width ones.
constexpr Range kNoColumn[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
    {0x064B, 0x065F}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},
    {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x20D0, 0x20FF},
    {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}};

// East Asian wide and fullwidth characters, and the emoji drawn wide.
constexpr Range kTwoColumns[] = {
    {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},
    {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
    {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};

// How many columns a terminal gives one character: a control counts as
// the "?" shown for it, a byte outside UTF-8 as one.
size_t character_columns(std::string_view text, size_t at, Character c) {
  if (c.control || c.length == 1) return 1;
  const uint32_t value = code_point(text, at, c.length);
  if (in_ranges(value, kNoColumn, std::size(kNoColumn))) return 0;
  if (in_ranges(value, kTwoColumns, std::size(kTwoColumns))) return 2;
  return 1;
}

}  // namespace

size_t screen_columns(std::string_view text) {
  size_t columns = 0;
  for (size_t at = 0; at < text.size();) {
    const Character c = character_at(text, at);
    columns += character_columns(text, at, c);
    at += c.length;
  }
  return columns;
}

int padding_to_columns(std::string_view text, size_t columns) {
  const size_t used = screen_columns(text);
  return used < columns ? static_cast<int>(columns - used) : 0;
}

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
