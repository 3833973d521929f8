// Threads for the readers: whether files can be read from several threads
// at once, and starting one.
#ifndef QUORV_PLATFORM_THREADS_H_
#define QUORV_PLATFORM_THREADS_H_

#include <cstdint>

namespace platform {

// Reads from several threads at once: whether read_file_at is there. A
// build without it reads every file in order, one request at a time.
bool concurrent_reads_supported();

// Starts a thread that runs `run(context)` and is never joined. It starts
// with every signal blocked, so that signals (Ctrl-Z, Ctrl-C) reach the
// main thread, which keeps the terminal. False when the system refuses.
bool start_detached_thread(void (*run)(void* context), void* context);

// A thread started as by start_detached_thread that wait_for_thread waits
// for: it returns once `run` has returned and the thread has ended, and
// frees the handle. Null when the system refuses.
struct JoinableThread;
JoinableThread* start_joinable_thread(void (*run)(void* context),
                                      void* context);
void wait_for_thread(JoinableThread* thread);

// Gives the calling thread the lowest claim on the processor and the
// storage, so that work in the background never holds up the run's own
// reads: a device busy with those serves it only when idle.
void make_this_thread_background();
// Makes the calling thread, once woken, wait for a free processor or its
// turn rather than take the processor from the thread running there, so
// that a reader never takes the pass off its own (SCHED_BATCH on Linux;
// nothing on Windows).
void stop_this_thread_preempting();
// How many processors this process may run on at once: those its affinity
// mask allows, fewer where a CPU quota (a container's limit) grants less
// time. At least 1.
unsigned usable_processors();

// How long, in nanoseconds, the calling thread has waited so far for a
// processor while it could run: where that is a good share of its time, no
// processor is free. 0 where the system does not tell (Windows).
uint64_t thread_processor_wait();

}  // namespace platform

#endif  // QUORV_PLATFORM_THREADS_H_
