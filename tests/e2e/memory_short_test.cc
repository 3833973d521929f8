// Short of memory (an address-space limit), a run reads less ahead and
// goes on; only where it cannot go on at all does it end with the fatal
// "cannot allocate" line and status 100, after the lines so far. Never an
// abort, and never a failure of a file that is fine.
#include <sys/resource.h>

#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace e2e {
namespace {

struct MemoryCase {
  const char* label;
  bool compare;
  bool uncached;  // /-c
};

void PrintTo(const MemoryCase& c, std::ostream* out) { *out << c.label; }

// The lines a run printed, without those that tell its times.
std::vector<std::string> Untimed(const std::string& out) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    start = end + 1;
    if (line.rfind("*** Time is 0 sec", 0) == 0) continue;
    if (line.find(" seconds (") != std::string::npos &&
        line.find("clock = ") != std::string::npos) {
      continue;
    }
    lines.push_back(line);
  }
  return lines;
}

class MemoryShortTest : public E2eTest,
                        public testing::WithParamInterface<MemoryCase> {
 protected:
  RunResult RunWithin(const std::vector<std::string>& args,
                      uint64_t mebibytes) const {
    RunRequest request;
    request.args = args;
    request.cwd = tmp_.path();
    request.limits = {{RLIMIT_AS, mebibytes << 20}};
    return RunTool(request);
  }
};

TEST_P(MemoryShortTest, EveryLimitGivesTheRunOrTheFatalLineAfterItsStart) {
  if (RunnerIsUsed()) GTEST_SKIP() << "a limit would apply to the runner";
  const MemoryCase& c = GetParam();
  // Small files that are opened and read ahead, and one long enough to be
  // read in stretches by the readers.
  for (int i = 1; i <= 40; ++i) {
    WritePattern(Host(Fmt("t1/f%02d.bin", i)), 3000 * static_cast<uint64_t>(i));
    WritePattern(Host(Fmt("t2/f%02d.bin", i)), 3000 * static_cast<uint64_t>(i));
  }
  WritePattern(Host("t1/big.bin"), 24 << 20);
  WritePattern(Host("t2/big.bin"), 24 << 20);
  std::vector<std::string> args = {Arg("t1")};
  if (c.compare) args.push_back(Arg("t2"));
  args.push_back("/-t");
  if (c.uncached) args.push_back("/-c");

  const RunResult whole = RunWithin(args, 1024);
  if (!whole.exited || whole.status != 0) {
    GTEST_SKIP() << "this build does not run within 1 GiB of address space "
                    "(a sanitizer's): "
                 << whole.err;
  }
  const std::vector<std::string> expected = Untimed(whole.out);
  int completed = 0;
  int fatal = 0;
  for (uint64_t mebibytes = 8; mebibytes <= 160; mebibytes += 8) {
    SCOPED_TRACE(Fmt("%llu MiB", static_cast<unsigned long long>(mebibytes)));
    const RunResult run = RunWithin(args, mebibytes);
    ASSERT_TRUE(run.exited) << "ended by signal " << run.status;
    if (run.status == 127) continue;  // the loader itself found no room
    const std::vector<std::string> lines = Untimed(run.out);
    if (run.status == 0) {
      ++completed;
      EXPECT_EQ(lines, expected);
      EXPECT_EQ(run.err, "");
      continue;
    }
    ++fatal;
    EXPECT_EQ(run.status, 100) << run.out << run.err;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("Error : ** cannot allocate ", 0), 0u)
        << lines.back();
    // Everything before it is what the whole run printed first.
    ASSERT_LE(lines.size() - 1, expected.size());
    EXPECT_TRUE(std::equal(lines.begin(), lines.end() - 1, expected.begin()))
        << run.out;
  }
  // The limits span the runs that cannot start their check at all and
  // those that complete.
  EXPECT_GT(completed, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, MemoryShortTest,
    testing::Values(MemoryCase{"Verify", false, false},
                    MemoryCase{"VerifyUncached", false, true},
                    MemoryCase{"Compare", true, false},
                    MemoryCase{"CompareUncached", true, true}),
    [](const testing::TestParamInfo<MemoryCase>& info) {
      return std::string(info.param.label);
    });

}  // namespace
}  // namespace e2e
