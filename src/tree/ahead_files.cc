#include "tree/ahead_files.h"

#include <algorithm>
#include <chrono>

#include "quorv/platform/directory.h"
#include "quorv/platform/threads.h"
#include "quorv/records.h"
#include "tree/file_outcome.h"

namespace {

// The entries of the listing read before their turn: slot i holds the
// files of the entry the listing loop keeps in its slot i (see
// for_each_entry_ahead), and one more for the entry whose turn it is.
struct EntriesAhead {
  AheadFiles slots[kFilesAhead + 1];
};
EntriesAhead g_entriesAhead;
// Through the cache, a file longer than a reader reads (check_ahead) gains
// by being opened ahead only by the hint that has the system read it from
// the medium, and a hint costs about as much as reading a small cached
// file. So every few entries one is asked whether its data is cached
// already; while it is, the entries in between are neither hinted nor
// opened ahead.
constexpr uint64_t kHintSample = 8;
// Entries handed to readers gain the time the turns would take to check
// them. On a machine whose processors are all busy, a reader waits for
// one, now and then for milliseconds, far longer than the many files it
// saves, and the readers vie with the pass for its own processor. So each
// window of entries handed over is judged: where the pass waited for a
// processor for a good share of the window, the machine is busy, and
// entries are checked by their turns alone for a long while, twice as long
// each time, then handed over again to see whether a processor is free
// once more. (A share, not any wait at all: on a quiet machine the system's
// own threads, ending reads from the medium, take the pass's processor for
// a few microseconds now and then.)
// (Waits for readers are not judged: on a quiet machine the readers gain
// more than the turns wait for them, even where reads come from the
// medium.)
constexpr uint32_t kJudgedWindow = 64;
constexpr uint32_t kFirstBusyPause = 1024;
constexpr uint32_t kLongestPause = 16384;
// Busy: the pass waited for a processor more than this part of the window.
constexpr uint64_t kBusyWaitPart = 8;
struct HandOverScore {
  uint32_t judged = 0;
  uint32_t pause = 0;  // entries still to check alone
  uint32_t busyPause = kFirstBusyPause;
  // thread_processor_wait() and the time at the window's start
  uint64_t waitedBefore = 0;
  std::chrono::steady_clock::time_point windowStart;
};
HandOverScore g_handOver;
uint64_t g_entriesSeen = 0;
bool g_hinting = true;
bool g_descriptorsShort = false;
// Memory refused an area to read ahead into: from then on files are
// opened and read in their turn, one at a time.
bool g_memoryShort = false;

bool out_of_descriptors(const AheadFiles* ahead) {
  for (size_t i = 0; i < ahead->count; ++i) {
    if (ahead->openErrors[i].code == platform::ErrorCode::kTooManyOpenFiles) {
      return true;
    }
  }
  return false;
}

// The job's read areas for `count` files, made at their first use and kept
// for the run. False where memory refuses one: from then on files are
// read in their turn.
bool give_read_areas(ReadJob* job, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (job->files[i].buffer != nullptr) continue;
    job->files[i].buffer = new_read_area();
    if (job->files[i].buffer == nullptr) {
      g_memoryShort = true;
      return false;
    }
  }
  return true;
}

}  // namespace

size_t entries_ahead(size_t filesPerEntry) {
  if (read_ahead_stripe() == 0 || filesPerEntry == 0) return 0;
  return kFilesAhead / filesPerEntry;
}

AheadFiles* ahead_slot(size_t slot) { return &g_entriesAhead.slots[slot]; }

bool open_entry_files(const std::string* names, size_t count,
                      AheadFiles* ahead) {
  ahead->opened = true;
  ahead->count = count;
  for (size_t i = 0; i < count; ++i) {
    ahead->files[i] =
        platform::open_file_for_read(names[i].c_str(), g_settings.noBuffering);
    if (ahead->files[i] == nullptr) {
      ahead->openErrors[i] = platform::last_error();
      return false;
    }
  }
  return true;
}

bool open_ahead(const std::string* names, size_t count, AheadFiles* ahead) {
  if (g_descriptorsShort || g_memoryShort) return false;
  if (!g_settings.noBuffering) {
    const bool asks = g_entriesSeen++ % kHintSample == 0;
    if (!asks && !g_hinting) return false;
    ahead->asksCache = asks;
  }
  if (open_entry_files(names, count, ahead)) return true;
  if (out_of_descriptors(ahead)) {
    g_descriptorsShort = true;
    close_ahead(ahead);
  }
  return false;
}

namespace {

void close_files(platform::FileHandle** files) {
  for (size_t i = kMaxReadFiles; i > 0; --i) {
    if (files[i - 1] != nullptr) {
      platform::close_file(files[i - 1]);
      files[i - 1] = nullptr;
    }
  }
}

void close_opened(AheadFiles* ahead) { close_files(ahead->files); }

// On the reader: the opens, then the read of a file (pair) whose data is
// one stretch. A failed open is undone, for the turn to make again.
bool open_on_reader(ReadJob* job, void* context) {
  auto* ahead = static_cast<AheadFiles*>(context);
  close_files(ahead->closing);
  uint64_t size = ahead->size;
  if (size == kSizeToRead) {
    platform::read_placed_entry_size(ahead->names[0].c_str(), ahead->places[0],
                                     &ahead->readSize, &ahead->readSizeError);
    ahead->sizeRead = true;
    if (ahead->readSizeError.code != platform::ErrorCode::kNone) return false;
    size = ahead->readSize;
    if (!in_size_window(size)) return false;
  }
  for (size_t i = 0; i < ahead->count; ++i) {
    ahead->files[i] = platform::open_placed_file(
        ahead->names[i].c_str(), ahead->places[i], g_settings.noBuffering);
    if (ahead->files[i] == nullptr) {
      ahead->descriptorsShort =
          platform::last_error().code == platform::ErrorCode::kTooManyOpenFiles;
      close_opened(ahead);
      return false;
    }
  }
  ahead->opened = true;
  if (size == kSizeFromOpen) {
    for (size_t i = 0; i < ahead->count; ++i) {
      uint64_t opened = 0;
      if (!platform::get_file_size(ahead->files[i], &opened) ||
          (i > 0 && opened != size)) {
        return false;
      }
      size = opened;
    }
    if (!in_size_window(size)) return false;
  }
  if (size == 0 || size > read_ahead_stripe()) return false;
  ahead->reading = true;
  for (size_t i = 0; i < ahead->count; ++i) {
    job->files[i].file = ahead->files[i];
    job->files[i].requestUnit = request_unit_of_tree(static_cast<int>(i));
  }
  job->length = size;
  return true;
}

// The slot's digest of the kind, made at its first use; null where the
// system refuses one, and the turn hashes the file itself.
platform::Digest* slot_digest(AheadFiles* ahead, platform::DigestKind kind) {
  if (ahead->digest != nullptr && ahead->digestKind != kind) {
    platform::free_digest(ahead->digest);
    ahead->digest = nullptr;
  }
  if (ahead->digest == nullptr) {
    ahead->digest = platform::new_digest(kind);
    ahead->digestKind = kind;
  }
  return ahead->digest;
}

}  // namespace

bool check_ahead(const std::string* names, size_t count, uint64_t size,
                 ChunkVisit visit, const platform::DigestKind* digestKind,
                 AheadFiles* ahead) {
  if (g_descriptorsShort || g_memoryShort || read_ahead_stripe() == 0) {
    return false;
  }
  if (size < kSizeToRead && size > read_ahead_stripe()) return false;
  if (g_handOver.pause > 0) {
    --g_handOver.pause;
    return false;
  }
  ReadJob& job = ahead->job;
  for (size_t i = 0; i < count; ++i) {
    if (!platform::place_file(names[i].c_str(), &ahead->places[i])) {
      return false;
    }
  }
  if (!give_read_areas(&job, count)) return false;
  for (size_t i = 0; i < count; ++i) ahead->names[i] = names[i];
  ahead->count = count;
  ahead->size = size;
  ahead->onReader = true;
  job.fileCount = count;
  job.offset = 0;
  job.length = 0;
  job.chunk = g_buffers.transferSize;
  job.visit = visit;
  job.prepare = open_on_reader;
  job.context = ahead;
  job.digest =
      digestKind != nullptr ? slot_digest(ahead, *digestKind) : nullptr;
  submit_read(&job, Wake::kWithOthers);
  return true;
}

namespace {

// The entry's reader, waited for; judged as handed over.
void finish_handed(AheadFiles* ahead) {
  finish_read(&ahead->job);
  HandOverScore& score = g_handOver;
  if (score.judged == 0) {
    score.waitedBefore = platform::thread_processor_wait();
    score.windowStart = std::chrono::steady_clock::now();
  }
  if (++score.judged < kJudgedWindow) return;
  const uint64_t waited =
      platform::thread_processor_wait() - score.waitedBefore;
  const auto lasted = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - score.windowStart);
  if (waited * kBusyWaitPart > static_cast<uint64_t>(lasted.count())) {
    score.pause = score.busyPause;
    score.busyPause = std::min(kLongestPause, 2 * score.busyPause);
  }
  score.judged = 0;
}

// The entry's reader, done, leaves the slot as open_ahead and
// start_first_part would have.
void take_from_reader(AheadFiles* ahead) {
  if (!ahead->onReader) return;
  finish_handed(ahead);
  ahead->onReader = false;
  ahead->job.prepare = nullptr;
  if (ahead->descriptorsShort) g_descriptorsShort = true;
}

}  // namespace

bool processors_busy() { return g_handOver.pause > 0; }

bool size_from_reader(AheadFiles* ahead, uint64_t* size,
                      platform::SystemError* detailError) {
  take_from_reader(ahead);
  if (!ahead->sizeRead) return false;
  *size = ahead->readSize;
  *detailError = ahead->readSizeError;
  return true;
}

void open_in_turn(const std::string* names, size_t count, AheadFiles* ahead) {
  take_from_reader(ahead);
  if (ahead->opened || open_entry_files(names, count, ahead) ||
      !out_of_descriptors(ahead)) {
    return;
  }
  g_descriptorsShort = true;
  close_ahead(ahead);
  for (AheadFiles& other : g_entriesAhead.slots) {
    if (&other != ahead) close_ahead(&other);
  }
  open_entry_files(names, count, ahead);
}

void start_first_part(AheadFiles* ahead, uint64_t size,
                      const uint32_t* requestUnits, ChunkVisit visit) {
  const size_t count = ahead->count;
  if (count == 0 || size == 0) return;
  const uint64_t length =
      size < read_ahead_stripe() ? size : read_ahead_stripe();
  if (!g_settings.noBuffering) {
    // The system reads hinted files from the medium while earlier ones are
    // checked.
    if (ahead->asksCache) {
      bool cached = true;
      for (size_t i = 0; i < count && cached; ++i) {
        cached = platform::range_in_cache(ahead->files[i], 0, length);
      }
      g_hinting = !cached;
    }
    for (size_t i = 0; i < count && g_hinting; ++i) {
      platform::advise_will_read(ahead->files[i], 0, length);
    }
    return;
  }
  ReadJob& job = ahead->job;
  // Without its areas the turn reads the file itself.
  if (!give_read_areas(&job, count)) return;
  ahead->reading = true;
  for (size_t i = 0; i < count; ++i) {
    job.files[i].file = ahead->files[i];
    job.files[i].requestUnit = requestUnits[i];
  }
  job.fileCount = count;
  job.offset = 0;
  job.length = length;
  job.chunk = g_buffers.transferSize;
  job.visit = visit;
  submit_read(&job);
}

void close_ahead(AheadFiles* ahead) {
  if (ahead->onReader || ahead->reading) cancel_read(&ahead->job);
  // Left by the entry before where no reader came to close them.
  close_files(ahead->closing);
  if (g_descriptorsShort || g_settings.noBuffering ||
      read_ahead_stripe() == 0) {
    close_opened(ahead);
  }
  platform::FileHandle* closing[kMaxReadFiles];
  for (size_t i = 0; i < kMaxReadFiles; ++i) closing[i] = ahead->files[i];
  // The job's read areas, and the names' room, stay for the next entry.
  ReadJob job = ahead->job;
  job.prepare = nullptr;
  job.digest = nullptr;
  platform::Digest* digest = ahead->digest;
  const platform::DigestKind digestKind = ahead->digestKind;
  std::string names[kMaxReadFiles];
  for (size_t i = 0; i < kMaxReadFiles; ++i) names[i].swap(ahead->names[i]);
  *ahead = AheadFiles{};
  ahead->job = job;
  ahead->digest = digest;
  ahead->digestKind = digestKind;
  for (size_t i = 0; i < kMaxReadFiles; ++i) ahead->closing[i] = closing[i];
  for (size_t i = 0; i < kMaxReadFiles; ++i) names[i].swap(ahead->names[i]);
}
