// The text of a checksum list: the lines of GNU sha256sum and xxh128sum
// (digest, two spaces, name), their BSD tagged form ("SHA256 (name) =
// digest"), comments and blank lines. Names are relative to the tree's
// folder with "/" between their parts. A list is outside input: a line
// that names anything outside the tree is refused here.
#ifndef QUORV_SUPPORT_CHECKSUM_LIST_H_
#define QUORV_SUPPORT_CHECKSUM_LIST_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "quorv/platform/digest.h"

// The digest kind a list file's name asks for: ".xxh128" (in any case) is
// XXH3-128, any other SHA-256.
platform::DigestKind list_digest_kind(std::string_view listName);
// "SHA256" or "XXH128": the tag of BSD lines, also said in the header.
const char* digest_tag(platform::DigestKind kind);

// Lower-case hex: `length` * 2 characters at `text`, no terminator.
void write_hex_digest(const unsigned char* digest, size_t length, char* text);
std::string hex_digest(const unsigned char* digest, size_t length);

// One entry line, with its line end. A name holding a newline, or (in a
// SHA-256 list) a backslash, is written as GNU writes it: the line begins
// with "\" and the name has "\\" and "\n" in their place. xxh128sum reads
// a backslash as it is, so an XXH3-128 list escapes only for a newline.
// Appended to `text`: a long list's lines are made in its block, with no
// string of their own.
void append_entry_line(std::string* text, platform::DigestKind kind,
                       std::string_view hexDigest, std::string_view name);
std::string entry_line(platform::DigestKind kind, std::string_view hexDigest,
                       std::string_view name);
// A comment line naming a file: "# " + `what` + ": " + the name, escaped as
// above whenever it holds a backslash or a newline, so that the comment
// stays one line.
std::string comment_line(const std::string& what, const std::string& name);

enum class LineVerdict {
  kEntry,    // a digest and a name
  kNothing,  // a comment or a blank line
  kBad,      // skipped: see the problem
};

enum class LineProblem {
  kNone,
  kUnreadable,    // not a line of any known form
  kWrongLength,   // the digest is not of the list's kind's length
  kOtherKind,     // a tagged line of another digest kind
  kAbsolutePath,  // begins with a separator
  kDriveLetter,   // begins with a letter and a colon
  kParentPart,    // a ".." part
  kEmptyName,
  kNulByte,  // binary data
};

// The words a skipped line is reported with.
const char* line_problem_text(LineProblem problem);

struct ListLine {
  LineVerdict verdict = LineVerdict::kNothing;
  LineProblem problem = LineProblem::kNone;
  // The name relative to the tree, "/" between parts, "." parts dropped.
  std::string name;
  unsigned char digest[platform::kMaxDigestBytes] = {};
};

// Reads one line, without its line end (a CR before it is dropped too).
// With `backslashSeparates` (Windows) a backslash in a name is a
// separator as well, and becomes "/".
ListLine parse_list_line(std::string_view line, platform::DigestKind kind,
                         bool backslashSeparates);

#endif  // QUORV_SUPPORT_CHECKSUM_LIST_H_
