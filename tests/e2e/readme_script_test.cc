// The README's nightly check, run as a reader would run it: the script is
// taken from the README as it stands, pointed at fixture trees, and run by
// sh with the built tool on PATH.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e_fixture.h"

#ifndef QUORV_README
#error "QUORV_README must name the README"
#endif

namespace e2e {
namespace {

constexpr int64_t kTime = 1600000000;

// The shell block that holds the script, with the README's example paths
// replaced by `original`, `backup` and `logs`.
std::string NightlyScript(const std::string& original,
                          const std::string& backup, const std::string& logs) {
  std::ifstream in(QUORV_README);
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  const size_t start = readme.find("#!/bin/sh\n# check-backup");
  if (start == std::string::npos) return "";
  const size_t end = readme.find("```", start);
  std::string script = readme.substr(start, end - start);
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"/srv/data", original},
        {"/mnt/backup/data", backup},
        {"/var/log/check-backup", logs}}) {
    const size_t at = script.find(from);
    if (at == std::string::npos) return "";
    script.replace(at, from.size(), to);
  }
  return script;
}

class ReadmeScriptTest : public E2eTest {
 protected:
  void SetUp() override {
    if (target_.windows()) GTEST_SKIP() << "a POSIX shell script";
    for (const char* tree : {"orig", "copy"}) {
      WriteFile(Host(std::string(tree) + "/a.txt"), "0123456789");
      WriteFile(Host(std::string(tree) + "/sub/b.txt"), "abcdefghij");
      SetComparedTime(Host(std::string(tree) + "/a.txt"), kTime, 0);
      SetComparedTime(Host(std::string(tree) + "/sub/b.txt"), kTime, 0);
    }
    const std::string script =
        NightlyScript(Host("orig"), Host("copy"), Host("logs"));
    ASSERT_FALSE(script.empty()) << "the README's script or its paths moved";
    WriteFile(Host("check-backup"), script);
  }

  RunResult RunScript() const {
    const std::string binary = ToolBinary();
    RunRequest request;
    request.cwd = tmp_.path();
    const char* path = std::getenv("PATH");
    request.env = {{"PATH", binary.substr(0, binary.rfind('/')) + ":" +
                                (path != nullptr ? path : "/usr/bin:/bin")}};
    return RunProgram({"sh", Host("check-backup")}, request);
  }
};

TEST_F(ReadmeScriptTest, ACleanBackupPassesQuietly) {
  const RunResult result = RunScript();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "");
}

// Each problem is named once, and the run's log ends with the status.
TEST_F(ReadmeScriptTest, ADamagedBackupIsNamedAndFails) {
  WriteFile(Host("copy/a.txt"), "0123X56789");
  SetComparedTime(Host("copy/a.txt"), kTime, 0);
  RemoveTree(Host("copy/sub/b.txt"));
  WriteFile(Host("copy/stray.txt"), "x");
  const RunResult result = RunScript();
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("check-backup: files differ, files missing in the "
                            "backup, entries only in the backup (status 19, "
                            "report in " +
                            Host("logs/")),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.out, "");
}

TEST_F(ReadmeScriptTest, ARunThatCannotStartSaysWhy) {
  RemoveTree(Host("copy"));
  const RunResult result = RunScript();
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("check-backup: quorv could not run: Error ** "
                            "path2 " +
                            Host("copy") + " not valid"),
            std::string::npos)
      << result.err;
}

}  // namespace
}  // namespace e2e
