#include "tree/digest_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "quorv/platform/threads.h"

namespace {

// A file's bytes are handed over in blocks of up to this.
constexpr size_t kBlockBytes = 1 << 20;
// Blocks go to a worker in batches, so that small files do not wake it
// one by one: at this many bytes or blocks, or when a digest is awaited.
constexpr size_t kBatchBytes = 256 << 10;
constexpr size_t kBatchBlocks = 64;
// At most this many bytes wait for the workers; the reader waits beyond.
constexpr size_t kMostWaiting = 64 << 20;
constexpr unsigned kMostWorkers = 8;

struct Block {
  DigestTask* task;
  std::vector<unsigned char> bytes;
  bool last;
};

struct Worker {
  std::mutex mutex;
  std::condition_variable work;
  std::deque<Block> blocks;            // under `mutex`
  platform::Digest* digest = nullptr;  // this worker's alone
  // The reader's batch, not handed over yet.
  std::vector<Block> batch;
  size_t batchBytes = 0;
};

struct Pool {
  Worker workers[kMostWorkers];
  unsigned workerCount = 0;
  unsigned next = 0;
  std::atomic<size_t> waiting{0};  // bytes handed over, not yet hashed
  // Blocks given to a batch and not yet through their worker, those of
  // dropped tasks too: none may still be hashed when the process ends.
  std::atomic<size_t> blocksOut{0};
  // The reader waits here for room or for a digest.
  std::mutex mutex;
  std::condition_variable progress;
};

// Never destroyed: its workers wait on it until the process ends.
Pool& g_pool = *new Pool;

}  // namespace

struct DigestTask {
  unsigned worker;
  std::vector<unsigned char> filling;  // not in a block yet
  bool dropped = false;  // set before the last block is handed over
  std::atomic<bool> done{false};
  unsigned char result[platform::kMaxDigestBytes];
};

namespace {

// Tells a reader waiting for room or for a digest that there may be some.
void tell_reader() {
  std::lock_guard<std::mutex> lock(g_pool.mutex);
  g_pool.progress.notify_all();
}

void hash_block(Worker* worker, Block* block) {
  platform::add_to_digest(worker->digest, block->bytes.data(),
                          block->bytes.size());
  g_pool.waiting -= block->bytes.size();
  if (!block->last) return;
  DigestTask* task = block->task;
  platform::finish_digest(worker->digest, task->result);
  platform::reset_digest(worker->digest);
  if (task->dropped) {
    delete task;
  } else {
    task->done.store(true, std::memory_order_release);
  }
}

void hash_taken_block(Worker* worker, Block* block) {
  hash_block(worker, block);
  g_pool.blocksOut.fetch_sub(1, std::memory_order_acq_rel);
}

// One worker: its blocks in the order handed over. One file's blocks all
// go to one worker, and the reader hands over one file after the other,
// so each file's bytes reach the digest whole and in order.
void worker_loop(void* context) {
  Worker* worker = static_cast<Worker*>(context);
  std::deque<Block> taken;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(worker->mutex);
      worker->work.wait(lock, [&] { return !worker->blocks.empty(); });
      taken.swap(worker->blocks);
    }
    for (Block& block : taken) hash_taken_block(worker, &block);
    taken.clear();
    tell_reader();
  }
}

void send_batch(Worker* worker) {
  if (worker->batch.empty()) return;
  if (g_pool.waiting.load() + worker->batchBytes > kMostWaiting) {
    std::unique_lock<std::mutex> lock(g_pool.mutex);
    g_pool.progress.wait(lock, [&] {
      return g_pool.waiting.load() == 0 ||
             g_pool.waiting.load() + worker->batchBytes <= kMostWaiting;
    });
  }
  g_pool.waiting += worker->batchBytes;
  {
    std::lock_guard<std::mutex> lock(worker->mutex);
    for (Block& block : worker->batch) {
      worker->blocks.push_back(std::move(block));
    }
  }
  worker->work.notify_one();
  worker->batch.clear();
  worker->batchBytes = 0;
}

void send_all_batches() {
  for (unsigned i = 0; i < g_pool.workerCount; ++i) {
    send_batch(&g_pool.workers[i]);
  }
}

void hand_over(DigestTask* task, bool last) {
  Worker& worker = g_pool.workers[task->worker];
  worker.batchBytes += task->filling.size();
  worker.batch.push_back({task, std::move(task->filling), last});
  g_pool.blocksOut.fetch_add(1, std::memory_order_acq_rel);
  task->filling.clear();
  if (worker.batchBytes >= kBatchBytes || worker.batch.size() >= kBatchBlocks) {
    send_batch(&worker);
  }
}

}  // namespace

bool digest_pool_started(platform::DigestKind kind) {
  static const bool started = [kind] {
    // The reading thread keeps one processor.
    const unsigned processors = platform::usable_processors();
    const unsigned wanted =
        std::min(kMostWorkers, processors > 1 ? processors - 1 : 0);
    for (unsigned i = 0; i < wanted; ++i) {
      Worker& worker = g_pool.workers[i];
      worker.digest = platform::new_digest(kind);
      if (worker.digest == nullptr) break;
      if (!platform::start_detached_thread(worker_loop, &worker)) {
        platform::free_digest(worker.digest);
        worker.digest = nullptr;
        break;
      }
      ++g_pool.workerCount;
    }
    return g_pool.workerCount > 0;
  }();
  return started;
}

DigestTask* begin_digest_task() {
  auto* task = new DigestTask;
  task->worker = g_pool.next;
  g_pool.next = (g_pool.next + 1) % g_pool.workerCount;
  return task;
}

void add_to_task(DigestTask* task, const unsigned char* data, size_t length) {
  while (length > 0) {
    const size_t part = std::min(kBlockBytes - task->filling.size(), length);
    task->filling.insert(task->filling.end(), data, data + part);
    data += part;
    length -= part;
    if (task->filling.size() == kBlockBytes) hand_over(task, false);
  }
}

void end_digest_task(DigestTask* task) { hand_over(task, true); }

bool digest_task_done(DigestTask* task) {
  return task->done.load(std::memory_order_acquire);
}

void take_task_digest(DigestTask* task, unsigned char* result) {
  if (!digest_task_done(task)) {
    send_all_batches();
    std::unique_lock<std::mutex> lock(g_pool.mutex);
    g_pool.progress.wait(lock, [&] { return digest_task_done(task); });
  }
  std::copy(task->result, task->result + platform::kMaxDigestBytes, result);
  delete task;
}

void drop_digest_task(DigestTask* task) {
  // Its last block, empty, finishes and frees it on its worker.
  task->dropped = true;
  task->filling.clear();
  hand_over(task, true);
}

void wait_for_digest_pool() {
  send_all_batches();
  std::unique_lock<std::mutex> lock(g_pool.mutex);
  g_pool.progress.wait(lock, [] { return g_pool.blocksOut.load() == 0; });
}
