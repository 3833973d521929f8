// The system's millisecond tick, and waiting.
#include "quorv/platform/clock.h"

#include "platform/win32/system_code.h"

namespace platform {

uint32_t tick_count() { return GetTickCount(); }

void sleep_milliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace platform
