/*
 * Reads and writes the lines of checksum lists. Reading accepts a digest followed by a name as
 * well as the tagged form "SHA256 (name) = digest"; writing produces the first. parse_list_line
 * tells the forms apart and both end in finish_entry, which checks the digest length, undoes
 * escapes and makes the name relative to the tree, so an entry leaves here with binary digest
 * bytes and a cleaned name. A refused line carries the problem that line_problem_text puts into
 * words. Nothing is kept between lines, so the caller passes the digest kind each time.
 */
#include "support/checksum_list.h"

#include <cstring>

namespace {

constexpr const char kHexDigits[] = "0123456789abcdef";

// Either case is accepted, so "B" and "b" both give 11. The -1 is what ends the count in hex_run.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A line feed would split the entry in two, so it forces escaping for both kinds. A backslash
// alone does so only for SHA-256; an XXH128 line keeps it as it is, and without the leading marker
// it is read back unchanged.
bool needs_escape(platform::DigestKind kind, std::string_view name) {
  if (name.find('\n') != std::string_view::npos) return true;
  return kind == platform::DigestKind::kSha256 &&
         name.find('\\') != std::string_view::npos;
}

// Once a name is escaped, its backslashes are doubled for either kind, or unescape could not tell
// them from the start of an escape.
void append_escaped(std::string* text, std::string_view name) {
  for (char c : name) {
    if (c == '\\') {
      *text += "\\\\";
    } else if (c == '\n') {
      *text += "\\n";
    } else {
      *text += c;
    }
  }
}

std::string escaped(std::string_view name) {
  std::string text;
  text.reserve(name.size() + 8);
  append_escaped(&text, name);
  return text;
}

// Undoes GNU's escapes; false for an escape GNU never writes.
bool unescape(std::string_view text, std::string* name) {
  name->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *name += text[i];
      continue;
    }
    // Steps onto the character after the backslash; a backslash at the very end has none and makes
    // the name invalid.
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\':
        *name += '\\';
        break;
      case 'n':
        *name += '\n';
        break;
      case 'r':
        *name += '\r';
        break;
      default:
        return false;
    }
  }
  return true;
}

// Counts the hex digits at the start of `text`.
size_t hex_run(std::string_view text) {
  size_t count = 0;
  while (count < text.size() && hex_value(text[count]) >= 0) ++count;
  return count;
}

// Expects hex digits only, an even number of them, and room for half as many bytes. finish_entry
// checks the length first. "a7" becomes 10 * 16 + 7 = 167.
void read_hex(std::string_view hex, unsigned char* digest) {
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    digest[i / 2] = static_cast<unsigned char>(hex_value(hex[i]) * 16 +
                                               hex_value(hex[i + 1]));
  }
}

bool is_blank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t') return false;
  }
  return true;
}

ListLine bad(LineProblem problem) {
  ListLine line;
  line.verdict = LineVerdict::kBad;
  line.problem = problem;
  return line;
}

// Turns a name as the list gives it into one relative to the tree, or
// says why it cannot be one.
LineProblem tree_name(std::string raw, bool backslashSeparates,
                      std::string* name) {
  // Done before the checks below, so that "\dir" is caught as absolute and "..\x" as a parent
  // part.
  if (backslashSeparates) {
    for (char& c : raw) {
      if (c == '\\') c = '/';
    }
  }
  if (raw.empty()) return LineProblem::kEmptyName;
  if (raw[0] == '/') return LineProblem::kAbsolutePath;
  // Refuses "c:name" as well as "c:/name", whether or not backslashes separate.
  if (raw.size() >= 2 && raw[1] == ':' &&
      ((raw[0] >= 'a' && raw[0] <= 'z') || (raw[0] >= 'A' && raw[0] <= 'Z'))) {
    return LineProblem::kDriveLetter;
  }
  name->clear();
  size_t start = 0;
  // Rebuilds the name part by part and drops empty and "." parts: "./a//b/" becomes "a/b". Equal
  // names written differently thus come out the same.
  while (start <= raw.size()) {
    size_t end = raw.find('/', start);
    if (end == std::string::npos) end = raw.size();
    const std::string_view part(raw.data() + start, end - start);
    // Refused wherever it stands, even in "a/../b", which would stay inside the tree.
    if (part == "..") return LineProblem::kParentPart;
    if (!part.empty() && part != ".") {
      if (!name->empty()) *name += '/';
      name->append(part);
    }
    start = end + 1;
  }
  // A name made only of dots and slashes to drop, such as "./", has nothing left.
  return name->empty() ? LineProblem::kEmptyName : LineProblem::kNone;
}

// The tag of a BSD line, from the start of the line to " (".
bool tagged_kind(std::string_view tag, platform::DigestKind* kind) {
  // The tag must match exactly, case included.
  if (tag == "SHA256") {
    *kind = platform::DigestKind::kSha256;
    return true;
  }
  if (tag == "XXH128") {
    *kind = platform::DigestKind::kXxh128;
    return true;
  }
  return false;
}

ListLine finish_entry(std::string_view hex, std::string_view rawName,
                      bool isEscaped, platform::DigestKind kind,
                      bool backslashSeparates) {
  // 64 hex digits for SHA-256, 32 for XXH128. Checked before the digest is stored, so read_hex
  // writes exactly one digest of this kind.
  if (hex.size() != platform::digest_size(kind) * 2) {
    return bad(LineProblem::kWrongLength);
  }
  std::string raw;
  if (isEscaped) {
    // Escapes are undone before tree_name sees the name; the other way round their backslashes
    // could be turned into slashes.
    if (!unescape(rawName, &raw)) return bad(LineProblem::kUnreadable);
  } else {
    raw.assign(rawName);
  }
  ListLine line;
  const LineProblem problem = tree_name(raw, backslashSeparates, &line.name);
  if (problem != LineProblem::kNone) return bad(problem);
  line.verdict = LineVerdict::kEntry;
  read_hex(hex, line.digest);
  return line;
}

// Sets tagged once the line has this form. The result is then final, even a bad one; otherwise the
// caller picks the problem itself.
ListLine parse_tagged(std::string_view text, bool isEscaped,
                      platform::DigestKind kind, bool backslashSeparates,
                      bool* tagged) {
  *tagged = false;
  // The first opening and the last closing are taken, so a name may contain both: "SHA256 (a) = b)
  // = " followed by the digest names "a) = b".
  const size_t open = text.find(" (");
  const size_t close = text.rfind(") = ");
  // The last test also keeps the length of the name, close - open - 2, from wrapping below zero.
  if (open == std::string_view::npos || close == std::string_view::npos ||
      close < open + 2) {
    return bad(LineProblem::kUnreadable);
  }
  const std::string_view tag = text.substr(0, open);
  const std::string_view hex = text.substr(close + 4);
  if (tag.empty() || hex_run(hex) != hex.size() || hex.empty()) {
    return bad(LineProblem::kUnreadable);
  }
  *tagged = true;
  platform::DigestKind lineKind;
  // lineKind is set only when the tag is known, so the order of the two tests matters.
  if (!tagged_kind(tag, &lineKind) || lineKind != kind) {
    return bad(LineProblem::kOtherKind);
  }
  return finish_entry(hex, text.substr(open + 2, close - open - 2), isEscaped,
                      kind, backslashSeparates);
}

}  // namespace

// SHA-256 unless the name ends in the extension, in any case of letters: "files.XXH128" selects
// XXH128.
platform::DigestKind list_digest_kind(std::string_view listName) {
  constexpr std::string_view kExtension = ".xxh128";
  // A shorter name would make the subtraction below wrap.
  if (listName.size() < kExtension.size()) {
    return platform::DigestKind::kSha256;
  }
  const std::string_view end =
      listName.substr(listName.size() - kExtension.size());
  for (size_t i = 0; i < end.size(); ++i) {
    if (lower_ascii(end[i]) != kExtension[i]) {
      return platform::DigestKind::kSha256;
    }
  }
  return platform::DigestKind::kXxh128;
}

const char* digest_tag(platform::DigestKind kind) {
  return kind == platform::DigestKind::kSha256 ? "SHA256" : "XXH128";
}

// Writes two characters per byte, high half first, and no terminator; text needs room for length *
// 2.
void write_hex_digest(const unsigned char* digest, size_t length, char* text) {
  for (size_t i = 0; i < length; ++i) {
    text[i * 2] = kHexDigits[digest[i] >> 4];
    text[i * 2 + 1] = kHexDigits[digest[i] & 15];
  }
}

std::string hex_digest(const unsigned char* digest, size_t length) {
  std::string text(length * 2, '0');
  write_hex_digest(digest, length, text.data());
  return text;
}

// The marker goes before the digest, where parse_list_line looks for it, and the two spaces are
// the separator it skips.
void append_entry_line(std::string* text, platform::DigestKind kind,
                       std::string_view hexDigest, std::string_view name) {
  const bool escapes = needs_escape(kind, name);
  if (escapes) *text += '\\';
  text->append(hexDigest).append("  ");
  if (escapes) {
    append_escaped(text, name);
  } else {
    text->append(name);
  }
  *text += '\n';
}

std::string entry_line(platform::DigestKind kind, std::string_view hexDigest,
                       std::string_view name) {
  std::string text;
  append_entry_line(&text, kind, hexDigest, name);
  return text;
}

// An escaped line feed keeps the rest of the name from becoming a line of its own that would be
// read as an entry.
std::string comment_line(const std::string& what, const std::string& name) {
  const bool plain = name.find_first_of("\\\n") == std::string::npos;
  return "# " + what + ": " + (plain ? name : escaped(name)) + "\n";
}

const char* line_problem_text(LineProblem problem) {
  switch (problem) {
    case LineProblem::kNone:
      return "";
    case LineProblem::kUnreadable:
      return "not a checksum line";
    case LineProblem::kWrongLength:
      return "digest of the wrong length";
    case LineProblem::kOtherKind:
      return "digest of another kind";
    case LineProblem::kAbsolutePath:
      return "absolute path";
    case LineProblem::kDriveLetter:
      return "path with a drive letter";
    case LineProblem::kParentPart:
      return "path with a .. part";
    case LineProblem::kEmptyName:
      return "no file name";
    case LineProblem::kNulByte:
      return "binary data";
  }
  return "";
}

// The line comes without its line feed. Binary data is ruled out first, then blank lines and
// comments, and only then are the two forms tried.
ListLine parse_list_line(std::string_view line, platform::DigestKind kind,
                         bool backslashSeparates) {
  // Left over from a CRLF line ending; it would otherwise become part of the name or the digest.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (memchr(line.data(), '\0', line.size()) != nullptr) {
    return bad(LineProblem::kNulByte);
  }
  // An empty line counts as blank, so line[0] is read only when there is a first character.
  if (is_blank(line) || line[0] == '#') return ListLine{};
  const bool isEscaped = line[0] == '\\';
  if (isEscaped) line.remove_prefix(1);
  const size_t hexLength = hex_run(line);
  // GNU: digest, a space, then a space (text) or "*" (binary), the name.
  if (hexLength > 0 && line.size() > hexLength + 2 && line[hexLength] == ' ' &&
      (line[hexLength + 1] == ' ' || line[hexLength + 1] == '*')) {
    // The size test above leaves at least one character for the name. Further spaces belong to it.
    return finish_entry(line.substr(0, hexLength), line.substr(hexLength + 2),
                        isEscaped, kind, backslashSeparates);
  }
  bool tagged = false;
  ListLine taggedLine =
      parse_tagged(line, isEscaped, kind, backslashSeparates, &tagged);
  if (tagged) return taggedLine;
  // A digest and a separator with nothing after it names no file.
  if (hexLength > 0 && line.size() >= hexLength + 1 &&
      line.substr(hexLength).find_first_not_of(" *") ==
          std::string_view::npos) {
    return bad(LineProblem::kEmptyName);
  }
  // A digest with no separator at all also ends here.
  return bad(LineProblem::kUnreadable);
}
