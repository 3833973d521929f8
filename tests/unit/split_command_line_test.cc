// The Windows command line split into arguments by the tool's own rule.
#include "cli/split_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

TEST(SplitCommandLineTest, QuotesGroupAndAreNeverPartOfAnArgument) {
  const struct {
    const char* line;
    Words words;
  } cases[] = {
      {"quorv", {"quorv"}},
      {"quorv Q:\\data /v3", {"quorv", "Q:\\data", "/v3"}},
      {"quorv  \t Q:\\data\t/v3  ", {"quorv", "Q:\\data", "/v3"}},
      // A backslash before the closing quote ends a folder, as typed.
      {"quorv \"Q:\\data\\\" /v3", {"quorv", "Q:\\data\\", "/v3"}},
      {"quorv \"D:\\\"", {"quorv", "D:\\"}},
      {"quorv \"D:\\\" \"E:\\\"", {"quorv", "D:\\", "E:\\"}},
      {"quorv \"C:\\my data\\\" \"D:\\my copy\\\" /e",
       {"quorv", "C:\\my data\\", "D:\\my copy\\", "/e"}},
      // Quotes may stand anywhere in an argument.
      {"quorv C:\\\"my data\"\\sub", {"quorv", "C:\\my data\\sub"}},
      {"quorv \"/log.my log.txt\"", {"quorv", "/log.my log.txt"}},
      // A quote left open runs to the end of the line.
      {"quorv \"C:\\a b", {"quorv", "C:\\a b"}},
      // Two quotes are an empty argument (/f "" is not a seek run).
      {"quorv /f \"\" x", {"quorv", "/f", "", "x"}},
      {"quorv \"\"\"\"", {"quorv", ""}},
      // Backslashes elsewhere are ordinary characters.
      {"quorv \\\\server\\share\\ C:\\\\x",
       {"quorv", "\\\\server\\share\\", "C:\\\\x"}},
      // Before a quote, two backslashes stand for one, as programs that
      // quote their arguments write a final backslash.
      {"quorv \"C:\\my data\\\\\" /v3", {"quorv", "C:\\my data\\", "/v3"}},
      {"quorv \"C:\\a\\\\\\\" x", {"quorv", "C:\\a\\\\", "x"}},
      // The program name is taken as it stands.
      {"\"C:\\Program Files\\quorv.exe\" a",
       {"C:\\Program Files\\quorv.exe", "a"}},
      {"C:\\tools\\quorv.exe a", {"C:\\tools\\quorv.exe", "a"}},
      // UTF-8 passes through whole.
      {"quorv \"Q:\\\xce\xb1 \xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe\\\" \xe6\x97\xa5",
       {"quorv", "Q:\\\xce\xb1 \xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe\\",
        "\xe6\x97\xa5"}},
      {"", {""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_command_line(c.line), c.words) << c.line;
  }
}

}  // namespace
