// The fault library on plain system programs, so that a failing tool case
// is never the library's own fault.
#include <cerrno>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace e2e {
namespace {

// Runs dd, cat and ls in an environment built by FaultEnv and judges the fault by their exit
// status and error text. The constructor writes a 5000-byte data.bin, which RunWithFault always
// targets; cases that fault or read something else build their own request. Each case skips itself
// when RunnerIsUsed() holds.
class FaultLibraryTest : public E2eTest {
 protected:
  FaultLibraryTest() { WritePattern(Host("data.bin"), 5000); }

  RunResult RunWithFault(const std::vector<std::string>& words,
                         const std::string& op, uint64_t offset,
                         int error) const {
    RunRequest request;
    request.cwd = tmp_.path();
    request.env = FaultEnv("/data.bin", op, offset, error);
    return RunProgram(words, request);
  }

  // Blocks of 1000 bytes put offset 2500 inside the third block (2000 to 2999), not on a boundary.
  std::vector<std::string> Dd() const {
    return {"dd", "if=" + Host("data.bin"), "of=/dev/null", "bs=1000"};
  }
};

TEST_F(FaultLibraryTest, ReadFailsInTheChunkHoldingTheOffset) {
  if (RunnerIsUsed()) GTEST_SKIP() << "native programs only";
  const RunResult result = RunWithFault(Dd(), "read", 2500, EIO);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("Input/output error"), std::string::npos)
      << result.err;
  // Two whole blocks came through before the failing one.
  EXPECT_NE(result.err.find("2+0 records in"), std::string::npos) << result.err;
}

TEST_F(FaultLibraryTest, ReadEndsEarlyAtTheOffset) {
  if (RunnerIsUsed()) GTEST_SKIP() << "native programs only";
  // No errno is needed here: dd sees a shorter file, two full blocks and then 500 bytes, and still
  // exits with 0.
  const RunResult result = RunWithFault(Dd(), "eof", 2500, 0);
  EXPECT_EQ(result.status, 0) << result.err;
  // dd reports its totals on standard error, so err is searched after a successful run too.
  EXPECT_NE(result.err.find("2500 bytes"), std::string::npos) << result.err;
}

TEST_F(FaultLibraryTest, OtherPathsAreNotTouched) {
  if (RunnerIsUsed()) GTEST_SKIP() << "native programs only";
  WritePattern(Host("other.bin"), 5000);
  RunRequest request;
  request.cwd = tmp_.path();
  // Offset 0 would hit the very first read if the fault reached other.bin, which lies in the same
  // folder.
  request.env = FaultEnv("/data.bin", "read", 0, EIO);
  const RunResult result = RunProgram(
      {"dd", "if=" + Host("other.bin"), "of=/dev/null", "bs=1000"}, request);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("5000 bytes"), std::string::npos) << result.err;
}

TEST_F(FaultLibraryTest, OpenAndOpendirFailWithTheGivenError) {
  if (RunnerIsUsed()) GTEST_SKIP() << "native programs only";
  const RunResult open =
      RunWithFault({"cat", Host("data.bin")}, "open", 0, ENOENT);
  EXPECT_EQ(open.status, 1);
  EXPECT_NE(open.err.find("No such file or directory"), std::string::npos)
      << open.err;

  RunRequest request;
  request.cwd = tmp_.path();
  request.env = FaultEnv(tmp_.path() + "/", "opendir", 0, EACCES);
  const RunResult opendir = RunProgram({"ls", tmp_.path()}, request);
  // The failure status of ls differs between implementations, so only nonzero is required.
  EXPECT_NE(opendir.status, 0);
  EXPECT_NE(opendir.err.find("Permission denied"), std::string::npos)
      << opendir.err;
}

}  // namespace
}  // namespace e2e
