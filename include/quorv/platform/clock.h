// The run's clock: a millisecond tick for timing, and waiting.
#ifndef QUORV_PLATFORM_CLOCK_H_
#define QUORV_PLATFORM_CLOCK_H_

#include <cstdint>

namespace platform {

uint32_t tick_count();  // milliseconds, wrapping at 2^32
void sleep_milliseconds(uint32_t milliseconds);

}  // namespace platform

#endif  // QUORV_PLATFORM_CLOCK_H_
