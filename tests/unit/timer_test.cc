// The interval timer: reset, start, stop and read over the platform's
// millisecond tick count.
#include <gtest/gtest.h>

#include <cstdint>

#include "quorv/platform/clock.h"
#include "support/timer_keyboard.h"

namespace {

// Waits until the tick count has moved on, so that an interval closed now
// is at least one millisecond long.
void let_a_tick_pass() {
  const uint32_t start = platform::tick_count();
  while (platform::tick_count() == start) {
  }
}

TEST(RunTimerTest, ResetStartStopRead) {
  EXPECT_EQ(run_timer(kTimerReset), 0u);
  EXPECT_FALSE(timer_running());
  EXPECT_EQ(run_timer(kTimerRead), 0u);

  EXPECT_EQ(run_timer(kTimerStart), 0u);
  EXPECT_TRUE(timer_running());
  let_a_tick_pass();
  const uint32_t first = run_timer(kTimerStop);
  EXPECT_GE(first, 1u);
  EXPECT_FALSE(timer_running());
  EXPECT_EQ(run_timer(kTimerRead), first);

  // A stop while not running adds nothing and still returns the sum.
  let_a_tick_pass();
  EXPECT_EQ(run_timer(kTimerStop), first);
  EXPECT_EQ(run_timer(kTimerRead), first);

  // A second interval adds to the first.
  run_timer(kTimerStart);
  let_a_tick_pass();
  const uint32_t both = run_timer(kTimerStop);
  EXPECT_GT(both, first);
  EXPECT_EQ(run_timer(kTimerRead), both);

  // Reading leaves a running interval open.
  run_timer(kTimerStart);
  run_timer(kTimerRead);
  EXPECT_TRUE(timer_running());

  // Reset clears the sum and closes the interval without counting it.
  EXPECT_EQ(run_timer(kTimerReset), 0u);
  EXPECT_FALSE(timer_running());
  let_a_tick_pass();
  EXPECT_EQ(run_timer(kTimerStop), 0u);
  EXPECT_EQ(run_timer(kTimerRead), 0u);
}

TEST(RunTimerTest, UnknownOperationReturnsZeroAndChangesNothing) {
  run_timer(kTimerReset);
  run_timer(kTimerStart);
  let_a_tick_pass();
  const uint32_t sum = run_timer(kTimerStop);
  ASSERT_GE(sum, 1u);
  for (int operation : {4, 5, -1, 1000}) {
    EXPECT_EQ(run_timer(operation), 0u) << "operation " << operation;
    EXPECT_FALSE(timer_running());
  }
  EXPECT_EQ(run_timer(kTimerRead), sum);
  run_timer(kTimerReset);
}

TEST(TickCountTest, NeverGoesBackwards) {
  uint32_t previous = platform::tick_count();
  for (int i = 0; i < 100000; ++i) {
    const uint32_t now = platform::tick_count();
    // Unsigned difference: a wrap of the count is not a step back.
    EXPECT_LT(now - previous, 1u << 31);
    previous = now;
  }
}

}  // namespace
