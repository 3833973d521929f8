/*
 * Builds JSON objects as text and writes each one as a line of a single output file shared by the
 * whole process. The json_ adders append members to an object's `fields`, and json_line puts the
 * braces and the line end around them. Bytes that are not UTF-8 are kept by adding a base64 member
 * beside the readable one. Lines written before open_json_file or after close_json_file are
 * dropped, and a failed write shows only in the result of close_json_file.
 */
#include "support/json_lines.h"

#include <cstdio>

#include "quorv/platform/console.h"

namespace {

FILE* g_jsonFile = nullptr;

// The length of the valid UTF-8 sequence at `bytes[i]`, or 0. Overlong
// forms, surrogates and code points past U+10FFFF are not valid.
size_t sequence_length(std::string_view bytes, size_t i) {
  const auto byte = [&](size_t k) {
    return static_cast<unsigned char>(bytes[k]);
  };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 80 80 would be an overlong U+0000, and ED A0 80 would be the surrogate U+D800, so these
    // leads narrow the second byte's range.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the continuation bytes are read: a sequence cut off by the end would be read
  // past it.
  if (i + length > bytes.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

// Leaves the object ending in a colon, so the caller must append exactly one value next.
void add_key(JsonObject* object, const char* key) {
  if (!object->fields.empty()) object->fields += ',';
  object->fields += json_quoted(key);
  object->fields += ':';
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = sequence_length(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = sequence_length(bytes, i);
    if (length == 0) {
      // U+FFFD stands for one bad byte, and reading resumes at the next: E2 41 gives U+FFFD and
      // then "A".
      text += "\xEF\xBF\xBD";
      ++i;
    } else {
      text.append(bytes.substr(i, length));
      i += length;
    }
  }
  return text;
}

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t count = bytes.size() - i < 3 ? bytes.size() - i : 3;
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k) {
      group <<= 8;
      if (k < count) group |= static_cast<unsigned char>(bytes[i + k]);
    }
    for (size_t k = 0; k < 4; ++k) {
      // `count` bytes fill `count` + 1 digits and "=" pads the rest: "M" (4D) gives digits 19 and
      // 16, so "TQ==".
      text += k <= count ? kDigits[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return text;
}

std::string json_quoted(std::string_view utf8) {
  std::string text = "\"";
  for (const char c : utf8) {
    switch (c) {
      case '"':
        text += "\\\"";
        break;
      case '\\':
        text += "\\\\";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\r':
        text += "\\r";
        break;
      case '\t':
        text += "\\t";
        break;
      default:
        // Without the cast, a signed char would make UTF-8 bytes from 0x80 up negative, and they
        // would be escaped as controls.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          snprintf(escape, sizeof escape, "\\u%04x",
                   static_cast<unsigned>(static_cast<unsigned char>(c)));
          text += escape;
        } else {
          text += c;
        }
    }
  }
  text += '"';
  return text;
}

void json_text(JsonObject* object, const char* key, std::string_view value) {
  add_key(object, key);
  object->fields += json_quoted(value);
}

// With key "name", the bytes 61 FF give "name" with "a" and U+FFFD, and "name_base64" with "Yf8=".
void json_name(JsonObject* object, const char* key, std::string_view bytes) {
  if (valid_utf8(bytes)) {
    json_text(object, key, bytes);
    return;
  }
  json_text(object, key, lossy_utf8(bytes));
  const std::string bytesKey = std::string(key) + "_base64";
  json_text(object, bytesKey.c_str(), base64(bytes));
}

void json_number(JsonObject* object, const char* key, uint64_t value) {
  add_key(object, key);
  object->fields += std::to_string(value);
}

void json_flag(JsonObject* object, const char* key, bool value) {
  add_key(object, key);
  object->fields += value ? "true" : "false";
}

std::string json_line(const JsonObject& object) {
  return "{" + object.fields + "}\n";
}

bool open_json_file(const char* name) {
  // Binary: a line ends with "\n" on every system, as JSON Lines asks.
  FILE* file = platform::open_text_file(name, "wb");
  if (file == nullptr) return false;
  // Closed only once the new file is open, so a failed open leaves the earlier one in use.
  if (g_jsonFile != nullptr) fclose(g_jsonFile);
  g_jsonFile = file;
  return true;
}

bool json_file_open() { return g_jsonFile != nullptr; }

void write_json(const JsonObject& object) {
  if (g_jsonFile == nullptr) return;
  const std::string line = json_line(object);
  fwrite(line.data(), 1, line.size(), g_jsonFile);
}

bool close_json_file() {
  if (g_jsonFile == nullptr) return true;
  // The flush brings out errors of text still buffered; ferror remembers those of earlier writes.
  const bool written = fflush(g_jsonFile) == 0 && ferror(g_jsonFile) == 0;
  const bool closed = fclose(g_jsonFile) == 0;
  g_jsonFile = nullptr;
  return written && closed;
}
