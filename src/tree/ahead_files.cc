#include "tree/ahead_files.h"

#include "quorv/records.h"

namespace {

// The entries of the listing read before their turn: slot i holds the
// files of the entry the listing loop keeps in its slot i (see
// for_each_entry_ahead), and one more for the entry whose turn it is.
struct EntriesAhead {
  AheadFiles slots[kFilesAhead + 1];
};
EntriesAhead g_entriesAhead;
// Through the cache, an entry opened ahead gains only by the hint that has
// the system read it from the medium, and a hint costs about as much as
// reading a small cached file. So every few entries one is asked whether
// its data is cached already; while it is, the entries in between are
// neither hinted nor opened ahead.
constexpr uint64_t kHintSample = 8;
uint64_t g_entriesSeen = 0;
bool g_hinting = true;
bool g_descriptorsShort = false;
// Memory refused an area to read ahead into: from then on files are
// opened and read in their turn, one at a time.
bool g_memoryShort = false;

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
  for (size_t i = 0; i < count; ++i) {
    if (ahead->files[i] == nullptr) {
      if (ahead->openErrors[i].code == platform::ErrorCode::kTooManyOpenFiles) {
        g_descriptorsShort = true;
        close_ahead(ahead);
      }
      break;
    }
  }
  return false;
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
  for (size_t i = 0; i < count; ++i) {
    if (job.files[i].buffer != nullptr) continue;
    job.files[i].buffer = new_read_area();
    if (job.files[i].buffer == nullptr) {
      // The turn reads the file itself, and no more are opened ahead.
      g_memoryShort = true;
      return;
    }
  }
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
  if (ahead->reading) cancel_read(&ahead->job);
  for (size_t i = kMaxReadFiles; i > 0; --i) {
    if (ahead->files[i - 1] != nullptr)
      platform::close_file(ahead->files[i - 1]);
  }
  // The job's read areas stay for the next entry.
  ReadJob job = ahead->job;
  *ahead = AheadFiles{};
  ahead->job = job;
}
