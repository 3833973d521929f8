// File-name patterns with the rules of the Windows directory search.
#include "support/wildcard.h"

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
      // "*" is any run, also an empty one; "?" exactly one character.
      {"*", "a", true},
      {"*", "a.b", true},
      {"*", ".hidden", true},
      {"?", "a", true},
      {"?", "ab", false},
      {"ab?", "ab", false},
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
  EXPECT_FALSE(wildcard_matches("*x*x*x*x*x*.txt?", longName));
}

}  // namespace
