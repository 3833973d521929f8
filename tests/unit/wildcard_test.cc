// File-name patterns with the rules of the Windows directory search.
#include "platform/common/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct MatchCase {
  const char* pattern;
  const char* name;
  bool matches;
};

TEST(WildcardTest, Patterns) {
  const MatchCase cases[] = {
      // Plain names.
      {"readme", "readme", true},
      {"readme", "readme2", false},
      {"readme", "readm", false},
      // "*" is any run, also an empty one; "?" one character, or none at
      // the end of the pattern.
      {"*", "a", true},
      {"*", "a.b", true},
      {"*", ".hidden", true},
      {"?", "a", true},
      {"?", "ab", false},
      {"ab?", "ab", true},
      {"ab?", "abc", true},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"abc*", "abc", true},
      {"*x", "abx", true},
      {"*x", "abxy", false},
      // "*.*" is every name, with or without a dot.
      {"*.*", "readme", true},
      {"*.*", "a.txt", true},
      {"*.*", ".profile", true},
      {"*.*", "a.b.c", true},
      {"*.*", "trailing.", true},
      // A pattern ending in ".*" also matches the name without extension.
      {"readme.*", "readme", true},
      {"readme.*", "readme.txt", true},
      {"readme.*", "readme.", true},
      {"readme.*", "readme.tar.gz", true},
      {"readme.*", "readmex", false},
      {"readme.*", "xreadme", false},
      {"x.*", "y.x", false},
      {"?.*", "a", true},
      {"?.*", "ab", false},
      {"?.*", "a.x", true},
      // Extensions.
      {"*.txt", "a.txt", true},
      {"*.txt", ".txt", true},
      {"*.txt", "txt", false},
      {"*.txt", "a.txt.bak", false},
      {"*.txt", "a.txtx", false},
      {"*.old", "data.old", true},
      // Case matters, as on the file system.
      {"readme.*", "README", false},
      {"*.txt", "a.TXT", false},
      {"A*", "a", false},
      // Several stars, with the backtracking they need.
      {"a*b*c", "abc", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"a*b*c", "acb", false},
      {"a*b*c", "abcbc", true},
      {"*ab*ab", "abab", true},
      {"*ab*ab", "xabyzab", true},
      {"*ab*ab", "aab", false},
      {"*a*", "bab", true},
      {"**", "x", true},
      {"*?*", "", false},
      {"*?*", "x", true},
      // A star in the name is an ordinary character to the pattern.
      {"*", "*x", true},
      {"a*", "a*b", true},
      {"*.txt", "*a.txt", true},
      {"*a*b*", "*a*bbzz", true},
      {"a?c", "a*c", true},
      {"a*c", "a*", false},
  };
  for (const MatchCase& match : cases) {
    EXPECT_EQ(wildcard_matches(match.pattern, match.name), match.matches)
        << "pattern [" << match.pattern << "] name [" << match.name << "]";
  }
}

// The rules the Windows directory search documents, which both builds
// follow: "?" matches zero or one character where its run of "?" ends the
// pattern or stands before a dot, exactly one elsewhere; a final dot asks
// for a name without an extension.
TEST(WildcardTest, QuestionMarksAndDotsFollowTheWindowsRules) {
  const MatchCase cases[] = {
      {"TEM?????.???", "TEMP.TXT", true},
      {"TEM?????.???", "TEMPTEMP.TXT", true},
      {"TEM?????.???", "TEM.T", true},
      {"TEM?????.???", "TEMPTEMPX.TXT", false},
      {"TEM?????.???", "TEMP.TEXT", false},
      // quorv A/?? searches "??.*".
      {"??.*", "c.txt", true},
      {"??.*", "cd.txt", true},
      {"??.*", "c", true},
      {"??.*", "cde.txt", false},
      {"??", "c", true},
      {"??", "c.txt", false},
      // In the middle, exactly one: a dot is a character there.
      {"a?c", "ac", false},
      {"a?c", "a.c", true},
      {"?b", "b", false},
      {"a??d.txt", "ad.txt", false},
      {"a?.txt", "a.txt", true},
      {"a?.txt", "ab.txt", true},
      {"a?.txt", "abc.txt", false},
      // "*." is a name without an extension; so is any pattern's final dot.
      {"*.", "readme", true},
      {"*.", "a.txt", false},
      {"*.", ".profile", false},
      {"read*.", "readme", true},
      {"readme.", "readme", true},
      {"readme.", "readme.txt", false},
      {"a*.", "b", false},
      // "*.*" is every name; "name.*" also the name alone.
      {"*.*", "noext", true},
      {"*.*", "x.y.z", true},
      {"x.*", "x", true},
      {"x.*", "x.y.z", true},
      {"x.*", "xy", false},
      // "?" is one character, not one byte, of a UTF-8 name.
      {"?", "\xc3\xa9", true},
      {"?.txt", "\xce\xb1.txt", true},
      {"??.txt", "\xe6\x97\xa5\xe6\x9c\xac.txt", true},
      {"?.txt", "\xe6\x97\xa5\xe6\x9c\xac.txt", false},
      {"?", "\xf0\x9f\x98\x80", true},
      {"a?c",
       "a\xef\xbd\x81"
       "c",
       true},
      // A literal character is compared whole: "\xc3\xa9" (e acute) is
      // not "e" followed by a combining accent.
      {"\xc3\xa9.txt", "e\xcc\x81.txt", false},
      {"?.txt", "e\xcc\x81.txt", false},
      {"??.txt", "e\xcc\x81.txt", true},
      // Bytes that are not UTF-8 are single characters.
      {"?", "\xff", true},
      {"?", "\xc3", true},
      {"a?", "a\xe6\x97", false},
      {"a??", "a\xe6\x97", true},
  };
  for (const MatchCase& match : cases) {
    EXPECT_EQ(wildcard_matches(match.pattern, match.name), match.matches)
        << "pattern [" << match.pattern << "] name [" << match.name << "]";
  }
}

// Many stars against a long name that almost matches: a matcher that
// retries every split of the name for every star does not finish.
TEST(WildcardTest, ManyStarsOnLongNamesFinish) {
  const std::string name(250, 'a');
  EXPECT_FALSE(wildcard_matches("*a*a*a*a*a*a*a*a*a*a*a*a*b", name));
  EXPECT_TRUE(wildcard_matches("*a*a*a*a*a*a*a*a*a*a*a*a*a", name));
  EXPECT_FALSE(wildcard_matches("*a*a*a*a*a*a*a*a*a*a*a*a*b.*", name));

  std::string longName(100000, 'x');
  longName += ".txt";
  EXPECT_TRUE(wildcard_matches("*x*x*x*x*x*.txt", longName));
  EXPECT_FALSE(wildcard_matches("*x*x*x*x*x*.txt?x", longName));
}

}  // namespace
