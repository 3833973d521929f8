// The words of the status line: counts, sizes, durations, the rate over
// the last seconds and how the line gives way to a narrow terminal.
#include "support/status_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Checks the status line from its parts up: counts, sizes and durations first, then whole lines
// made from a StatusFigures, then the window that measures the rate. The expected texts are exact,
// so a change in spacing, rounding or wording fails here. The line tests start from the one set of
// values in Figures() and vary the flags, totals, rate or columns. The window tests pass their own
// tick values to add_rate_sample, so their results do not depend on a real clock.
TEST(StatusTextTest, CountsAreGrouped) {
  struct Case {
    uint64_t value;
    const char* text;
  };
  for (const Case& c :
       {Case{0, "0"}, Case{999, "999"}, Case{1000, "1,000"},
        Case{64379, "64,379"}, Case{1234567, "1,234,567"},
        Case{18446744073709551615ull, "18,446,744,073,709,551,615"}}) {
    EXPECT_EQ(grouped_count(c.value), c.text) << c.value;
  }
}

TEST(StatusTextTest, SizesKeepThreeFigures) {
  struct Case {
    uint64_t bytes;
    const char* text;
  };
  // Units step by 1000, and rounding comes before the choice of unit and decimals: 99,950 would
  // round to 100.0 kB and so loses its decimal, and 999,500 would round to 1000 kB and so becomes
  // 1.00 MB.
  for (const Case& c :
       {Case{0, "0 B"}, Case{999, "999 B"}, Case{1000, "1.00 kB"},
        Case{1234, "1.23 kB"}, Case{99949, "99.9 kB"}, Case{99950, "100 kB"},
        Case{999499, "999 kB"}, Case{999500, "1.00 MB"},
        Case{35000000000ull, "35.0 GB"}, Case{4500000000000ull, "4.50 TB"},
        Case{18446744073709551615ull, "18.4 EB"}}) {
    EXPECT_EQ(byte_size_text(c.bytes), c.text) << c.bytes;
  }
}

TEST(StatusTextTest, DurationsInMinutesAndHours) {
  struct Case {
    uint64_t seconds;
    const char* text;
  };
  // Minutes are padded only once hours stand before them: 3723 is 3600 + 2 * 60 + 3, shown as
  // 1:02:03. From 100 hours (360,000 seconds) a fixed text keeps the field short.
  for (const Case& c : {Case{0, "0:00"}, Case{7, "0:07"}, Case{754, "12:34"},
                        Case{3600, "1:00:00"}, Case{3723, "1:02:03"},
                        Case{359999, "99:59:59"}, Case{360000, "99+ h"}}) {
    EXPECT_EQ(duration_text(c.seconds), c.text) << c.seconds;
  }
}

StatusFigures Figures(bool counting, bool rateKnown) {
  StatusFigures figures;
  figures.filesDone = 1200;
  figures.bytesDone = 1200000000;
  figures.filesTotal = 3400;
  figures.bytesTotal = 35000000000ull;
  figures.counting = counting;
  figures.rateKnown = rateKnown;
  // Set even when rateKnown is false, so those cases show that the flag, not a zero rate, hides
  // the speed and the time left.
  figures.bytesPerSecond = 80500000;
  return figures;
}

TEST(StatusTextTest, LineSaysWhatIsDoneOfTheTotal) {
  struct Case {
    bool counting;
    bool rateKnown;
    const char* text;
  };
  // The 7:00 comes from 33,800,000,000 bytes left at 80,500,000 a second: 419.9, rounded up to 420
  // seconds.
  for (const Case& c : {
           // Time left: the bytes left over the rate, rounded up.
           Case{false, true,
                "Files 1,200 of 3,400  Bytes 1.20 GB of 35.0 GB  80.5 MB/s  "
                "7:00 left"},
           // Until the totals are known: "+" and no time left.
           Case{true, true,
                "Files 1,200 of 3,400+  Bytes 1.20 GB of 35.0 GB+  80.5 MB/s  "
                "counting"},
           Case{false, false, "Files 1,200 of 3,400  Bytes 1.20 GB of 35.0 GB"},
           Case{true, false,
                "Files 1,200 of 3,400+  Bytes 1.20 GB of 35.0 GB+  counting"},
       }) {
    EXPECT_EQ(status_text(Figures(c.counting, c.rateKnown), 200), c.text);
  }
}

TEST(StatusTextTest, NoTimeLeftWithoutARate) {
  StatusFigures figures = Figures(false, true);
  // A known rate of zero is still shown, but it cannot serve as the divisor for the time left, so
  // that part is dropped.
  figures.bytesPerSecond = 0;
  EXPECT_EQ(status_text(figures, 200),
            "Files 1,200 of 3,400  Bytes 1.20 GB of 35.0 GB  0 B/s");
}

// Files the count did not see still count: a total is never below what is
// done.
TEST(StatusTextTest, TotalsNeverFallBelowTheDone) {
  StatusFigures figures = Figures(false, false);
  figures.filesTotal = 10;
  figures.bytesTotal = 5;
  EXPECT_EQ(status_text(figures, 200),
            "Files 1,200 of 1,200  Bytes 1.20 GB of 1.20 GB");
}

TEST(StatusTextTest, NarrowTerminalsDropTheRateThenTheBytes) {
  const StatusFigures figures = Figures(false, true);
  const std::string full = status_text(figures, 200);
  struct Case {
    size_t columns;
    const char* text;
  };
  // The full line has 68 characters, 57 without the rate and 31 without the bytes as well. So 67
  // columns drop the rate, 40 drop the bytes too, 25 leave no room for the time, and 10 cut into
  // the file count itself.
  for (const Case& c : {
           Case{full.size(), full.c_str()},
           Case{full.size() - 1,
                "Files 1,200 of 3,400  Bytes 1.20 GB of 35.0 GB  7:00 left"},
           Case{40, "Files 1,200 of 3,400  7:00 left"},
           Case{25, "Files 1,200 of 3,400"},
           Case{10, "Files 1,20"},
       }) {
    const std::string text = status_text(figures, c.columns);
    EXPECT_EQ(text, c.text) << c.columns;
    EXPECT_LE(text.size(), c.columns);
  }
}

TEST(StatusTextTest, RateOverTheLastSeconds) {
  RateWindow window;
  uint64_t rate = 0;
  EXPECT_FALSE(window_rate(window, &rate));
  add_rate_sample(&window, 1000, 0);
  add_rate_sample(&window, 1250, 1000);
  // A quarter of a second says too little.
  EXPECT_FALSE(window_rate(window, &rate));
  add_rate_sample(&window, 2000, 4000);
  ASSERT_TRUE(window_rate(window, &rate));
  EXPECT_EQ(rate, 4000u);
  // Samples older than the span no longer count: a slow start is
  // forgotten once the run goes faster.
  for (uint32_t tick = 2250; tick <= 10000; tick += 250) {
    // Adds 100 bytes per millisecond. The exact 100,000 expected below needs the sample at tick
    // 1000 to be out of use: counted from there, the rate would be 804,000 bytes over 9 seconds,
    // about 89,333.
    add_rate_sample(&window, tick, 4000 + (tick - 2000) * 100);
  }
  ASSERT_TRUE(window_rate(window, &rate));
  EXPECT_EQ(rate, 100000u);
}

TEST(StatusTextTest, RateAcrossAWrapOfTheTickCount) {
  RateWindow window;
  add_rate_sample(&window, 0xFFFFFF00u, 0);
  // The sum wraps to 744, a smaller number than the first tick. Only an unsigned 32-bit difference
  // still gives the 1000 ms between the samples.
  add_rate_sample(&window, 0xFFFFFF00u + 1000u, 500);
  uint64_t rate = 0;
  ASSERT_TRUE(window_rate(window, &rate));
  EXPECT_EQ(rate, 500u);
}

}  // namespace
