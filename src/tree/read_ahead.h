// Reads handed to a few reader threads, so that the device has several
// requests to work on and cached data is copied on several cores, while
// the pass takes the results in order. A job reads one stretch (a
// "stripe" of whole chunks) of one or two files into its own areas and,
// when every byte came, runs the chunk visitor over it. Anything unusual
// (a failed or short read) is only marked: the pass then reads that
// stretch again itself, in order, so that every report is the one a
// plain read gives.
#ifndef QUORV_TREE_READ_AHEAD_H_
#define QUORV_TREE_READ_AHEAD_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "quorv/platform/digest.h"
#include "quorv/platform/error.h"
#include "tree/chunk_file.h"

inline constexpr size_t kMaxReadFiles = 2;

enum class JobState { kIdle, kQueued, kRunning, kDone };

// A job's state: changed under the pool's lock, and looked at without it
// by the pass, which mostly finds its job done already. Copied as a value
// with the job (a job is copied only while no reader has it).
struct JobStateCell {
  std::atomic<JobState> value{JobState::kIdle};
  JobStateCell() = default;
  JobStateCell(const JobStateCell& other) : value(other.value.load()) {}
  JobStateCell& operator=(const JobStateCell& other) {
    value.store(other.value.load());
    return *this;
  }
};

// A file's digest that the readers of its stretches add to in turn, each
// its own stretch once the stretches before it are in: a fast digest is
// then computed where the bytes were just read, still in that processor's
// cache, rather than by the pass alone, one stretch after the other.
struct DigestChain {
  platform::Digest* digest = nullptr;
  std::atomic<uint64_t> hashedTo{0};  // the digest has the bytes before
  // No reader adds to the digest any more: a stretch before theirs will
  // not be in it (its read failed, or the pass takes its jobs back).
  std::atomic<bool> broken{false};
};

struct ReadJob {
  // Set by the pass before submit_read.
  ChunkFile files[kMaxReadFiles];  // `buffer` is the job's own area
  size_t fileCount = 0;
  uint64_t offset = 0;  // where the stretch starts in every file
  uint64_t length = 0;  // bytes expected of every file
  uint32_t chunk = 0;   // the transfer size
  ChunkVisit visit = nullptr;
  // Where given, run by the reader first: it sets up `files` and `length`,
  // or says false, and the job ends with nothing read.
  bool (*prepare)(ReadJob* job, void* context) = nullptr;
  void* context = nullptr;
  // Where given, the reader also adds the first file's bytes of a clean
  // stretch to it, from its start: for a stretch that is a whole file.
  platform::Digest* digest = nullptr;
  // Where given, the reader adds the first file's bytes of a clean stretch
  // that its visitor passed to the chain's digest once the stretches
  // before it are in (`chained`); else the pass adds them in its turn.
  DigestChain* chain = nullptr;
  // Results, valid once finish_read returned.
  bool clean = false;  // every file gave exactly `length` bytes
  // Set when the system failed a read of file `failedFile`.
  platform::SystemError error;
  size_t failedFile = 0;
  // `digest` was finished on the stretch's bytes into `digestResult`: the
  // reader does that too, so that the pass only prints it.
  bool digested = false;
  unsigned char digestResult[platform::kMaxDigestBytes] = {};
  bool chained = false;  // the stretch is in the chain's digest
  bool stopped = false;  // the visitor stopped at `stopOffset`
  uint64_t stopOffset = 0;
  uint64_t stopDetail = 0;
  JobStateCell state;
};

// Bytes per job, a whole number of transfer sizes; 0 when there are no
// reader threads (one core, or a platform that reads in order only) or
// the transfer size alone is already a long request.
uint64_t read_ahead_stripe();
// How many jobs one file (or pair) keeps under way.
size_t read_ahead_depth();

// An area for one file's stretch of a job: a stripe and room to round
// the last request up to a sector. Kept for the whole run. Null when
// memory is short: the stretch is then read in order, by the pass.
unsigned char* new_read_area();

// kNow has a reader take the job at once: the device needs the request.
// kWithOthers wakes a reader only once a few jobs wait, so that a job that
// costs little more than a wake-up is never paid a wake-up each; one no
// reader took by its turn is run there (finish_read).
enum class Wake { kNow, kWithOthers };
void submit_read(ReadJob* job, Wake wake = Wake::kNow);

// Waits for the job's results; a job no reader has taken yet runs here.
void finish_read(ReadJob* job);
// Takes back a job whose results are not wanted; returns once no reader
// touches its files or areas.
void cancel_read(ReadJob* job);

#endif  // QUORV_TREE_READ_AHEAD_H_
