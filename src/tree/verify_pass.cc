#include <string>

#include "quorv/platform.h"
#include "quorv/records.h"
#include "support/timer_keyboard.h"
#include "tree/entry_loop.h"
#include "tree/file_lines.h"
#include "tree/file_outcome.h"
#include "tree/open_read.h"
#include "tree/passes.h"
#include "tree/read_ahead.h"
#include "tree/read_chunks.h"

namespace {

// A file that was not checked: counted, and a missing path stops the run
// when errors stop it.
FileOutcome report_open_failure(const std::string& name) {
  print_verify_open_failure(name);
  ++g_counters.path1Unreadable;
  return g_lastOpenError.code == 3 ? FileOutcome::kFailed
                                   : FileOutcome::kReported;
}

// A file opened before its turn, with its first stretch being read, so
// that the device and the readers have the next files to work on while
// this one is checked. Its open's code is kept for its turn.
struct AheadFile {
  bool opened = false;
  platform::FileHandle* file = nullptr;
  uint32_t openCode = 0;
  bool reading = false;
  ReadJob job;
};

// Files of a directory opened ahead of their turn: enough to keep every
// reader and the device's queue busy with small files.
constexpr size_t kFilesAhead = 16;
AheadFile g_ahead[kFilesAhead + 1];
constexpr uint64_t kHintSample = 8;
uint64_t g_aheadOpened = 0;
bool g_hinting = true;

bool window_ok(const platform::DirectoryEntry& entry, bool needSizes) {
  return !(needSizes && entry.detailError != 0) && in_size_window(entry.size);
}

// Whether the file's data is read in this run: only then does opening it
// early gain anything.
bool reads_data() {
  return g_settings.openFiles && !g_settings.directoriesOnly &&
         !seek_mode(g_settings);
}

void open_ahead(const std::string& name, const platform::DirectoryEntry& entry,
                AheadFile* ahead) {
  ahead->opened = true;
  ahead->file = platform::open_file_for_read(
      name.c_str(), g_settings.noBuffering, &ahead->openCode);
  if (ahead->file == nullptr || entry.size == 0) return;
  const uint64_t length =
      entry.size < read_ahead_stripe() ? entry.size : read_ahead_stripe();
  if (!g_settings.noBuffering) {
    // The system reads hinted files from the medium while earlier ones are
    // checked. A hint costs about as much as reading a small cached file,
    // so every few files one is asked whether its data is cached already,
    // and while they are, the next ones are not hinted.
    if (g_aheadOpened++ % kHintSample == 0) {
      g_hinting = !platform::range_in_cache(ahead->file, 0, length);
    }
    if (g_hinting) platform::advise_will_read(ahead->file, 0, length);
    return;
  }
  ahead->reading = true;
  ReadJob& job = ahead->job;
  if (job.files[0].buffer == nullptr) job.files[0].buffer = new_read_area();
  job.files[0].file = ahead->file;
  job.files[0].requestUnit = g_settings.noBuffering ? g_trees.sectorSize1 : 0;
  job.fileCount = 1;
  job.offset = 0;
  job.length = length;
  job.chunk = g_buffers.transferSize;
  job.visit = nullptr;
  submit_read(&job);
}

// Frees the slot for the next file; its job's read area stays for reuse.
void clear_ahead(AheadFile* ahead) {
  *ahead = AheadFile{false, nullptr, 0, false, ahead->job};
}

void drop_ahead(AheadFile* ahead) {
  if (ahead->reading) cancel_read(&ahead->job);
  if (ahead->file != nullptr) platform::close_file(ahead->file);
  clear_ahead(ahead);
}

FileOutcome verify_one_file(const std::string& fullName,
                            const platform::DirectoryEntry& entry,
                            AheadFile* ahead) {
  platform::FileHandle* file = nullptr;
  if (ahead != nullptr && ahead->opened) {
    file = ahead->file;
    record_open_error(ahead->openCode);
  } else {
    file = open_for_read(fullName.c_str(), g_settings.noBuffering);
  }
  if (file == nullptr) return report_open_failure(fullName);
  print_verify_line_start(fullName, entry.name.c_str(), entry.size);
  g_counters.allocatedBytes += allocated_size(entry.size);
  FileOutcome outcome = FileOutcome::kPassed;
  if (g_settings.directoriesOnly) {
    print_line_end();
  } else {
    // A file just opened is at its start already: only the seek test,
    // which is about positioning, positions it first.
    if (seek_mode(g_settings)) platform::set_file_position(file, 0);
    run_timer(kTimerStart);
    if (seek_mode(g_settings)) {
      seek_test_file(fullName.c_str(), file, entry.size);
    } else {
      ReadJob* firstPart =
          ahead != nullptr && ahead->reading ? &ahead->job : nullptr;
      outcome = verify_file_data(fullName.c_str(), file, entry.size, firstPart);
    }
    run_timer(kTimerStop);
  }
  platform::close_file(file);
  if (ahead != nullptr) clear_ahead(ahead);
  return outcome;
}

FileOutcome verify_entry(const std::string& directory,
                         const platform::DirectoryEntry& entry, bool needSizes,
                         std::string* fullName, AheadFile* ahead) {
  // Without its size the file cannot be placed in the window: report it
  // like one that cannot be opened, as it was not checked.
  const bool unreadable = needSizes && entry.detailError != 0;
  if (!unreadable && !in_size_window(entry.size)) return FileOutcome::kPassed;
  ++g_counters.files;
  // The listing benchmark with its listing off needs no name at all.
  if (!unreadable && !g_settings.openFiles && !g_settings.listFiles) {
    return FileOutcome::kPassed;
  }
  fullName->assign(directory).append(entry.name);
  if (unreadable) {
    record_open_error(entry.detailError);
    return report_open_failure(*fullName);
  }
  if (g_settings.openFiles) return verify_one_file(*fullName, entry, ahead);
  print_listed_file(*fullName);
  return FileOutcome::kPassed;
}

}  // namespace

bool verify_directory(const std::string& base, const std::string& sub,
                      const std::string& pattern) {
  const std::string directory = base + sub;
  // Only the listing benchmark without a size window can do without sizes.
  const bool needSizes = g_settings.openFiles || g_settings.minSize != 0 ||
                         g_settings.maxSize != 0;
  std::string fullName;
  std::string aheadName;
  const size_t ahead =
      reads_data() && read_ahead_stripe() != 0 ? kFilesAhead : 0;
  const ListingEnd end = for_each_entry_ahead(
      directory + pattern,
      needSizes ? platform::EntryDetail::kKindAndSize
                : platform::EntryDetail::kKindOnly,
      ahead,
      [&](const platform::DirectoryEntry& entry, size_t slot) {
        if (ahead == 0 || entry.isDirectory || !window_ok(entry, needSizes)) {
          return;
        }
        aheadName.assign(directory).append(entry.name);
        open_ahead(aheadName, entry, &g_ahead[slot]);
      },
      [&](const platform::DirectoryEntry& entry, size_t slot) {
        if (entry.isDirectory) return;
        apply_stop_rule(verify_entry(directory, entry, needSizes, &fullName,
                                     &g_ahead[slot]));
      },
      [&](size_t slot) { drop_ahead(&g_ahead[slot]); });
  if (end.unreadable) report_unreadable_directory(directory, end);
  return end.unreadable;
}

FileOutcome verify_file_data(const char* name, platform::FileHandle* file,
                             uint64_t size, ReadJob* firstPart) {
  ChunkFile chunkFile{file, g_buffers.buffer1,
                      g_settings.noBuffering ? g_trees.sectorSize1 : 0, 0};
  const ChunkResult result =
      read_chunks(&chunkFile, 1, size, nullptr, firstPart);
  if (result.end == ChunkEnd::kReadFailed) {
    print_read_failure(name, result.errorCode, result.offset);
    ++g_counters.failedFiles;
    return FileOutcome::kFailed;
  }
  print_verify_ok();
  return FileOutcome::kPassed;
}

void seek_test_file(const char*, platform::FileHandle* file, uint64_t size) {
  if (size > 0) {
    // A position before the start (a 1-byte file) is refused and ignored.
    platform::set_file_position(file, 0);
    platform::set_file_position(file, static_cast<int64_t>(size) - 2);
    platform::set_file_position(file, static_cast<int64_t>(size / 2));
  }
  print_seek_done();
}
