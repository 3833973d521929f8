// Subdirectories listed ahead of one walk by helper threads: each opened
// relative to its parent without following links, as the walk itself would,
// read whole, and handed over when the walk reaches it.
#include "platform/posix/listing_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quorv/platform/directory.h"
#include "quorv/platform/threads.h"

namespace platform {

namespace {

struct Batch;

enum class JobState { kWaiting, kListing, kDone, kGone };

struct Job {
  std::string path;  // through its last "/"
  std::string name;
  Batch* batch = nullptr;
  JobState state = JobState::kWaiting;
  Listing* listing = nullptr;  // when done and it could be opened
  SystemError errorCode;
};

// The subdirectories of one listed directory, with a descriptor of that
// directory of their own while a helper may still open one of them: the
// walk closes its own when it likes. Past a bound, the oldest batches give
// theirs up and open the directory again by path, checked, when a helper
// comes to them.
struct Batch {
  std::string parentPath;
  int parentFd;
  dev_t device = 0;  // taken when the descriptor is given up
  ino_t inode = 0;
  std::vector<Job> jobs;
  size_t nextWaiting = 0;
  size_t needParent = 0;  // waiting or being opened
  size_t opening = 0;     // being opened now
  size_t untaken = 0;     // not yet taken by the walk (nor dropped)
};

// Listings read ahead and not yet taken (they hold no descriptor): a bound
// on the memory they take. The helpers stop there, and go on once the walk
// has taken half of them, so that they are woken once for many.
constexpr size_t kListingsAhead = 512;
// Folders may be large: a bound on their names too.
constexpr size_t kBytesAhead = 32 * 1024 * 1024;
// Batches holding their parent's descriptor: few enough to stay well
// inside the descriptor limit, however deep or wide the tree.
constexpr size_t kParentDescriptors = 16;

struct AheadState {
  std::mutex lock;
  std::condition_variable work;  // a job to take, or room to take one
  std::condition_variable done;  // a job the walk waits for is done
  // Batches with jobs still waiting, the newest last.
  std::vector<Batch*> waiting;
  std::unordered_map<std::string, Job*> jobs;
  size_t readAhead = 0;   // being listed or done, not yet taken
  size_t bytesAhead = 0;  // the memory of those done
  // Stopped at kListingsAhead or kBytesAhead, until half are taken.
  bool full = false;
  unsigned idle = 0;  // helpers waiting for work
  size_t parentDescriptors = 0;
  bool ending = false;
  std::vector<JoinableThread*> helpers;
};

AheadState* g_ahead = nullptr;
// Only the walk that asked lists ahead: another thread's walk (the counting
// walk) lists for itself.
thread_local bool g_listsAhead = false;

// Descriptors are closed outside the lock.
void release_parent(AheadState* state, Batch* batch,
                    std::vector<int>* toClose) {
  if (--batch->needParent > 0 || batch->parentFd < 0) return;
  toClose->push_back(batch->parentFd);
  batch->parentFd = -1;
  --state->parentDescriptors;
}

size_t listing_bytes(const Listing& listing) {
  return listing.names.capacity() +
         listing.nameOffsets.capacity() * sizeof(uint32_t) +
         listing.types.capacity();
}

// The last job taken ends the batch, which no helper may look at after.
void release_untaken(AheadState* state, Batch* batch) {
  if (--batch->untaken > 0) return;
  for (auto it = state->waiting.begin(); it != state->waiting.end(); ++it) {
    if (*it == batch) {
      state->waiting.erase(it);
      break;
    }
  }
  delete batch;
}

// The batch's waiting jobs are left for the walk to list itself.
void drop_waiting_jobs(AheadState* state, Batch* batch,
                       std::vector<int>* toClose) {
  for (; batch->nextWaiting < batch->jobs.size(); ++batch->nextWaiting) {
    Job* job = &batch->jobs[batch->nextWaiting];
    if (job->state != JobState::kWaiting) continue;
    job->state = JobState::kGone;
    state->jobs.erase(job->path);
    --batch->untaken;
    release_parent(state, batch, toClose);
  }
}

// Keeps the batches' descriptors within their bound: the oldest that no
// helper is using give theirs up.
void make_parent_room(AheadState* state, std::vector<int>* toClose) {
  for (Batch* batch : state->waiting) {
    if (state->parentDescriptors <= kParentDescriptors) return;
    if (batch->parentFd < 0 || batch->opening > 0) continue;
    if (!directory_identity(batch->parentFd, &batch->device, &batch->inode)) {
      continue;
    }
    toClose->push_back(batch->parentFd);
    batch->parentFd = -1;
    --state->parentDescriptors;
  }
}

// The next job, newest batch first, with its parent's descriptor open;
// null when none waits.
Job* next_waiting_job(AheadState* state, std::vector<int>* toClose) {
  while (!state->waiting.empty()) {
    Batch* batch = state->waiting.back();
    if (batch->parentFd < 0 && batch->nextWaiting < batch->jobs.size()) {
      SystemError unused;
      batch->parentFd = open_directory_again(batch->parentPath, batch->device,
                                             batch->inode, &unused);
      if (batch->parentFd < 0) {
        // Moved or gone since: the walk meets it in its turn.
        state->waiting.pop_back();
        drop_waiting_jobs(state, batch, toClose);
        if (batch->untaken == 0) delete batch;
        continue;
      }
      ++state->parentDescriptors;
      make_parent_room(state, toClose);
    }
    while (batch->nextWaiting < batch->jobs.size()) {
      Job* job = &batch->jobs[batch->nextWaiting++];
      if (job->state == JobState::kWaiting) return job;
    }
    state->waiting.pop_back();
  }
  return nullptr;
}

// The batch of `listing`'s subdirectories, taking over the listing's
// descriptor (`own`) or a copy of it; null where there are none or the
// listing is not whole. A listing whose descriptor is not taken over or
// copied gives it up: the walk opens it again if it needs it.
Batch* new_batch(Listing* listing, bool own) {
  if (!listing->complete || listing->errorCode.code != ErrorCode::kNone ||
      listing->fd < 0) {
    return nullptr;
  }
  std::vector<Job> jobs;
  for (size_t i = 0; i < listing->types.size(); ++i) {
    if (listing->types[i] != DT_DIR) continue;
    const char* name = listing->names.data() + listing->nameOffsets[i];
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    Job& job = jobs.emplace_back();
    job.name = name;
    job.path = listing->path + job.name + "/";
  }
  if (jobs.empty()) {
    if (own) give_up_descriptor(listing);
    return nullptr;
  }
  const int parentFd =
      own ? take_descriptor(listing) : fcntl(listing->fd, F_DUPFD_CLOEXEC, 0);
  if (parentFd < 0) return nullptr;
  auto* batch = new Batch;
  batch->parentPath = listing->path;
  batch->parentFd = parentFd;
  batch->jobs = std::move(jobs);
  batch->needParent = batch->untaken = batch->jobs.size();
  return batch;
}

// Puts the batch on top, under the lock; the helpers take its jobs next.
void push_batch(AheadState* state, Batch* batch, std::vector<int>* toClose) {
  ++state->parentDescriptors;
  for (Job& job : batch->jobs) {
    job.batch = batch;
    // A path met twice (a directory the walk lists again) keeps its first
    // job.
    if (!state->jobs.emplace(job.path, &job).second) {
      job.state = JobState::kGone;
      --batch->untaken;
      release_parent(state, batch, toClose);
    }
  }
  if (batch->untaken == 0) {
    delete batch;
    return;
  }
  state->waiting.push_back(batch);
  make_parent_room(state, toClose);
  if (state->full) return;
  const size_t wake = std::min<size_t>(state->idle, batch->untaken);
  for (size_t i = 0; i < wake; ++i) state->work.notify_one();
}

// Gives the list's memory back too: a helper asleep holds nothing that a
// forked child's leak check would miss the owner of.
void close_all(std::vector<int>* descriptors) {
  for (const int fd : *descriptors) close(fd);
  std::vector<int>().swap(*descriptors);
}

void run_helper(void* context) {
  auto* state = static_cast<AheadState*>(context);
  std::vector<int> toClose;
  std::unique_lock<std::mutex> hold(state->lock);
  for (;;) {
    Job* job = nullptr;
    ++state->idle;
    state->work.wait(hold, [&] {
      if (state->ending) return true;
      if (state->full) return false;
      job = next_waiting_job(state, &toClose);
      return job != nullptr;
    });
    --state->idle;
    if (state->ending) break;
    job->state = JobState::kListing;
    if (++state->readAhead >= kListingsAhead) state->full = true;
    Batch* batch = job->batch;
    ++batch->opening;
    hold.unlock();
    close_all(&toClose);
    const int fd = open_subdirectory(batch->parentFd, job->name, job->path,
                                     &job->errorCode);
    Batch* below = nullptr;
    if (fd >= 0) {
      job->listing = read_listing(job->path, fd);
      // The walk will want these soon after: listed ahead in turn, so
      // that the helpers keep ahead of it in depth as well as across.
      below = new_batch(job->listing, true);
      job->listing->subdirectoriesAhead = true;
    }
    hold.lock();
    --batch->opening;
    if (job->listing != nullptr) {
      state->bytesAhead += listing_bytes(*job->listing);
      if (state->bytesAhead >= kBytesAhead) state->full = true;
    }
    job->state = JobState::kDone;
    release_parent(state, batch, &toClose);
    if (below != nullptr) push_batch(state, below, &toClose);
    state->done.notify_all();
    if (!toClose.empty()) {
      hold.unlock();
      close_all(&toClose);
      hold.lock();
    }
  }
  hold.unlock();
  close_all(&toClose);
}

// After the helpers ended: what the walk did not take.
void free_untaken(AheadState* state) {
  std::unordered_set<Batch*> batches;
  for (const auto& [path, job] : state->jobs) {
    batches.insert(job->batch);
    if (job->listing == nullptr) continue;
    if (job->listing->fd >= 0) close(job->listing->fd);
    delete job->listing;
  }
  for (Batch* batch : batches) {
    if (batch->parentFd >= 0) close(batch->parentFd);
    delete batch;
  }
}

}  // namespace

void list_directories_ahead(unsigned helpers) {
  g_listsAhead = helpers > 0;
  if (helpers == 0) {
    if (g_ahead == nullptr) return;
    {
      std::lock_guard<std::mutex> hold(g_ahead->lock);
      g_ahead->ending = true;
      g_ahead->work.notify_all();
    }
    for (JoinableThread* helper : g_ahead->helpers) wait_for_thread(helper);
    free_untaken(g_ahead);
    delete g_ahead;
    g_ahead = nullptr;
    return;
  }
  if (g_ahead != nullptr) return;
  g_ahead = new AheadState;
  for (unsigned i = 0; i < helpers; ++i) {
    JoinableThread* helper = start_joinable_thread(run_helper, g_ahead);
    if (helper == nullptr) break;
    g_ahead->helpers.push_back(helper);
  }
  if (g_ahead->helpers.empty()) {
    delete g_ahead;
    g_ahead = nullptr;
    g_listsAhead = false;
  }
}

void list_subdirectories_ahead(Listing* listing) {
  if (!g_listsAhead || listing->subdirectoriesAhead) return;
  Batch* batch = new_batch(listing, false);
  if (batch == nullptr) return;
  std::vector<int> toClose;
  {
    std::lock_guard<std::mutex> hold(g_ahead->lock);
    push_batch(g_ahead, batch, &toClose);
  }
  close_all(&toClose);
}

AheadTake take_listed_ahead(const std::string& path, Listing** listing,
                            SystemError* errorCode) {
  if (!g_listsAhead) return AheadTake::kNotAhead;
  std::vector<int> toClose;
  AheadTake taken = AheadTake::kNotAhead;
  {
    std::unique_lock<std::mutex> hold(g_ahead->lock);
    const auto found = g_ahead->jobs.find(path);
    if (found == g_ahead->jobs.end()) return AheadTake::kNotAhead;
    Job* job = found->second;
    g_ahead->jobs.erase(found);
    Batch* batch = job->batch;
    if (job->state == JobState::kWaiting) {
      // Sooner opened here than waited for.
      release_parent(g_ahead, batch, &toClose);
    } else {
      g_ahead->done.wait(hold, [&] { return job->state == JobState::kDone; });
      --g_ahead->readAhead;
      if (job->listing != nullptr) {
        g_ahead->bytesAhead -= listing_bytes(*job->listing);
      }
      if (g_ahead->full && g_ahead->readAhead <= kListingsAhead / 2 &&
          g_ahead->bytesAhead <= kBytesAhead / 2) {
        g_ahead->full = false;
        g_ahead->work.notify_all();
      }
      *listing = job->listing;
      *errorCode = job->errorCode;
      if (job->listing != nullptr) {
        taken = AheadTake::kListed;
      } else if (job->errorCode.native != EMFILE &&
                 job->errorCode.native != ENFILE) {
        taken = AheadTake::kFailed;
      }
      // Out of descriptors, partly for the helpers' sake: the walk tries
      // again itself, as it would have without them.
    }
    job->state = JobState::kGone;
    release_untaken(g_ahead, batch);
  }
  close_all(&toClose);
  return taken;
}

}  // namespace platform
