// The figures of the run report: digit grouping, the zero-time rule, rates
// and the seek average.
#include "run/run_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct GroupCase {
  const char* digits;
  int width;
  const char* text;
};

TEST(FormatThousandsTest, GroupsAndRightAligns) {
  const GroupCase cases[] = {
      {"1234567", 15, "      1,234,567"},
      {"123", 15, "            123"},
      {"1000", 15, "          1,000"},
      {"0", 15, "              0"},
      {"12", 15, "             12"},
      {"123456", 15, "        123,456"},
      {"1234", 5, "1,234"},
      {"1234", 6, " 1,234"},
      // Twelve digits with their three commas fill the field exactly.
      {"123456789012", 15, "123,456,789,012"},
      // Longer totals widen the field instead of losing digits.
      {"1234567890123", 15, "1,234,567,890,123"},
      {"18446744073709551615", 15, "18,446,744,073,709,551,615"},
  };
  for (const GroupCase& group : cases) {
    EXPECT_EQ(format_thousands(group.digits, group.width), group.text)
        << "digits " << group.digits << " width " << group.width;
  }
}

struct ZeroTimeCase {
  uint32_t processingMs;
  uint32_t wallMs;
  bool processedSomething;
  ZeroTimeOutcome outcome;
};

TEST(ZeroTimeRuleTest, AssumesTimeOnlyWhenSomethingWasProcessedInNone) {
  const ZeroTimeCase cases[] = {
      // 2 ms or less on the wall clock: 25 ms assumed.
      {0, 0, true, {25, true, true, 0}},
      {0, 1, true, {25, true, true, 0}},
      {0, 2, true, {25, true, true, 1}},
      // Otherwise the wall clock, with half of it in the message.
      {0, 3, true, {3, true, false, 1}},
      {0, 50, true, {50, true, false, 25}},
      {0, 51, true, {51, true, false, 25}},
      {0, 500, true, {500, true, false, 250}},
      // Nothing processed, or time measured: left alone.
      {0, 500, false, {0, false, false, 0}},
      {7, 500, true, {7, false, false, 0}},
      {7, 1, true, {7, false, false, 0}},
  };
  for (const ZeroTimeCase& zero : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "processing " << zero.processingMs << " wall "
                 << zero.wallMs << " processed " << zero.processedSomething);
    const ZeroTimeOutcome got = apply_zero_time_rule(
        zero.processingMs, zero.wallMs, zero.processedSomething);
    EXPECT_EQ(got.processingMs, zero.outcome.processingMs);
    EXPECT_EQ(got.applied, zero.outcome.applied);
    if (got.applied) {
      EXPECT_EQ(got.shortClock, zero.outcome.shortClock);
      // The figure matters only for the message of the long-clock form.
      if (!got.shortClock) {
        EXPECT_EQ(got.halfClockMs, zero.outcome.halfClockMs);
      }
    }
  }
}

struct RateCase {
  uint64_t amount;
  uint32_t processingMs;
  uint64_t rate;
};

TEST(RatePerSecondTest, TruncatesAndKeepsLargeRates) {
  const RateCase cases[] = {
      {1000, 0, 0},
      {0, 0, 0},
      {0, 25, 0},
      {5, 1000, 5},
      {4096, 25, 163840},
      {1, 3, 333},
      {2, 3, 666},
      {9, 1000, 9},
      // At and beyond the 32-bit signed range.
      {uint64_t{2147483647}, 1000, uint64_t{2147483647}},
      {uint64_t{2147483648}, 1000, uint64_t{2147483648}},
      {uint64_t{1} << 32, 500, uint64_t{1} << 33},
      {uint64_t{5000000000000}, 3000, uint64_t{1666666666666}},
      {uint64_t{1} << 40, 1, (uint64_t{1} << 40) * 1000},
  };
  for (const RateCase& rate : cases) {
    EXPECT_EQ(rate_per_second(rate.amount, rate.processingMs), rate.rate)
        << rate.amount << " over " << rate.processingMs << " ms";
  }
}

struct AverageCase {
  uint32_t processingMs;
  uint32_t files;
  uint64_t microseconds;
};

TEST(SeekAverageTest, MicrosecondsPerPositioning) {
  const AverageCase cases[] = {
      {0, 0, 0},         // no files: 0.000, no division by zero
      {300, 0, 100000},  // a count of 0 is taken as 1
      {0, 10, 0},       {300, 100, 1000}, {1, 3, 111},
      {10, 1, 3333},    {100, 1000, 33},
  };
  for (const AverageCase& average : cases) {
    EXPECT_EQ(seek_average_microseconds(average.processingMs, average.files),
              average.microseconds)
        << average.processingMs << " ms over " << average.files << " files";
  }
}

}  // namespace
