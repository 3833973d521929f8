#include <string>

#include "quorv/platform.h"
#include "quorv/records.h"
#include "support/timer_keyboard.h"
#include "tree/entry_loop.h"
#include "tree/file_lines.h"
#include "tree/file_outcome.h"
#include "tree/open_read.h"
#include "tree/passes.h"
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

FileOutcome verify_one_file(const std::string& fullName,
                            const platform::DirectoryEntry& entry) {
  platform::FileHandle* file =
      open_for_read(fullName.c_str(), g_settings.noBuffering);
  if (file == nullptr) return report_open_failure(fullName);
  print_verify_line_start(fullName, entry.name.c_str(), entry.size);
  g_counters.allocatedBytes += allocated_size(entry.size);
  FileOutcome outcome = FileOutcome::kPassed;
  if (g_settings.directoriesOnly) {
    print_line_end();
  } else {
    platform::set_file_position(file, 0);
    run_timer(kTimerStart);
    if (seek_mode(g_settings)) {
      seek_test_file(fullName.c_str(), file, entry.size);
    } else {
      outcome = verify_file_data(fullName.c_str(), file, entry.size);
    }
    run_timer(kTimerStop);
  }
  platform::close_file(file);
  return outcome;
}

FileOutcome verify_entry(const std::string& directory,
                         const platform::DirectoryEntry& entry, bool needSizes,
                         std::string* fullName) {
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
  if (g_settings.openFiles) return verify_one_file(*fullName, entry);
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
  const ListingEnd end = for_each_entry(
      directory + pattern,
      needSizes ? platform::EntryDetail::kKindAndSize
                : platform::EntryDetail::kKindOnly,
      [&](const platform::DirectoryEntry& entry) {
        if (entry.isDirectory) return;
        apply_stop_rule(verify_entry(directory, entry, needSizes, &fullName));
      });
  if (end.unreadable) report_unreadable_directory(directory, end);
  return end.unreadable;
}

FileOutcome verify_file_data(const char* name, platform::FileHandle* file,
                             uint64_t size) {
  ChunkFile chunkFile{file, g_buffers.buffer1,
                      g_settings.noBuffering ? g_trees.sectorSize1 : 0, 0};
  const ChunkResult result = read_chunks(&chunkFile, 1, size, nullptr, nullptr);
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
