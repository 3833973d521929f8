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

// Gives the calling thread the lowest claim on the processor and the
// storage, so that work in the background never holds up the run's own
// reads: a device busy with those serves it only when idle.
void make_this_thread_background();
// How many processors this process may run on at once: those its affinity
// mask allows, fewer where a CPU quota (a container's limit) grants less
// time. At least 1.
unsigned usable_processors();

// How many times so far the calling thread was taken off its processor
// while it could still run, for other work: where that happens often, no
// processor is free. 0 where the system does not tell (Windows).
uint64_t thread_preemptions();

}  // namespace platform

#endif  // QUORV_PLATFORM_THREADS_H_
