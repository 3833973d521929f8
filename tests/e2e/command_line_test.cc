// The command line: usage, options and their settings, fatal messages and
// the log file options.
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace e2e {
namespace {

class CommandLineTest : public E2eTest {
 protected:
  CommandLineTest() {
    WriteFile(Host("fix/a.txt"), "0123456789");
    root_ = Root("fix");
  }

  // The output of a run over fix/ (one 10-byte file) in verify or seek
  // mode with the given settings; `progress` off for a log file.
  Lines OneFileRun(bool seek, int buffers, bool stop, uint64_t minSize = 0,
                   uint64_t maxSize = 0, bool progress = true) const {
    Lines lines = Banner();
    lines.push_back(Exact(ModeHeader(seek ? "Seek" : "Verify", root_, "*.*")));
    Append(&lines, Echo(buffers, sector_, stop, minSize, maxSize));
    lines.push_back(Exact(DirLine(root_)));
    const std::string start = FileStart(10, "a.txt");
    if (seek) {
      lines.push_back(Exact(start + "Seek"));
    } else {
      lines.push_back(Exact(
          start + (progress ? Progress(10, Transfer(buffers)) : std::string()) +
          "OK  "));
    }
    const Counts counts{3, 1, 2, RoundUp(10, sector_)};
    Append(&lines, seek ? SeekTail(root_, counts, {kAllOk})
                        : VerifyTail(root_, counts, {kAllOk}));
    return lines;
  }

  std::string root_;
};

TEST_F(CommandLineTest, NoArgumentsPrintsTheUsageText) {
  EXPECT_TRUE(Completed(Run({}), Usage()));
}

// The switches people try first, alone on the line.
TEST_F(CommandLineTest, HelpSwitchesPrintTheUsageTextAndVersionItsNumber) {
  for (const char* help : {"--help", "-h", "/?", "/help", "/Help"}) {
    SCOPED_TRACE(help);
    EXPECT_TRUE(Completed(Run({help}), Usage()));
  }
  EXPECT_TRUE(Completed(Run({"--version"}), {Exact("Quorv 1.23")}));
}

struct FatalCase {
  std::vector<std::string> args;  // "PATH" stands for fix/
  bool banner;                    // listing is on when the check fails
  Line message;
};

class FatalCommandLineTest : public CommandLineTest,
                             public testing::WithParamInterface<FatalCase> {};

TEST_P(FatalCommandLineTest, PrintsOneMessageAndEndsWithStatus100) {
  std::vector<std::string> args;
  for (const std::string& arg : GetParam().args) {
    args.push_back(arg == "PATH" ? Arg("fix") : arg);
  }
  Lines expected = GetParam().banner ? Banner() : Lines{};
  expected.push_back(GetParam().message);
  EXPECT_TRUE(EndedFatally(Run(args), expected));
}

INSTANTIATE_TEST_SUITE_P(
    Options, FatalCommandLineTest,
    testing::Values(
        // Usage comes only without any argument.
        FatalCase{{"/vx"}, false, Exact("Error : ** Invalid option /vx")},
        // Help only alone on the line.
        FatalCase{{"/?", "PATH"}, false, Exact("Error : ** Invalid option /?")},
        FatalCase{
            {"PATH", "/help"}, false, Exact("Error : ** Invalid option /help")},
        FatalCase{
            {"PATH", "/v4"}, false, Exact("Error : ** Invalid option /v4")},
        FatalCase{{"one", "two", "three"},
                  false,
                  Exact("Error : ** Invalid option three")},
        // The window is checked before any path.
        FatalCase{{"/min", "10", "/max", "5"},
                  true,
                  Exact("Error : ** Min file size is greater than Max file "
                        "size ")},
        FatalCase{{"/v3", "/min", "10", "/max", "5", "PATH"},
                  false,
                  Exact("Error : ** Min file size is greater than Max file "
                        "size ")},
        FatalCase{{"/e"}, true, Exact("Error : ** Path 1 missing")},
        FatalCase{{"/v2"}, false, Exact("Error : ** Path 1 missing")},
        FatalCase{{"nosuch/x.txt"},
                  true,
                  Pattern(R"(Error : \*\* path1 nosuch/x\.txt not valid .*)")},
        FatalCase{{"PATH", "nosuch/"},
                  true,
                  Pattern(R"(Error : \*\* path2 nosuch/ not valid .*)")},
        // Path2 is the folder typed: a last name that is no folder and no
        // pattern does not stand for its parent.
        FatalCase{{"PATH", "nosuch"},
                  true,
                  Exact("Error : ** path2 nosuch not valid (no such "
                        "directory)")},
        FatalCase{{"PATH", "fix/a.txt"},
                  true,
                  Exact("Error : ** path2 fix/a.txt not valid (not a "
                        "directory)")},
        FatalCase{{"PATH", "fix/a"},
                  true,
                  Exact("Error : ** path2 fix/a not valid (no such "
                        "directory)")}));

struct SettingsCase {
  std::vector<std::string> extra;  // after the path
  bool seek;
  int buffers;
  bool stop;
  uint64_t minSize;
  uint64_t maxSize;
};

class SettingsTest : public CommandLineTest,
                     public testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsTest, OptionsReachTheRun) {
  const SettingsCase& c = GetParam();
  std::vector<std::string> args = {Arg("fix")};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  EXPECT_TRUE(Completed(
      Run(args), OneFileRun(c.seek, c.buffers, c.stop, c.minSize, c.maxSize)));
}

INSTANTIATE_TEST_SUITE_P(
    Options, SettingsTest,
    testing::Values(
        SettingsCase{{}, false, 16, true, 0, 0},
        SettingsCase{{"/e"}, false, 16, false, 0, 0},
        SettingsCase{{"/error"}, false, 16, false, 0, 0},
        SettingsCase{
            {"/E", "/v0", "/s", "/t", "/-t", "/c"}, false, 16, false, 0, 0},
        SettingsCase{{"/subdirs", "/-c"}, false, 16, true, 0, 0},
        SettingsCase{{"/buf", "0"}, false, 1, true, 0, 0},
        SettingsCase{{"/buf", "-5"}, false, 1, true, 0, 0},
        SettingsCase{{"/buf", "99999"}, false, 10000, true, 0, 0},
        SettingsCase{{"/BUF", "10000"}, false, 10000, true, 0, 0},
        SettingsCase{{"/buf", "7x"}, false, 7, true, 0, 0},
        // The value position is taken even when it looks like an option.
        SettingsCase{{"/buf", "/vx"}, false, 1, true, 0, 0},
        SettingsCase{{"/buf"}, false, 16, true, 0, 0},
        SettingsCase{{"/min", "/e"}, false, 16, true, 0, 0},
        SettingsCase{{"/min", "10", "/max", "10"}, false, 16, true, 10, 10},
        SettingsCase{{"/minsize", "7"}, false, 16, true, 7, 0},
        SettingsCase{{"/MAX", "12"}, false, 16, true, 0, 12},
        SettingsCase{{"/min", "10"}, false, 16, true, 10, 0},
        SettingsCase{{"/f", "x"}, true, 16, true, 0, 0},
        SettingsCase{{"/f", ""}, false, 16, true, 0, 0},
        SettingsCase{{"/f", "/s"}, true, 16, true, 0, 0},
        // A seek run drops path2 before it would be resolved.
        SettingsCase{{"/F", "x", "nosuch"}, true, 16, true, 0, 0}));

// ---- Log file --------------------------------------------------------------

struct LogCase {
  std::vector<std::string> options;      // before the path
  std::string written;                   // the file that gets the run
  bool append;                           // earlier content is kept
  std::vector<std::string> alsoCreated;  // opened, then left empty
};

class LogOptionTest : public CommandLineTest,
                      public testing::WithParamInterface<LogCase> {};

TEST_P(LogOptionTest, WritesTheRunToTheNamedFileOnly) {
  const LogCase& c = GetParam();
  // Written as the tool writes its lines, so that the whole file is text.
  const std::string earlier = std::string("an earlier run") + target_.LineEnd();
  WriteFile(Host(c.written), earlier);
  std::vector<std::string> args = c.options;
  args.push_back(Arg("fix"));
  const RunResult result = Run(args);
  // Nothing on the console: no lines and no percentages.
  EXPECT_TRUE(Completed(result, {}));

  Lines expected;
  if (c.append) expected.push_back(Exact("an earlier run"));
  Append(&expected, OneFileRun(false, 16, true, 0, 0, /*progress=*/false));
  expected.push_back(Exact(""));  // the log ends with an empty line
  const std::string log = ReadToolText(Host(c.written));
  EXPECT_TRUE(LinesMatch(log, expected));
  EXPECT_TRUE(TimesAreConsistent(log));
  for (const std::string& name : c.alsoCreated) {
    ASSERT_TRUE(Exists(Host(name))) << name;
    EXPECT_EQ(ReadToolText(Host(name)), "") << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, LogOptionTest,
    testing::Values(
        LogCase{{"/log"}, "Quorv.LOG", false, {}},
        LogCase{{"/log."}, "Quorv.LOG", false, {}},
        LogCase{{"/LOG", "/Log.run.txt"}, "run.txt", false, {"Quorv.LOG"}},
        // The fifth character is the skipped separator.
        LogCase{{"/logfoo"}, "oo", false, {}},
        LogCase{{"/log.longname", "/log.x"}, "x", false, {"longname"}},
        LogCase{{"/loga"}, "Quorv.LOG", true, {}},
        LogCase{{"/LOGA.x"}, "x", true, {}},
        // The name stays x: truncated by the first option,
        // then appended to by the second.
        LogCase{{"/log.x", "/loga"}, "x", false, {}}));

TEST_F(CommandLineTest, ListingOffKeepsOnlyReportLinesInTheLog) {
  const RunResult result = Run({"/v3", "/log", Arg("fix")});
  EXPECT_TRUE(Completed(result, {}));
  Lines expected = {Exact(ModeHeader("Verify", root_, "*.*"))};
  Append(&expected,
         VerifyTail(root_, {3, 1, 2, RoundUp(10, sector_)}, {kAllOk}));
  expected.push_back(Exact(""));
  EXPECT_TRUE(LinesMatch(ReadToolText(Host("Quorv.LOG")), expected));
}

TEST_F(CommandLineTest, FatalErrorsGoToAnOpenLog) {
  struct Case {
    std::vector<std::string> args;
    Lines log;
  };
  Lines windowLog = Banner();
  windowLog.push_back(
      Exact("Error ** Min file size is greater than Max file size "));
  const std::vector<Case> cases = {
      {{"/log", "/vx"}, {Exact("Error ** Invalid option /vx")}},
      {{"/log", "/min", "10", "/max", "5", Arg("fix")}, windowLog},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    EXPECT_TRUE(EndedFatally(Run(c.args), {}));
    EXPECT_TRUE(LinesMatch(ReadToolText(Host("Quorv.LOG")), c.log));
  }
}

TEST_F(CommandLineTest, LogFileThatCannotBeOpenedEndsTheRun) {
  const std::vector<std::vector<std::string>> cases = {
      {"/log.nodir/x.log", Arg("fix")},
      // An open log does not take the failure of a later one.
      {"/log", "/log.nodir/x.log", Arg("fix")},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args[0]);
    const RunResult result = Run(args);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 100);
    EXPECT_EQ(result.out, "Could not open Log file nodir/x.log");
  }
  EXPECT_EQ(ReadToolText(Host("Quorv.LOG")), "");
}

}  // namespace
}  // namespace e2e
