/*
 * Turns the coarser of two steps into whole ticks and tests the distance between two times against
 * it; a zero tick length or step counts as one.
 */
#include "support/time_step.h"

#include <cstring>

uint64_t compared_time_step(uint64_t step1, uint64_t step2,
                            uint32_t tickNanoseconds) {
  const uint64_t coarser = step1 > step2 ? step1 : step2;
  const uint64_t tick = tickNanoseconds == 0 ? 1 : tickNanoseconds;
  // The division rounds down: steps of 100 and 250 at 100 nanoseconds a tick give 2 ticks.
  const uint64_t ticks = coarser / tick;
  return ticks == 0 ? 1 : ticks;
}

bool times_within_step(int64_t ticks1, int64_t ticks2, uint64_t stepTicks) {
  // In unsigned arithmetic the distance is exact even across the whole range.
  const uint64_t a = static_cast<uint64_t>(ticks1);
  const uint64_t b = static_cast<uint64_t>(ticks2);
  const uint64_t distance = ticks1 >= ticks2 ? a - b : b - a;
  return distance < (stepTicks == 0 ? 1 : stepTicks);
}
