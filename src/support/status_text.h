// The words of the status line: what a run has done of its total, how fast
// it goes and how long it has left, fitted to the terminal's width. Pure:
// no clock, no output.
#ifndef QUORV_SUPPORT_STATUS_TEXT_H_
#define QUORV_SUPPORT_STATUS_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>

struct StatusFigures {
  uint64_t filesDone = 0;
  uint64_t bytesDone = 0;
  // Found so far by the counting walk; final once `counting` is off.
  uint64_t filesTotal = 0;
  uint64_t bytesTotal = 0;
  bool counting = true;
  bool rateKnown = false;
  uint64_t bytesPerSecond = 0;
};

// "Files 12 of 3,400  Bytes 1.2 MB of 35.0 GB  80.5 MB/s  7:12 left", or
// while the totals are still being counted "Files 12 of 3,400+  Bytes
// 1.2 MB of 35.0 GB+  80.5 MB/s  counting". Never wider than `columns`
// screen columns: the rate, then the bytes give way first.
std::string status_text(const StatusFigures& figures, size_t columns);

// 1234567 -> "1,234,567".
std::string grouped_count(uint64_t value);
// Bytes in decimal units with three significant figures at most: "512 B",
// "1.2 kB", "35.0 GB", "4.50 TB".
std::string byte_size_text(uint64_t bytes);
// "0:07", "12:34", "1:02:03"; "99+ h" beyond what a person plans for.
std::string duration_text(uint64_t seconds);

// The rate over the last few seconds, from samples of (milliseconds, bytes
// done) taken as the line is drawn.
struct RateWindow {
  static constexpr size_t kSamples = 32;
  static constexpr uint32_t kSpanMs = 5000;
  uint32_t ticks[kSamples] = {};
  uint64_t bytes[kSamples] = {};
  size_t count = 0;
  size_t next = 0;
};
void add_rate_sample(RateWindow* window, uint32_t tickMs, uint64_t bytesDone);
// Bytes per second between the oldest sample within the span and the
// newest; false while the samples cover too little time to tell.
bool window_rate(const RateWindow& window, uint64_t* bytesPerSecond);

#endif  // QUORV_SUPPORT_STATUS_TEXT_H_
