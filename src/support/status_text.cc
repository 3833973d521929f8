#include "support/status_text.h"

#include <cstdio>
#include <vector>

namespace {

// "+" while the counting walk may still find more.
std::string total_text(const std::string& total, bool counting) {
  return counting ? total + "+" : total;
}

std::string files_part(const StatusFigures& figures) {
  return "Files " + grouped_count(figures.filesDone) + " of " +
         total_text(grouped_count(figures.filesTotal), figures.counting);
}

std::string bytes_part(const StatusFigures& figures) {
  return "Bytes " + byte_size_text(figures.bytesDone) + " of " +
         total_text(byte_size_text(figures.bytesTotal), figures.counting);
}

std::string rate_part(const StatusFigures& figures) {
  return byte_size_text(figures.bytesPerSecond) + "/s";
}

// Time left only once the totals are known and the rate says something.
std::string ending_part(const StatusFigures& figures) {
  if (figures.counting) return "counting";
  if (!figures.rateKnown || figures.bytesPerSecond == 0) return "";
  const uint64_t left = figures.bytesTotal > figures.bytesDone
                            ? figures.bytesTotal - figures.bytesDone
                            : 0;
  const uint64_t seconds =
      (left + figures.bytesPerSecond - 1) / figures.bytesPerSecond;
  return duration_text(seconds) + " left";
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!text.empty()) text += "  ";
    text += part;
  }
  return text;
}

}  // namespace

std::string grouped_count(uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

namespace {

// `value` / `divisor`, rounded half up, in integers: the same figure on
// every build, whatever precision its floating point keeps.
uint64_t rounded_quotient(uint64_t value, uint64_t divisor) {
  const uint64_t quotient = value / divisor;
  return (value % divisor) * 2 >= divisor ? quotient + 1 : quotient;
}

// A figure with `decimals` digits after the point.
std::string fixed_point_text(uint64_t figure, int decimals) {
  if (decimals == 0) return std::to_string(figure);
  const uint64_t scale = decimals == 2 ? 100 : 10;
  std::string fraction = std::to_string(figure % scale);
  while (fraction.size() < static_cast<size_t>(decimals)) {
    fraction.insert(0, 1, '0');
  }
  return std::to_string(figure / scale) + "." + fraction;
}

}  // namespace

std::string byte_size_text(uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  constexpr size_t kUnitCount = sizeof kUnits / sizeof kUnits[0];
  uint64_t divisor = 1000;
  for (size_t unit = 0;; ++unit, divisor *= 1000) {
    // Three figures: as many decimals as keep the figure under 1000; a
    // figure that rounds to 1000 moves up a unit.
    const uint64_t hundredths = rounded_quotient(bytes, divisor / 100);
    if (hundredths < 1000) {
      return fixed_point_text(hundredths, 2) + " " + kUnits[unit];
    }
    const uint64_t tenths = rounded_quotient(bytes, divisor / 10);
    if (tenths < 1000) return fixed_point_text(tenths, 1) + " " + kUnits[unit];
    const uint64_t whole = rounded_quotient(bytes, divisor);
    if (whole < 1000 || unit + 1 == kUnitCount) {
      return fixed_point_text(whole, 0) + " " + kUnits[unit];
    }
  }
}

std::string duration_text(uint64_t seconds) {
  if (seconds >= 100 * 3600) return "99+ h";
  char text[32];
  const unsigned hours = static_cast<unsigned>(seconds / 3600);
  const unsigned minutes = static_cast<unsigned>(seconds / 60 % 60);
  const unsigned rest = static_cast<unsigned>(seconds % 60);
  if (hours > 0) {
    snprintf(text, sizeof text, "%u:%02u:%02u", hours, minutes, rest);
  } else {
    snprintf(text, sizeof text, "%u:%02u", minutes, rest);
  }
  return text;
}

std::string status_text(const StatusFigures& shown, size_t columns) {
  StatusFigures figures = shown;
  // Files found after the count (or that it could not see) still count:
  // a total is never below what is done.
  if (figures.filesTotal < figures.filesDone) {
    figures.filesTotal = figures.filesDone;
  }
  if (figures.bytesTotal < figures.bytesDone) {
    figures.bytesTotal = figures.bytesDone;
  }
  const std::string files = files_part(figures);
  const std::string bytes = bytes_part(figures);
  const std::string rate = figures.rateKnown ? rate_part(figures) : "";
  const std::string ending = ending_part(figures);
  // The texts are ASCII: one byte, one column.
  for (const std::vector<std::string>& parts :
       {std::vector<std::string>{files, bytes, rate, ending},
        std::vector<std::string>{files, bytes, ending},
        std::vector<std::string>{files, ending},
        std::vector<std::string>{files}}) {
    std::string text = joined(parts);
    if (text.size() <= columns) return text;
  }
  return files.substr(0, columns);
}

void add_rate_sample(RateWindow* window, uint32_t tickMs, uint64_t bytesDone) {
  window->ticks[window->next] = tickMs;
  window->bytes[window->next] = bytesDone;
  window->next = (window->next + 1) % RateWindow::kSamples;
  if (window->count < RateWindow::kSamples) ++window->count;
}

bool window_rate(const RateWindow& window, uint64_t* bytesPerSecond) {
  if (window.count < 2) return false;
  const size_t newest =
      (window.next + RateWindow::kSamples - 1) % RateWindow::kSamples;
  // The oldest sample still within the span of the newest.
  size_t oldest = newest;
  for (size_t back = 1; back < window.count; ++back) {
    const size_t slot =
        (newest + RateWindow::kSamples - back) % RateWindow::kSamples;
    // Unsigned differences: a wrap of the tick count is harmless.
    if (window.ticks[newest] - window.ticks[slot] > RateWindow::kSpanMs) break;
    oldest = slot;
  }
  const uint32_t span = window.ticks[newest] - window.ticks[oldest];
  // Less than half a second says more about one file than about the run.
  if (span < 500) return false;
  const uint64_t moved = window.bytes[newest] >= window.bytes[oldest]
                             ? window.bytes[newest] - window.bytes[oldest]
                             : 0;
  *bytesPerSecond = moved * 1000 / span;
  return true;
}
