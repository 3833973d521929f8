#include <string>

#include "quorv/platform.h"
#include "quorv/records.h"
#include "support/emit.h"
#include "support/timer_keyboard.h"
#include "tree/entry_loop.h"
#include "tree/open_read.h"
#include "tree/passes.h"
#include "tree/walk.h"

namespace {

// Under no buffering the system reads whole sectors only; the aligned area
// has room for the rounded-up last chunk.
uint32_t request_length(uint32_t chunk) {
  if (!g_settings.noBuffering) return chunk;
  const uint32_t sector = g_trees.sectorSize1;
  return (chunk + sector - 1) / sector * sector;
}

void report_open_failure(const std::string& name) {
  emit(MSG_REPORT, "*** path1 %s cannot be accessed\n", name.c_str());
  print_open_error();
  ++g_counters.path1Unreadable;
  stop_if_path_not_found();
}

// A file whose size could not be read is reported like one that cannot be
// opened: it was not checked.
void report_unreadable_details(const std::string& name, uint32_t code) {
  record_open_error(code);
  report_open_failure(name);
}

void verify_one_file(const std::string& fullName,
                     const platform::DirectoryEntry& entry) {
  platform::FileHandle* file =
      open_for_read(fullName.c_str(), g_settings.noBuffering);
  if (file == nullptr) {
    report_open_failure(fullName);
    return;
  }
  if (g_settings.listDirectories) {
    emit(MSG_LISTING, "%10llu %-30s",
         static_cast<unsigned long long>(entry.size), entry.name);
  } else {
    emit(MSG_LISTING, "%-64s", fullName.c_str());
  }
  g_counters.allocatedBytes += allocated_size(entry.size);
  if (g_settings.directoriesOnly) {
    emit(MSG_LISTING, "\n");
  } else {
    platform::set_file_position(file, 0);
    run_timer(kTimerStart);
    if (seek_mode(g_settings)) {
      seek_test_file(fullName.c_str(), file, entry.size);
    } else {
      verify_file_data(fullName.c_str(), file, entry.size);
    }
    run_timer(kTimerStop);
  }
  platform::close_file(file);
}

void verify_entry(const std::string& directory,
                  const platform::DirectoryEntry& entry, bool needSizes,
                  std::string* fullName) {
  // Without its size the file cannot be placed in the window: report it.
  const bool unreadable = needSizes && entry.detailError != 0;
  if (!unreadable && !in_size_window(entry.size)) return;
  ++g_counters.files;
  // The listing benchmark with its listing off needs no name at all.
  if (!unreadable && !g_settings.openFiles && !g_settings.listFiles) return;
  fullName->assign(directory).append(entry.name);
  if (unreadable) {
    report_unreadable_details(*fullName, entry.detailError);
  } else if (g_settings.openFiles) {
    verify_one_file(*fullName, entry);
  } else {
    emit(MSG_LISTING, "%-78s\n", fullName->c_str());
  }
}

}  // namespace

bool in_size_window(uint64_t size) {
  if (g_settings.minSize != 0 && size < g_settings.minSize) return false;
  if (g_settings.maxSize != 0 && size > g_settings.maxSize) return false;
  return true;
}

uint64_t allocated_size(uint64_t size) {
  const uint64_t sector = g_trees.sectorSize1;
  return (size + sector - 1) / sector * sector;
}

void show_progress(Progress* progress, uint64_t offset) {
  if (log_file_open() || !g_settings.listFiles) return;
  // Past 22,000,000 bytes the percentage divides first, as it always has.
  const uint64_t percentage = offset < 22000000
                                  ? offset * 100 / progress->total
                                  : offset / (progress->total / 100);
  if (static_cast<int64_t>(percentage) < progress->nextShown) return;
  console("%3d%%\b\b\b\b", static_cast<int>(percentage));
  flush_console_for_viewer();
  progress->nextShown = static_cast<int64_t>(percentage) + 10;
}

bool verify_directory(const std::string& base, const std::string& sub,
                      const std::string& pattern) {
  const std::string directory = base + sub;
  // Only the listing benchmark without a size window can do without sizes.
  const bool needSizes = g_settings.openFiles || g_settings.minSize != 0 ||
                         g_settings.maxSize != 0;
  std::string fullName;
  return for_each_entry(directory, directory + pattern,
                        needSizes ? platform::EntryDetail::kKindAndSize
                                  : platform::EntryDetail::kKindOnly,
                        [&](const platform::DirectoryEntry& entry) {
                          if (!entry.isDirectory) {
                            verify_entry(directory, entry, needSizes,
                                         &fullName);
                          }
                        });
}

void verify_file_data(const char* name, platform::FileHandle* file,
                      uint64_t size) {
  Progress progress{size, -1};
  uint64_t offset = 0;
  uint64_t remaining = size;
  while (remaining > 0) {
    show_progress(&progress, offset);
    const uint32_t chunk = remaining < g_buffers.transferSize
                               ? static_cast<uint32_t>(remaining)
                               : g_buffers.transferSize;
    uint32_t bytesRead = 0;
    if (!platform::read_file(file, g_buffers.buffer1, request_length(chunk),
                             &bytesRead)) {
      report_read_error(name, offset);
      ++g_counters.failedFiles;
      return;
    }
    remaining -= chunk;
    offset += chunk;
  }
  emit(MSG_LISTING, "OK  \n");
}

void seek_test_file(const char*, platform::FileHandle* file, uint64_t size) {
  if (size > 0) {
    // A position before the start (a 1-byte file) is refused and ignored.
    platform::set_file_position(file, 0);
    platform::set_file_position(file, static_cast<int64_t>(size) - 2);
    platform::set_file_position(file, static_cast<int64_t>(size / 2));
  }
  emit(MSG_LISTING, "Seek\n");
}
