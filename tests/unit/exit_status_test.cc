// The exit status of /rc from the run's counts and how it ended.
#include "run/exit_status.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Only the file count is set and the other counters keep their defaults, so each case below adds
// just the finding it is about.
RunCounters Checked(uint32_t files) {
  RunCounters counters;
  counters.files = files;
  return counters;
}

struct StatusCase {
  const char* label;
  RunCounters counters;
  RunEnd end;
  int bits;
};

// The expected bits come before the end so that cases of a run that was not stopped can leave the
// end out. The default end adds no bit of its own: three checked files with it give 0.
StatusCase Case(const char* label, RunCounters counters, int bits,
                RunEnd end = {}) {
  return {label, counters, end, bits};
}

TEST(ExitStatusTest, EachFindingHasItsBit) {
  // A file that differs is counted in failedFiles as well as in filesDiffer. Only the failures
  // left over after the differing ones count as read failures, so 1 and 1 give the differ bit
  // alone, while failedFiles 1 with filesDiffer 0 gives the unreadable bit.
  RunCounters differs = Checked(2);
  differs.failedFiles = 1;
  differs.filesDiffer = 1;
  RunCounters readFailed = Checked(2);
  readFailed.failedFiles = 1;
  // path2Missing is likewise a part of path2Unreadable: 1 of 1 missing sets only the missing bit,
  // and an unreadable one that is not missing sets the unreadable bit.
  RunCounters missing = Checked(1);
  missing.path2Unreadable = 1;
  missing.path2Missing = 1;
  RunCounters path2Locked = Checked(1);
  path2Locked.path2Unreadable = 1;
  RunCounters path1Locked = Checked(1);
  path1Locked.path1Unreadable = 1;
  RunCounters dates = Checked(1);
  dates.datesDiffer = 1;
  RunCounters extra = Checked(1);
  extra.onlyInPath2 = 2;
  RunCounters extraOnly;  // an empty path1 against a path2 that holds some
  extraOnly.onlyInPath2 = 1;
  // Both remainders are 1 here (2 failed less 1 differing, 2 unreadable less 1 missing), and both
  // lead to the same bit 4, which must appear once in the sum of 15.
  RunCounters all = Checked(4);
  all.failedFiles = 2;  // one differs, one failed to read
  all.filesDiffer = 1;
  all.path2Unreadable = 2;  // one missing, one locked
  all.path2Missing = 1;
  all.datesDiffer = 3;
  // With no file and no finding the status is 32 even without a stop. Any one finding, such as an
  // extra in path2, replaces that bit.
  RunCounters nothing;
  RunCounters onlyUnreadable;  // no file was checked, but one was found
  onlyUnreadable.path1Unreadable = 1;
  // A stop adds 32 only when its flag says entries were left; whether a problem or a cancel caused
  // it makes no difference.
  const StatusCase cases[] = {
      Case("clean", Checked(3), 0),
      Case("differs", differs, kStatusDiffer),
      Case("read failure", readFailed, kStatusUnreadable),
      Case("missing in path2", missing, kStatusMissingInPath2),
      Case("path2 there but locked", path2Locked, kStatusUnreadable),
      Case("path1 locked", path1Locked, kStatusUnreadable),
      Case("dates", dates, kStatusDatesDiffer),
      Case("only in path2", extra, kStatusOnlyInPath2),
      Case("only in path2, no file of path1", extraOnly, kStatusOnlyInPath2),
      Case("all at once", all, 1 + 2 + 4 + 8),
      Case("no file found", nothing, kStatusNotAllChecked),
      Case("nothing checked, one unreadable", onlyUnreadable,
           kStatusUnreadable),
      Case("stopped with entries left", differs, 1 + 32,
           {StopRequest::kFirstProblem, true}),
      Case("stopped after the last entry", differs, kStatusDiffer,
           {StopRequest::kFirstProblem, false}),
      Case("cancelled with entries left", Checked(1), kStatusNotAllChecked,
           {StopRequest::kCancelled, true}),
      Case("cancelled after the last entry", Checked(1), 0,
           {StopRequest::kCancelled, false}),
      Case("cancelled before any file", nothing, kStatusNotAllChecked,
           {StopRequest::kCancelled, true}),
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(exit_status_bits(c.counters, c.end), c.bits);
  }
}

// The parts follow ascending bit values, joined by commas, so 33 reads as 1 and then 32. Zero has
// a sentence of its own, since it has no bit to name.
TEST(ExitStatusTest, TextNamesEachBitInOrder) {
  EXPECT_EQ(exit_status_text(0), "every file checked and fine");
  EXPECT_EQ(exit_status_text(1), "1 differ");
  EXPECT_EQ(exit_status_text(33), "1 differ, 32 not all checked");
  EXPECT_EQ(exit_status_text(63),
            "1 differ, 2 missing in path2, 4 failed to read or open, 8 dates "
            "differ, 16 only in path2, 32 not all checked");
}

}  // namespace
