// The monotonic clock in milliseconds.
#include "quorv/platform/clock.h"

#include <time.h>

#include <cerrno>

namespace platform {

// Wraps to 0 after 2^32 ms, about 49.7 days, so elapsed time needs unsigned subtraction.
uint32_t tick_count() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000);
}

void sleep_milliseconds(uint32_t milliseconds) {
  timespec wait{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  // An interrupted nanosleep stores the time left in `wait`, so the next call sleeps only the
  // remainder.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
