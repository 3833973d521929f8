#include "tree/read_ahead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <numeric>
#include <thread>

#include "quorv/platform/digest.h"
#include "quorv/platform/file.h"
#include "quorv/platform/threads.h"
#include "quorv/records.h"

namespace {

// Long enough that a job's hand-off costs little next to its copy from
// the cache, short enough that a small file is one job.
constexpr uint64_t kStripeTarget = 256 * 1024;
// A transfer size this long keeps the device busy by itself.
constexpr uint64_t kLongestReadAheadChunk = 8 * 1024 * 1024;
// Uncached small files keep a device busier with more requests at once
// than one file's stretches need: each reader waits on the device, not on
// a processor.
constexpr size_t kMostReaders = 16;
// Stretches of one file (or pair) under way, each with its own areas.
constexpr size_t kMostStretchReaders = 8;
// Room past a stripe for the last request's rounding to a sector.
constexpr size_t kRoundingRoom = 64 * 1024;
constexpr size_t kAreaAlignment = 4096;

struct ReaderPool {
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable done;
  std::deque<ReadJob*> queue;
  size_t idle = 0;                // readers waiting for work
  std::atomic<size_t> queued{0};  // the queue's length, for a look unlocked
  // Callers waiting on `done`: a reader that finds none marks its job done
  // without the lock, which the pass takes for every job it hands over.
  std::atomic<size_t> awaiting{0};
};

constexpr int kLooksBeforeSleep = 64;
constexpr auto kBusyYield = std::chrono::microseconds(100);
constexpr int kSleepsWhenBusy = 256;

// The pool's lock is held only for a push or a pop: a thread that finds it
// held tries again a while before it sleeps on it, which would cost it a
// wake-up and the holder a system call to give it one.
constexpr int kTriesBeforeSleepOnLock = 100;

// How long the pass looks at a running job it waits for before it sleeps.
constexpr auto kRunningLook = std::chrono::microseconds(30);
// How long a reader looks for the stretches before its own to be in their
// digest before it gives its processor away between looks, and at most.
constexpr auto kChainSpin = std::chrono::microseconds(100);
constexpr auto kLongestChainWait = std::chrono::milliseconds(100);

std::unique_lock<std::mutex> lock_pool(ReaderPool* pool) {
  std::unique_lock<std::mutex> lock(pool->mutex, std::defer_lock);
  for (int i = 0; i < kTriesBeforeSleepOnLock; ++i) {
    if (lock.try_lock()) return lock;
  }
  lock.lock();
  return lock;
}

// Queued jobs of Wake::kWithOthers that wake a reader.
constexpr size_t kWakeWith = 2;

// Visits the job's clean stretch chunk by chunk; false where the visitor
// stopped.
bool visit_stretch(ReadJob* job) {
  if (job->visit == nullptr) return true;
  for (uint64_t at = 0; at < job->length; at += job->chunk) {
    const uint32_t chunk =
        static_cast<uint32_t>(std::min<uint64_t>(job->chunk, job->length - at));
    ChunkFile views[kMaxReadFiles];
    for (size_t i = 0; i < job->fileCount; ++i) {
      views[i] = job->files[i];
      views[i].buffer += at;
      views[i].bytesRead = chunk;
    }
    uint64_t detail = 0;
    if (!job->visit(job->offset + at, chunk, views, job->fileCount, &detail)) {
      job->stopped = true;
      job->stopOffset = job->offset + at;
      job->stopDetail = detail;
      return false;
    }
  }
  return true;
}

// Adds the job's stretch to its chain's digest once the stretches before
// it are in: the reader of the stretch before is mostly at it already.
// False where the chain broke first, or the wait grew long, which only a
// machine without a processor for the reader before makes it: the pass
// then adds the stretch in its turn.
bool add_to_chain(ReadJob* job) {
  DigestChain* chain = job->chain;
  const auto start = std::chrono::steady_clock::now();
  while (chain->hashedTo.load(std::memory_order_acquire) != job->offset) {
    if (chain->broken.load(std::memory_order_acquire)) return false;
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited > kLongestChainWait) return false;
    if (waited > kChainSpin) std::this_thread::yield();
  }
  platform::add_to_digest(chain->digest, job->files[0].buffer, job->length);
  chain->hashedTo.store(job->offset + job->length, std::memory_order_release);
  return true;
}

void run_job(ReadJob* job) {
  job->clean = false;
  job->digested = false;
  job->chained = false;
  job->stopped = false;
  job->error = platform::SystemError{};
  if (job->prepare != nullptr && !job->prepare(job, job->context)) return;
  for (size_t i = 0; i < job->fileCount; ++i) {
    ChunkFile& file = job->files[i];
    uint32_t got = 0;
    if (!platform::read_file_at(file.file, job->offset, file.buffer,
                                request_length(job->length, file.requestUnit),
                                &got)) {
      job->error = platform::last_error();
      job->failedFile = i;
      return;
    }
    if (got != job->length) return;
  }
  job->clean = true;
  if (job->digest != nullptr) {
    platform::reset_digest(job->digest);
    platform::add_to_digest(job->digest, job->files[0].buffer, job->length);
    platform::finish_digest(job->digest, job->digestResult);
    job->digested = true;
  }
  if (visit_stretch(job) && job->chain != nullptr) {
    job->chained = add_to_chain(job);
  }
}

// A reader that just ran out of work looks again a few times, giving its
// processor away in between, before it sleeps: jobs come every few
// microseconds while a folder of small files is checked, and a wake-up
// costs the pass about as much as one. Where giving the processor away
// takes long, other work was waiting for it: the machine is busy, and a
// reader that stays awake only loses its turn, so it sleeps at once for
// its next few times out of work. Says whether work was seen.
bool look_for_work(ReaderPool* pool, int* busyLooks) {
  if (*busyLooks > 0) {
    --*busyLooks;
    return false;
  }
  for (int i = 0; i < kLooksBeforeSleep; ++i) {
    if (pool->queued.load() > 0) return true;
    const auto before = std::chrono::steady_clock::now();
    std::this_thread::yield();
    if (std::chrono::steady_clock::now() - before > kBusyYield) {
      *busyLooks = kSleepsWhenBusy;
      return false;
    }
  }
  return pool->queued.load() > 0;
}

// A job's end is told under the lock only where someone waits for it. The
// waiter counts itself before it looks at the job's state, and the reader
// looks for waiters after it stored that state, so one of them sees the
// other.
void mark_done(ReaderPool* pool, ReadJob* job) {
  job->state.value.store(JobState::kDone);
  if (pool->awaiting.load() == 0) return;
  lock_pool(pool).unlock();
  pool->done.notify_all();
}

// Readers that saw the same job come look again, rather than sleep, when
// another took it; nor do they queue for the lock the pass needs to hand
// the next one over, but give way to whoever holds it.
ReadJob* next_job(ReaderPool* pool, int* busyLooks) {
  std::unique_lock<std::mutex> lock(pool->mutex, std::defer_lock);
  while (look_for_work(pool, busyLooks)) {
    if (!lock.try_lock()) {
      std::this_thread::yield();
      continue;
    }
    if (!pool->queue.empty()) break;
    lock.unlock();
  }
  if (!lock.owns_lock()) lock = lock_pool(pool);
  ++pool->idle;
  pool->work.wait(lock, [pool] { return !pool->queue.empty(); });
  --pool->idle;
  ReadJob* job = pool->queue.front();
  pool->queue.pop_front();
  pool->queued.store(pool->queue.size());
  job->state.value.store(JobState::kRunning);
  return job;
}

void reader_loop(void* context) {
  auto* pool = static_cast<ReaderPool*>(context);
  // The pass judges the machine busy when it waits for a processor: its
  // own readers, waking as their reads end, must not make it wait.
  platform::stop_this_thread_preempting();
  int busyLooks = 0;
  for (;;) {
    ReadJob* job = next_job(pool, &busyLooks);
    run_job(job);
    mark_done(pool, job);
  }
}

// Waits, under `lock` of the pool, until `ended` holds for the job.
template <typename Ended>
void await_job(ReaderPool* pool, std::unique_lock<std::mutex>& lock,
               Ended ended) {
  pool->awaiting.fetch_add(1);
  pool->done.wait(lock, ended);
  pool->awaiting.fetch_sub(1);
}

// Whether the running job ended within a short look: a small file's job
// ends within microseconds, and a pass asleep on it would cost a wake-up
// as long as that, each time.
bool ended_while_looking(const ReadJob* job) {
  const auto until = std::chrono::steady_clock::now() + kRunningLook;
  while (job->state.value.load(std::memory_order_acquire) ==
         JobState::kRunning) {
    if (std::chrono::steady_clock::now() >= until) return false;
  }
  return job->state.value.load(std::memory_order_acquire) == JobState::kDone;
}

// How many readers the run has: one of the processors this process may
// run on is left to the pass, so that on one there is no reader at all.
size_t planned_readers() {
  static const size_t planned = [] {
    const unsigned cores = platform::usable_processors();
    return cores > 1 ? std::min<size_t>(kMostReaders, cores - 1) : size_t{0};
  }();
  return planned;
}

ReaderPool* pool() {
  static ReaderPool* const readers = new ReaderPool;
  return readers;
}

// The readers start with the first job and are kept for the run, waiting
// on the pool between jobs; a run that never hands one over stays one
// thread. A system that refuses a thread leaves fewer readers; with none,
// each job is run by the pass when it is finished, as a read in order.
void start_readers(ReaderPool* readers) {
  static std::once_flag started;
  std::call_once(started, [readers] {
    for (size_t i = 0; i < planned_readers(); ++i) {
      if (!platform::start_detached_thread(reader_loop, readers)) break;
    }
  });
}

bool take_back_queued(ReaderPool* readers, ReadJob* job) {
  if (job->state.value.load() != JobState::kQueued) return false;
  auto& queue = readers->queue;
  queue.erase(std::find(queue.begin(), queue.end(), job));
  readers->queued.store(queue.size());
  return true;
}

}  // namespace

uint64_t read_ahead_stripe() {
  static const uint64_t stripe = [] {
    const uint64_t chunk = g_buffers.transferSize;
    if (chunk == 0 || chunk > kLongestReadAheadChunk ||
        !platform::concurrent_reads_supported() || planned_readers() == 0) {
      return uint64_t{0};
    }
    // Stretches start on whole pages as well, where uncached reads of
    // every device can begin.
    const uint64_t unit = std::lcm(chunk, uint64_t{kAreaAlignment});
    if (unit > kLongestReadAheadChunk) return uint64_t{0};
    return unit * std::max<uint64_t>(1, kStripeTarget / unit);
  }();
  return stripe;
}

size_t read_ahead_depth() {
  // Every reader of a file's stretches busy, and one more job ready when
  // one ends.
  return std::min(planned_readers(), kMostStretchReaders) + 2;
}

unsigned char* new_read_area() {
  const size_t size = static_cast<size_t>(read_ahead_stripe()) + kRoundingRoom;
  auto* area = static_cast<unsigned char*>(
      ::operator new(size, std::align_val_t(kAreaAlignment), std::nothrow));
  if (area == nullptr) return nullptr;
  // Touched now: a file system that takes uncached reads only into pages
  // already there (btrfs) reads an untouched area through the cache.
  memset(area, 0, size);
  return area;
}

void submit_read(ReadJob* job, Wake wake) {
  ReaderPool* readers = pool();
  start_readers(readers);
  bool wakes = true;
  {
    const std::unique_lock<std::mutex> lock = lock_pool(readers);
    job->state.value.store(JobState::kQueued);
    readers->queue.push_back(job);
    readers->queued.store(readers->queue.size());
    wakes = wake == Wake::kNow ||
            (readers->idle > 0 && readers->queue.size() >= kWakeWith);
  }
  if (wakes) readers->work.notify_one();
}

void finish_read(ReadJob* job) {
  // Mostly done already: its results were written before it was marked.
  const JobState state = job->state.value.load(std::memory_order_acquire);
  if (state == JobState::kDone) return;
  if (state == JobState::kRunning && ended_while_looking(job)) return;
  ReaderPool* readers = pool();
  std::unique_lock<std::mutex> lock = lock_pool(readers);
  if (take_back_queued(readers, job)) {
    job->state.value.store(JobState::kRunning);
    lock.unlock();
    run_job(job);
    lock = lock_pool(readers);
    job->state.value.store(JobState::kDone);
    return;
  }
  await_job(readers, lock, [job] {
    const JobState state = job->state.value.load();
    return state == JobState::kDone || state == JobState::kIdle;
  });
}

void cancel_read(ReadJob* job) {
  const JobState state = job->state.value.load(std::memory_order_acquire);
  if (state == JobState::kDone || state == JobState::kIdle) {
    job->state.value.store(JobState::kIdle);
    return;
  }
  ReaderPool* readers = pool();
  std::unique_lock<std::mutex> lock = lock_pool(readers);
  if (!take_back_queued(readers, job)) {
    await_job(readers, lock,
              [job] { return job->state.value.load() != JobState::kRunning; });
  }
  job->state.value.store(JobState::kIdle);
}
