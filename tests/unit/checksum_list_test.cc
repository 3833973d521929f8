// The lines of a checksum list, written and read: GNU and BSD forms,
// escapes, and the names a list must never make the tool open.
#include "support/checksum_list.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::DigestKind;

// These tests take the writer and the reader of list lines first each against fixed tables, then
// one feeding the other. Digests are hex text with two digits to the byte, so the 64 digits of
// kSha make 32 bytes and the 32 of kXxh make 16. The second half of kXxh is in upper case, which
// ReadsTheDigestInEitherCase relies on.
const std::string kSha(64, 'a');
const std::string kXxh = "0123456789abcdefFEDCBA9876543210";

// Only the last extension counts, in either case, and SHA-256 is the answer for a name that is not
// recognised: a bare "xxh128" has no dot before it, and "copy.xxh128.txt" ends in .txt.
TEST(ChecksumListTest, KindFollowsExtension) {
  EXPECT_EQ(list_digest_kind("copy.xxh128"), DigestKind::kXxh128);
  EXPECT_EQ(list_digest_kind("dir/COPY.XXH128"), DigestKind::kXxh128);
  EXPECT_EQ(list_digest_kind("copy.sha256"), DigestKind::kSha256);
  EXPECT_EQ(list_digest_kind("xxh128"), DigestKind::kSha256);
  EXPECT_EQ(list_digest_kind("copy.xxh128.txt"), DigestKind::kSha256);
}

TEST(ChecksumListTest, HexDigest) {
  // The 0x00 must keep both its zeros, and 0x9f and 0xa0 cross from digits to letters in either
  // half of a byte.
  const unsigned char bytes[] = {0x00, 0x9f, 0xa0, 0xff};
  EXPECT_EQ(hex_digest(bytes, 4), "009fa0ff");
}

struct WriteCase {
  DigestKind kind;
  const char* name;
  const char* line;
};

// A leading backslash tells the reader that the name is escaped, so it appears only on lines where
// something was. With SHA-256 a backslash in the name is enough to cause that; with XXH128 it
// takes the newline, but then the backslashes on that line are doubled as well.
TEST(ChecksumListTest, EntryLinesEscapeAsTheirReadersNeed) {
  const WriteCase cases[] = {
      {DigestKind::kSha256, "a b/c", "HEX  a b/c\n"},
      {DigestKind::kSha256, "back\\slash", "\\HEX  back\\\\slash\n"},
      {DigestKind::kSha256, "new\nline", "\\HEX  new\\nline\n"},
      {DigestKind::kSha256, "\xff\xfe", "HEX  \xff\xfe\n"},
      // xxh128sum takes a backslash as it is, and knows no escapes.
      {DigestKind::kXxh128, "back\\slash", "HEX  back\\slash\n"},
      {DigestKind::kXxh128, "new\nline\\", "\\HEX  new\\nline\\\\\n"},
  };
  for (const WriteCase& c : cases) {
    EXPECT_EQ(entry_line(c.kind, "HEX", c.name), c.line) << c.name;
  }
}

// A raw newline in a name would end the comment early and leave its tail to be read as a line of
// its own.
TEST(ChecksumListTest, CommentsStayOneLine) {
  EXPECT_EQ(comment_line("read failure", "a/b"), "# read failure: a/b\n");
  EXPECT_EQ(comment_line("read failure", "a\nb\\c"),
            "# read failure: a\\nb\\\\c\n");
}

TEST(ChecksumListTest, ReadsEachForm) {
  const std::string sha = kSha;
  const std::string xxh = kXxh;
  struct Row {
    std::string line;
    DigestKind kind;
    // True makes a backslash in the name a folder separator, so back\slash is read as back/slash
    // and \x as an absolute path; false keeps it as a character of the name.
    bool backslashSeparates;
    LineVerdict verdict;
    LineProblem problem;
    std::string name;
  };
  const DigestKind S = DigestKind::kSha256;
  const DigestKind X = DigestKind::kXxh128;
  const LineVerdict E = LineVerdict::kEntry;
  const LineVerdict N = LineVerdict::kNothing;
  const LineVerdict B = LineVerdict::kBad;
  const LineProblem ok = LineProblem::kNone;
  // The problem reported depends on which check wins: an XXH128 tag in a SHA-256 list also has 32
  // digits where 64 are due, yet the answer is kOtherKind and not kWrongLength. Dot parts are
  // dropped before the name is tested for being empty, so "./." gives kEmptyName.
  const Row rows[] = {
      {sha + "  a b", S, false, E, ok, "a b"},
      {sha + " *bin/x", S, false, E, ok, "bin/x"},
      {sha + "  a\r", S, false, E, ok, "a"},
      {"\\" + sha + "  back\\\\slash", S, false, E, ok, "back\\slash"},
      {"\\" + sha + "  new\\nline", S, false, E, ok, "new\nline"},
      {sha + "  back\\slash", S, false, E, ok, "back\\slash"},
      {sha + "  back\\slash", S, true, E, ok, "back/slash"},
      {sha + "  ./sub/./x", S, false, E, ok, "sub/x"},
      {sha + "  sub//x", S, false, E, ok, "sub/x"},
      {"SHA256 (a (1).txt) = " + sha, S, false, E, ok, "a (1).txt"},
      {"\\SHA256 (new\\nline) = " + sha, S, false, E, ok, "new\nline"},
      {"XXH128 (x) = " + xxh, X, false, E, ok, "x"},
      {xxh + "  x", X, false, E, ok, "x"},
      {"", S, false, N, ok, ""},
      {"  \t", S, false, N, ok, ""},
      {"# Quorv", S, false, N, ok, ""},
      {"\r", S, false, N, ok, ""},
      {"hello world", S, false, B, LineProblem::kUnreadable, ""},
      {sha, S, false, B, LineProblem::kUnreadable, ""},
      {sha + "  ", S, false, B, LineProblem::kEmptyName, ""},
      {sha + " x", S, false, B, LineProblem::kUnreadable, ""},
      {"\\" + sha + "  a\\tb", S, false, B, LineProblem::kUnreadable, ""},
      {xxh + "  x", S, false, B, LineProblem::kWrongLength, ""},
      {sha + "  x", X, false, B, LineProblem::kWrongLength, ""},
      {"XXH128 (x) = " + xxh, S, false, B, LineProblem::kOtherKind, ""},
      {"MD5 (x) = " + xxh, S, false, B, LineProblem::kOtherKind, ""},
      {"SHA256 (x) = " + xxh, S, false, B, LineProblem::kWrongLength, ""},
      {sha + "  /etc/passwd", S, false, B, LineProblem::kAbsolutePath, ""},
      {sha + "  \\x", S, true, B, LineProblem::kAbsolutePath, ""},
      {sha + "  C:x", S, false, B, LineProblem::kDriveLetter, ""},
      {sha + "  ../x", S, false, B, LineProblem::kParentPart, ""},
      {sha + "  a/../../x", S, false, B, LineProblem::kParentPart, ""},
      {sha + "  a\\..\\x", S, true, B, LineProblem::kParentPart, ""},
      {sha + "  ./.", S, false, B, LineProblem::kEmptyName, ""},
      {"SHA256 (../x) = " + sha, S, false, B, LineProblem::kParentPart, ""},
      {sha + "  a" + std::string(1, '\0'), S, false, B, LineProblem::kNulByte,
       ""},
  };
  for (const Row& row : rows) {
    const ListLine line =
        parse_list_line(row.line, row.kind, row.backslashSeparates);
    EXPECT_EQ(line.verdict, row.verdict) << row.line;
    EXPECT_EQ(line.problem, row.problem) << row.line;
    EXPECT_EQ(line.name, row.name) << row.line;
  }
}

TEST(ChecksumListTest, ReadsTheDigestInEitherCase) {
  const ListLine line =
      parse_list_line(kXxh + "  x", DigestKind::kXxh128, false);
  ASSERT_EQ(line.verdict, LineVerdict::kEntry);
  EXPECT_EQ(hex_digest(line.digest, 16), "0123456789abcdeffedcba9876543210");
}

TEST(ChecksumListTest, WrittenLinesReadBack) {
  // The last name ends in a backslash and a real newline, which are written as three backslashes
  // and an n; the reader has to undo the pairs from left to right to get both back.
  const char* names[] = {"plain",     "a b",        "back\\slash",
                         "new\nline", "\xff\xfe/x", "mixed\\\n"};
  for (DigestKind kind : {DigestKind::kSha256, DigestKind::kXxh128}) {
    const std::string hex(platform::digest_size(kind) * 2, 'c');
    for (const char* name : names) {
      std::string line = entry_line(kind, hex, name);
      // entry_line ends its line with a newline, which parse_list_line is not given in these
      // tests.
      line.pop_back();
      const ListLine read = parse_list_line(line, kind, false);
      EXPECT_EQ(read.verdict, LineVerdict::kEntry) << name;
      EXPECT_EQ(read.name, name);
    }
  }
}

}  // namespace
