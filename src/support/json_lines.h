// JSON Lines for programs (/json.NAME): one flat object per line, each
// written as soon as what it tells is known.
//
// A small writer of the tool's own rather than a JSON library (Debian's
// nlohmann-json3-dev was the candidate): every object is flat (texts,
// numbers, flags) and written once, never read back; names that are not
// valid UTF-8 need a lossy text and their bytes beside it, where a library
// would stop with an error (an exception, which the tool does not use);
// and the Windows cross build would need the library's header found for
// MinGW as well. The pure pieces below are tested on their own.
#ifndef QUORV_SUPPORT_JSON_LINES_H_
#define QUORV_SUPPORT_JSON_LINES_H_

#include <cstdint>
#include <string>
#include <string_view>

// One object being built: its fields in the order they are added.
struct JsonObject {
  std::string fields;
};

// `value` must be UTF-8 (a fixed text of the tool's own).
void json_text(JsonObject* object, const char* key, std::string_view value);
// A name or path from the system: as text when it is valid UTF-8; else
// the text with U+FFFD for each byte that is not, and the bytes in base64
// under the key followed by "_base64".
void json_name(JsonObject* object, const char* key, std::string_view bytes);
void json_number(JsonObject* object, const char* key, uint64_t value);
void json_flag(JsonObject* object, const char* key, bool value);
// The object on one line: "{...}\n".
std::string json_line(const JsonObject& object);

bool valid_utf8(std::string_view bytes);
// Each byte that is not part of a valid UTF-8 sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);
std::string base64(std::string_view bytes);
// A JSON string of valid UTF-8: quotes, backslashes and control
// characters escaped.
std::string json_quoted(std::string_view utf8);

// The file: created (or emptied) at the start, closed at the end of the
// run. Written through a buffer, so lines reach the file as it fills.
bool open_json_file(const char* name);
bool json_file_open();
void write_json(const JsonObject& object);
// False when any write to it was lost.
bool close_json_file();

#endif  // QUORV_SUPPORT_JSON_LINES_H_
