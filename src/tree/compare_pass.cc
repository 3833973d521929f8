#include <cstring>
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

// Index of the first differing byte; only called on a chunk known to differ.
uint32_t first_difference(const unsigned char* a, const unsigned char* b,
                          uint32_t length) {
  uint32_t i = 0;
  while (i < length && a[i] == b[i]) ++i;
  return i;
}

void report_difference(const char* name1, uint64_t offset) {
  if (g_settings.listFiles) {
    emit(MSG_REPORT, "** starting at %llu files differ",
         static_cast<unsigned long long>(offset));
  } else {
    emit(MSG_REPORT, "** %s starting at %llu files differ", name1,
         static_cast<unsigned long long>(offset));
  }
}

bool times_differ(platform::FileHandle* file1, platform::FileHandle* file2) {
  platform::FileTime time1{};
  platform::FileTime time2{};
  // A time that cannot be read is not taken for an equal one.
  if (!platform::get_file_time(file1, &time1) ||
      !platform::get_file_time(file2, &time2)) {
    return true;
  }
  return !platform::file_times_equal(time1, time2);
}

void print_verdict(const char* entryName, uint64_t size1, uint64_t size2,
                   bool sizesDiffer, bool datesDiffer) {
  if (!sizesDiffer && !datesDiffer && g_stopRequested == 0) {
    emit(MSG_LISTING, "same\n");
    return;
  }
  if (!g_settings.listFiles && g_stopRequested == 0) {
    emit(MSG_REPORT, "%10llu %-30s ", static_cast<unsigned long long>(size1),
         entryName);
  }
  if (g_stopRequested == 0) emit(MSG_REPORT, "same");
  if (sizesDiffer) {
    emit(MSG_REPORT, " ** sizes differ %llu",
         static_cast<unsigned long long>(size2));
  }
  if (datesDiffer) emit(MSG_REPORT, " ** dates differ");
  emit(MSG_REPORT, "\n");
}

// Both files are open; compares sizes, contents and times and prints the
// file's line.
void compare_open_files(const std::string& name1, const std::string& name2,
                        const char* entryName, platform::FileHandle* file1,
                        platform::FileHandle* file2) {
  uint64_t size1 = 0;
  uint64_t size2 = 0;
  platform::get_file_size(file1, &size1);
  platform::get_file_size(file2, &size2);
  if (!in_size_window(size1)) return;
  emit(MSG_LISTING, "%10llu %-30s ", static_cast<unsigned long long>(size1),
       entryName);
  ++g_counters.files;
  g_counters.allocatedBytes += allocated_size(size1);
  bool sizesDiffer = false;
  if (size1 == size2) {
    run_timer(kTimerStart);
    g_stopRequested =
        compare_file_data(name1.c_str(), name2.c_str(), file1, file2, size1);
    run_timer(kTimerStop);
  } else {
    sizesDiffer = true;
    ++g_counters.failedFiles;
  }
  bool datesDiffer = false;
  if (g_settings.compareDates && times_differ(file1, file2)) {
    datesDiffer = true;
    ++g_counters.datesDiffer;
  }
  print_verdict(entryName, size1, size2, sizesDiffer, datesDiffer);
  if (g_stopRequested != 0 && !g_settings.stopOnErrors) g_stopRequested = 0;
}

void compare_one_file(const std::string& directory, const char* entryName,
                      std::string* name1, std::string* name2) {
  name1->assign(directory).append(entryName);
  name2->assign(g_trees.root2).append(*name1, g_trees.root1Length);
  platform::FileHandle* file1 = open_for_read(name1->c_str(), false);
  if (file1 == nullptr) {
    emit(MSG_REPORT, "*** path1 %s\n", name1->c_str());
    print_open_error();
    ++g_counters.path1Unreadable;
    stop_if_path_not_found();
    return;
  }
  platform::FileHandle* file2 = open_for_read(name2->c_str(), false);
  if (file2 == nullptr) {
    ++g_counters.path2Unreadable;
    if (g_lastOpenError.code == 2) {
      emit(MSG_REPORT, "*** path2 %s no match\n", name2->c_str());
    } else {
      emit(MSG_REPORT, "*** path2 %s\n", name2->c_str());
      print_open_error();
      stop_if_path_not_found();
    }
  } else {
    compare_open_files(*name1, *name2, entryName, file1, file2);
    platform::close_file(file2);
  }
  platform::close_file(file1);
}

}  // namespace

bool compare_directory(const std::string& base, const std::string& sub,
                       const std::string& pattern) {
  const std::string directory = base + sub;
  const std::string search = directory + pattern;
  std::string name1;
  std::string name2;
  // Sizes come from the opened files, so the search needs kinds only.
  return for_each_entry(directory, search, platform::EntryDetail::kKindOnly,
                        [&](const platform::DirectoryEntry& entry) {
                          if (entry.isDirectory) return;
                          compare_one_file(directory, entry.name, &name1,
                                           &name2);
                        });
}

int compare_file_data(const char* name1, const char* name2,
                      platform::FileHandle* file1, platform::FileHandle* file2,
                      uint64_t size) {
  Progress progress{size, -1};
  uint64_t offset = 0;
  uint64_t remaining = size;
  while (remaining > 0) {
    show_progress(&progress, offset);
    const uint32_t chunk = remaining < g_buffers.transferSize
                               ? static_cast<uint32_t>(remaining)
                               : g_buffers.transferSize;
    uint32_t read1 = 0;
    uint32_t read2 = 0;
    if (!platform::read_file(file1, g_buffers.buffer1, chunk, &read1)) {
      report_read_error(name1, offset);
      ++g_counters.failedFiles;
      return 1;
    }
    if (!platform::read_file(file2, g_buffers.buffer2, chunk, &read2)) {
      report_read_error(name2, offset);
      ++g_counters.failedFiles;
      return 1;
    }
    // Only the bytes both reads returned are data; a shorter read means the
    // files differ right after it.
    const uint32_t common = read1 < read2 ? read1 : read2;
    if (read1 != read2 ||
        memcmp(g_buffers.buffer1, g_buffers.buffer2, common) != 0) {
      report_difference(
          name1, offset + first_difference(g_buffers.buffer1, g_buffers.buffer2,
                                           common));
      ++g_counters.failedFiles;
      return 1;
    }
    remaining -= chunk;
    offset += chunk;
  }
  return 0;
}
