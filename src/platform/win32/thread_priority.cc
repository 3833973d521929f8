// Background work on Windows: the lowest processor and I/O claim.
#include <windows.h>

#include "quorv/platform/threads.h"

namespace platform {

void make_this_thread_background() {
  // Background mode lowers the thread's I/O and memory priority as well.
  SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN);
}

}  // namespace platform
