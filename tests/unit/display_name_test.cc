// Names on a terminal: each control character becomes one "?", every other
// byte stays; off a terminal a name is printed as it is.
#include "support/display_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct SafeCase {
  std::string text;
  std::string safe;
};

TEST(DisplayNameTest, ControlsBecomeQuestionMarks) {
  const SafeCase cases[] = {
      // Nothing to change.
      {"", ""},
      {"plain name.txt", "plain name.txt"},
      {"100% \\ %s.txt", "100% \\ %s.txt"},
      {"~ and space", "~ and space"},
      // C0 controls and DEL, one "?" each.
      {"\x01", "?"},
      {"a\x1b]2;title\x07z", "a?]2;title?z"},
      {"a\x1b[?25l", "a?[?25l"},
      {"line\nend\r", "line?end?"},
      {"tab\there", "tab?here"},
      {"\x1f\x7f", "??"},
      // C1 controls in UTF-8 (U+0080 to U+009F) are one character each.
      {"\xc2\x80", "?"},
      {"x\xc2\x9b"
       "31m",
       "x?31m"},
      {"\xc2\x9f\xc2\x9f", "??"},
      // The neighbours of C1 are letters and signs: kept.
      {"\xc2\xa0\xc2\xbf", "\xc2\xa0\xc2\xbf"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xe2\x82\xac", "\xe2\x82\xac"},          // euro sign
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // four bytes
      // A byte 0x80-0x9F outside UTF-8 is a C1 control to an 8-bit
      // terminal; other stray bytes stay as they are.
      {"\x9b"
       "31m",
       "?31m"},
      {"a\x80z", "a?z"},
      {"\xc3\x28", "\xc3\x28"},  // a lead byte without its continuation
      {"\xc2", "\xc2"},          // cut short at the end
      // Cut short before a byte that is then alone.
      {"\xe2\x82", "\xe2?"},
      {"\xe2\x9b"
       "x",
       "\xe2?x"},
      // Overlong forms and surrogates are not UTF-8: an ESC written in
      // three bytes leaves its bytes alone, and its 0x80-0x9F ones as "?".
      {"\xc0\x9b", "\xc0?"},
      {"\xe0\x80\x9b", "\xe0??"},
      {"\xed\xa0\x80", "\xed\xa0?"},
      {"\xf4\x90\x80\x80", "\xf4???"},  // past U+10FFFF
  };
  for (const SafeCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(terminal_safe_text(c.text), c.safe);
    EXPECT_EQ(has_terminal_controls(c.text), c.safe != c.text);
  }
}

struct ColumnsCase {
  std::string text;
  size_t columns;  // counted by eye on a terminal
};

// A name's field is padded to screen columns, not bytes: what each takes.
TEST(DisplayNameTest, ColumnsAreCountedAsATerminalShowsThem) {
  const ColumnsCase cases[] = {
      {"", 0},
      {"a.txt", 5},
      {"caf\xc3\xa9.txt", 8},                           // Latin-1 accent
      {"e\xcc\x81t\xc3\xa9.txt", 7},                    // combining accent
      {"\xce\xbb\xcf\x8c\xce\xb3\xce\xbf\xcf\x82", 5},  // Greek
      {"\xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe", 4},          // Cyrillic
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 6},      // CJK, wide
      {"\xef\xbd\x81", 2},                              // fullwidth a
      {"\xea\xb0\x80", 2},                              // Hangul
      {"\xf0\x9f\x98\x80.txt", 6},                      // emoji
      {"\xe2\x82\xac", 1},                              // euro sign
      {"\xe2\x80\x8b", 0},                              // zero width space
      // A control counts as the "?" shown for it, a byte outside UTF-8 as
      // one column.
      {"tab\there", 8},
      {"x\xc2\x9b", 2},
      {"caf\xe9", 4},
      {"\xff\xfe \x80", 4},
  };
  for (const ColumnsCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(screen_columns(c.text), c.columns);
    EXPECT_EQ(padding_to_columns(c.text, 10),
              c.columns < 10 ? static_cast<int>(10 - c.columns) : 0);
  }
}

// Unit tests write to no terminal, so a name is given back as it is, with
// no copy made.
TEST(DisplayNameTest, OffATerminalTheNameIsPrintedAsItIs) {
  const char* const names[] = {"plain", "a\x1b[31m", "line\nend", "\x9b"};
  for (const char* name : names) {
    std::string shown;
    EXPECT_EQ(display_name(name, &shown), name);
    EXPECT_EQ(console_display_name(name, &shown), name);
    EXPECT_TRUE(shown.empty());
  }
}

}  // namespace
