// The rules every pass applies to a file: the size window, the sector
// rounding of the allocated total, and the stop rule.
#include "tree/file_outcome.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "quorv/records.h"

namespace {

// The functions under test take their settings from globals and the stop rule writes to one. Each
// test therefore gets them saved before and put back after, so that its values do not reach other
// tests in the same program.
class FileOutcomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedSettings_ = g_settings;
    savedTrees_ = g_trees;
    savedStop_ = g_stopRequest;
  }
  void TearDown() override {
    g_settings = savedSettings_;
    g_trees = savedTrees_;
    g_stopRequest = savedStop_;
  }

 private:
  RunSettings savedSettings_;
  RunTrees savedTrees_;
  StopRequest savedStop_ = StopRequest::kNone;
};

// Zero switches off the bound on its own side only: with min 10 and max 0, size 10 is inside,
// though a literal maximum of 0 would shut it out. With both at 5, only size 5 passes.
TEST_F(FileOutcomeTest, SizeWindowBoundsAreInclusiveAndZeroIsNone) {
  struct Case {
    uint64_t minSize, maxSize, size;
    bool inside;
  };
  const Case cases[] = {
      {0, 0, 0, true},
      {0, 0, UINT64_MAX, true},
      {10, 0, 9, false},
      {10, 0, 10, true},
      {0, 10, 10, true},
      {0, 10, 11, false},
      {5, 5, 5, true},
      {5, 5, 4, false},
      // A negative /min read as a very large bound leaves nothing inside.
      {UINT64_MAX, 0, UINT64_MAX - 1, false},
      {UINT64_MAX, 0, UINT64_MAX, true},
  };
  for (const Case& c : cases) {
    g_settings.minSize = c.minSize;
    g_settings.maxSize = c.maxSize;
    EXPECT_EQ(in_size_window(c.size), c.inside)
        << "min " << c.minSize << " max " << c.maxSize << " size " << c.size;
  }
}

// A size already on a sector boundary stays as it is, and one byte more costs a whole sector: 513
// takes two of 512, or 1024. The two sizes around 5000000000 (exactly 9765625 sectors of 512) do
// not fit in 32 bits, so a narrower calculation would show up here.
TEST_F(FileOutcomeTest, AllocatedSizeRoundsUpToWholeSectors) {
  struct Case {
    uint32_t sector;
    uint64_t size, allocated;
  };
  const Case cases[] = {
      {512, 0, 0},
      {512, 1, 512},
      {512, 512, 512},
      {512, 513, 1024},
      {4096, 1, 4096},
      {4096, 8192, 8192},
      {4096, 8193, 12288},
      {512, 5000000000ull, 5000000000ull},
      {512, 5000000001ull, 5000000512ull},
  };
  for (const Case& c : cases) {
    // The sector size is not an argument: allocated_size takes it from the global trees, so it has
    // to be set before each call.
    g_trees.sectorSize1 = c.sector;
    EXPECT_EQ(allocated_size(c.size), c.allocated)
        << "sector " << c.sector << " size " << c.size;
  }
}

// A stop needs both a kFailed outcome and stopOnErrors. A kReported file does not end the run even
// while errors stop it.
TEST_F(FileOutcomeTest, OnlyAFailureStopsAndOnlyWhileErrorsStop) {
  struct Case {
    FileOutcome outcome;
    bool stopOnErrors;
    StopRequest before, after;
  };
  const Case cases[] = {
      {FileOutcome::kFailed, true, StopRequest::kNone,
       StopRequest::kFirstProblem},
      {FileOutcome::kFailed, false, StopRequest::kNone, StopRequest::kNone},
      {FileOutcome::kReported, true, StopRequest::kNone, StopRequest::kNone},
      {FileOutcome::kPassed, true, StopRequest::kNone, StopRequest::kNone},
      // A request already made stays: a pass never clears one.
      {FileOutcome::kPassed, true, StopRequest::kCancelled,
       StopRequest::kCancelled},
      {FileOutcome::kReported, false, StopRequest::kFirstProblem,
       StopRequest::kFirstProblem},
  };
  for (const Case& c : cases) {
    g_settings.stopOnErrors = c.stopOnErrors;
    // Set anew for each case, because the rule leaves an earlier request in place: the first case
    // ends with kFirstProblem, which would otherwise spoil the second, where kNone is expected.
    g_stopRequest = c.before;
    apply_stop_rule(c.outcome);
    // The message prints the setting inverted, so "/e 1" marks a case in which errors do not stop
    // the run.
    EXPECT_EQ(g_stopRequest, c.after)
        << "outcome " << static_cast<int>(c.outcome) << " /e "
        << !c.stopOnErrors;
  }
}

}  // namespace
