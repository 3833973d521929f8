// The summary, the time line with its throughput, and the outcome beeps.
#ifndef QUORV_RUN_RUN_REPORT_H_
#define QUORV_RUN_RUN_REPORT_H_

#include <cstdint>
#include <string>
#include <string_view>

// Groups the digits in threes with commas, right-aligned in `width`
// characters; a longer result is kept whole, widening the field.
std::string format_thousands(std::string_view digits, int width);

struct ZeroTimeOutcome {
  uint32_t processingMs;
  bool applied;
  bool shortClock;       // wall clock of 2 ms or less: 25 ms assumed
  uint32_t halfClockMs;  // the figure the message shows otherwise
};
// The zero-time rule: a run that processed something in no measured time
// takes 25 ms, or its wall-clock time.
ZeroTimeOutcome apply_zero_time_rule(uint32_t processingMs, uint32_t wallMs,
                                     bool processedSomething);

// Amount per second over the processing time; 0 when that is 0.
uint64_t rate_per_second(uint64_t amount, uint32_t processingMs);

// Microseconds per positioning in a seek run (three per file).
uint64_t seek_average_microseconds(uint32_t processingMs, uint32_t files);

void beep_times(int count);

// Prints the report for the run's mode and closes the log file. Returns
// the exit status: 0, or with /rc what the run found.
int print_run_report(uint32_t processingMs, uint32_t wallMs);

#endif  // QUORV_RUN_RUN_REPORT_H_
