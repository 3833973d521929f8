// Reader threads on pthreads, started with every signal blocked.
#include "quorv/platform/threads.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

bool concurrent_reads_supported() { return true; }

bool start_detached_thread(void (*run)(void* context), void* context) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // The new thread inherits the mask it is created under.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  struct Start {
    void (*run)(void*);
    void* context;
  };
  auto* start = new Start{run, context};
  pthread_t thread;
  const bool started = pthread_create(
                           &thread, &attributes,
                           [](void* given) -> void* {
                             const Start begin = *static_cast<Start*>(given);
                             delete static_cast<Start*>(given);
                             begin.run(begin.context);
                             return nullptr;
                           },
                           start) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attributes);
  if (!started) delete start;
  return started;
}

void make_this_thread_background() {
  // On Linux both apply to the calling thread alone.
  const id_t thread = static_cast<id_t>(syscall(SYS_gettid));
  setpriority(PRIO_PROCESS, thread, 19);
#if defined(SYS_ioprio_set)
  constexpr int kWhoProcess = 1;  // IOPRIO_WHO_PROCESS: one thread
  constexpr int kClassIdle = 3;   // IOPRIO_CLASS_IDLE
  constexpr int kClassShift = 13;
  syscall(SYS_ioprio_set, kWhoProcess, static_cast<int>(thread),
          kClassIdle << kClassShift);
#endif
}

}  // namespace platform
