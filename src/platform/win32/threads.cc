// Reader threads on the system's own threads, and the processors this
// process may run on.
#include "quorv/platform/threads.h"

#include "platform/win32/system_code.h"

namespace platform {

bool concurrent_reads_supported() { return true; }

namespace {

struct ThreadStart {
  void (*run)(void*);
  void* context;
};

DWORD WINAPI run_thread(LPVOID given) {
  const ThreadStart start = *static_cast<ThreadStart*>(given);
  delete static_cast<ThreadStart*>(given);
  start.run(start.context);
  return 0;
}

// Nothing to block: Windows sends no signals to threads, and Ctrl-C runs
// the console's handler on a thread the system starts for it. Null (with
// the system's code) when it refuses.
HANDLE create_thread(void (*run)(void* context), void* context) {
  auto* start = new ThreadStart{run, context};
  HANDLE thread = CreateThread(nullptr, 0, run_thread, start, 0, nullptr);
  if (thread == nullptr) {
    fail_with(GetLastError());
    delete start;
  }
  return thread;
}

}  // namespace

bool start_detached_thread(void (*run)(void* context), void* context) {
  HANDLE thread = create_thread(run, context);
  if (thread == nullptr) return false;
  CloseHandle(thread);
  return true;
}

struct JoinableThread {
  HANDLE handle;
};

JoinableThread* start_joinable_thread(void (*run)(void* context),
                                      void* context) {
  HANDLE thread = create_thread(run, context);
  return thread != nullptr ? new JoinableThread{thread} : nullptr;
}

void wait_for_thread(JoinableThread* thread) {
  WaitForSingleObject(thread->handle, INFINITE);
  CloseHandle(thread->handle);
  delete thread;
}

void make_this_thread_background() {
  // Background mode lowers the thread's I/O and memory priority as well.
  SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN);
}

// Windows has no such class: a woken reader there may still take the
// pass's processor.
void stop_this_thread_preempting() {}

// The processors of the process's affinity mask (within its processor
// group, as the mask is), else every processor the system has.
unsigned usable_processors() {
  DWORD_PTR processMask = 0;
  DWORD_PTR systemMask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) &&
      processMask != 0) {
    unsigned count = 0;
    for (; processMask != 0; processMask &= processMask - 1) ++count;
    return count;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

uint64_t thread_processor_wait() { return 0; }

}  // namespace platform
