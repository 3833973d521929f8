// How finely file systems keep the compared file time, and the rule that
// compares two times at the step both trees keep. A copy onto FAT, exFAT or
// NTFS keeps its source's time cut down to the medium's step, so two times
// that differ by less than the coarser of the two trees' steps are one time.
#ifndef QUORV_SUPPORT_TIME_STEP_H_
#define QUORV_SUPPORT_TIME_STEP_H_

#include <cstddef>
#include <cstdint>
#include <string>

// The step two trees' times are compared at, in ticks of `tickNanoseconds`
// each: the coarser of the two steps, never less than one tick.
uint64_t compared_time_step(uint64_t step1, uint64_t step2,
                            uint32_t tickNanoseconds);

// Whether two times (in ticks) are one time at `stepTicks`: they differ by
// less than the step. At one tick only equal times are.
bool times_within_step(int64_t ticks1, int64_t ticks2, uint64_t stepTicks);

#endif  // QUORV_SUPPORT_TIME_STEP_H_
