#include "run/run_setup.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "cli/command_line.h"
#include "quorv/platform/clock.h"
#include "quorv/platform/directory.h"
#include "quorv/platform/file.h"
#include "quorv/platform/paths.h"
#include "quorv/platform/storage.h"
#include "quorv/platform/threads.h"
#include "quorv/records.h"
#include "run/resolve_path.h"
#include "run/run_report.h"
#include "support/display_name.h"
#include "support/emit.h"
#include "support/status_line.h"
#include "support/time_step.h"
#include "support/timer_keyboard.h"
#include "tree/checksums.h"
#include "tree/count_walk.h"
#include "tree/file_records.h"
#include "tree/walk.h"

RunCounters g_counters;
TransferBuffers g_buffers;
RunTrees g_trees;

namespace {

void check_size_window() {
  if (g_settings.minSize != 0 && g_settings.maxSize != 0 &&
      g_settings.maxSize < g_settings.minSize) {
    fatal("Min file size is greater than Max file size \n");
  }
}

// Whether the folder listing finds `path` itself: something is there.
bool entry_exists(const std::string& path) {
  platform::DirectorySearch* search = nullptr;
  platform::DirectoryEntry entry;
  const platform::FindResult found = platform::find_first_entry(
      path.c_str(), platform::EntryDetail::kKindOnly, &search, &entry);
  platform::close_search(search);
  return found == platform::FindResult::kEntry;
}

// A tree whose pattern is never used (path2's) is the folder typed: a last
// name that is neither a folder nor a pattern would stand for its parent,
// which is not what was typed.
void check_names_folder(const char* label, const std::string& typed,
                        const ResolvedPath& resolved) {
  const platform::PathParts parts = platform::split_path(typed);
  const std::string lastName = parts.name + parts.extension;
  if (lastName.empty() || lastName.find_first_of("*?") != std::string::npos ||
      resolved.pattern == "*.*") {
    return;
  }
  const std::string named = platform::join_path(parts.drive, parts.directory,
                                                parts.name, parts.extension);
  std::string shown;
  fatal("%s %s not valid %s\n", label, display_name(typed, &shown),
        entry_exists(named) ? "(not a directory)" : "(no such directory)");
}

// Resolves one typed path into its parts, its root and the sector size of
// its storage. `label` names the path in the fatal message; a tree whose
// pattern is not used must name a folder.
void set_up_tree(const std::string& typed, const char* label, bool patternUsed,
                 ResolvedPath* resolved, std::string* root,
                 uint32_t* sectorSize) {
  if (!resolve_path(typed, resolved)) {
    std::string shown;
    fatal("%s %s not valid %s\n", label, display_name(typed, &shown),
          "(no such directory)");
  }
  if (!patternUsed) check_names_folder(label, typed, *resolved);
  *root = tree_root(*resolved);
  query_sector_size(resolved->drive.c_str(), root->c_str(), sectorSize);
}

// Once per root: the file systems' time steps, so that a copy's times
// compare at the resolution both media keep.
void set_up_time_steps() {
  if (!g_settings.compareDates) return;
  g_trees.timeStep1 = platform::time_step_nanoseconds(
      g_trees.path1.drive.c_str(), g_trees.root1.c_str());
  g_trees.timeStep2 = platform::time_step_nanoseconds(
      g_trees.path2.drive.c_str(), g_trees.root2.c_str());
  g_trees.comparedTimeStep =
      compared_time_step(g_trees.timeStep1, g_trees.timeStep2,
                         platform::file_time_tick_nanoseconds());
}

void resolve_trees() {
  if (g_settings.path1.empty()) fatal("Path 1 missing\n");
  set_up_tree(g_settings.path1, "path1", true, &g_trees.path1, &g_trees.root1,
              &g_trees.sectorSize1);
  if (!g_settings.path2.empty()) {
    set_up_tree(g_settings.path2, "path2", false, &g_trees.path2,
                &g_trees.root2, &g_trees.sectorSize2);
    if (platform::same_root(g_trees.root1, g_trees.root2)) {
      std::string shown;
      emit(MSG_LISTING, "** Warning ** Path names are duplicated %s\n",
           display_name(g_trees.root1, &shown));
    }
    // A failed query leaves tree 2 without a size: it gets the default.
    if (g_trees.sectorSize2 == 0) g_trees.sectorSize2 = kDefaultSectorSize;
    set_up_time_steps();
  }
  g_trees.root1Length = g_trees.root1.size();
}

void print_header() {
  std::string shown1;
  std::string shownPattern;
  const char* root1 = display_name(g_trees.root1, &shown1);
  const char* pattern = display_name(g_trees.path1.pattern, &shownPattern);
  if (!g_settings.path2.empty()) {
    std::string shown2;
    emit(MSG_REPORT, " Compare %s to %s (%s)\n", root1,
         display_name(g_trees.root2, &shown2), pattern);
    return;
  }
  const char* mode = g_settings.directoriesOnly ? " Directory list "
                     : seek_mode(g_settings)    ? " Seek "
                     : auditing()               ? " Audit "
                                                : " Verify ";
  emit(MSG_REPORT, "%s", mode);
  emit(MSG_REPORT, "%s (%s)\n", root1, pattern);
}

void reset_counters() {
  g_counters.dotDirectories = 0;
  g_counters.directories = 0;
  g_counters.files = 0;
  g_counters.allocatedBytes = 0;
  g_counters.failedFiles = 0;
  run_timer(kTimerReset);
}

struct Blocks {
  void* block1 = nullptr;
  void* block2 = nullptr;
};

Blocks allocate_buffers() {
  // Smaller sectors than the default are not worth aligning to.
  if (g_trees.sectorSize1 < kDefaultSectorSize) {
    g_trees.sectorSize1 = kDefaultSectorSize;
  }
  const uint32_t unit = std::max(g_trees.sectorSize1, g_trees.sectorSize2);
  // Uncached reads on some devices need buffers on whole pages, whatever
  // the tree's sector size; the extra room takes the alignment.
  const uint32_t page = platform::kTransferAlignment;
  const uint32_t alignment1 = std::max(g_trees.sectorSize1, page);
  const uint32_t alignment2 = std::max(g_trees.sectorSize2, page);
  const uint32_t room = std::max(unit, page);
  const size_t blockSize =
      static_cast<size_t>(g_settings.bufferCount) * unit + room;
  Blocks blocks;
  // The seek run keeps a doubled first block.
  blocks.block1 =
      alloc_or_fail(seek_mode(g_settings) ? blockSize * 2 : blockSize);
  g_buffers.buffer1 = aligned_area(blocks.block1, alignment1);
  if (g_trees.sectorSize2 != 0) {
    blocks.block2 = alloc_or_fail(blockSize);
    g_buffers.buffer2 = aligned_area(blocks.block2, alignment2);
  }
  g_buffers.transferSize = static_cast<uint32_t>(g_settings.bufferCount) * unit;
  return blocks;
}

// On a terminal the run's progress over the whole tree: the counting walk
// finds the totals while the checking walk works.
void start_progress() {
  if (!status_line_wanted()) return;
  // Kept for the process: the counting thread may still let go of it
  // after the run.
  static CountProgress totals;
  if (!start_count_walk(g_trees.path1.drive + g_trees.path1.directory,
                        g_trees.path1.pattern, &totals)) {
    return;
  }
  start_status_line(&totals);
}

void echo_settings() {
  emit(MSG_LISTING, "Buffers=%d Sectorsize=%u  ", g_settings.bufferCount,
       g_trees.sectorSize1);
  emit(
      MSG_LISTING, "%s",
      g_settings.stopOnErrors ? "Stop on Errors\n" : "Do not Stop on Errors\n");
  if (g_settings.minSize != 0) {
    emit(MSG_LISTING, "Minimum file size = %llu\n",
         static_cast<unsigned long long>(g_settings.minSize));
  }
  if (g_settings.maxSize != 0) {
    emit(MSG_LISTING, "Maximum file size = %llu\n",
         static_cast<unsigned long long>(g_settings.maxSize));
  }
}

// Threads that list folders ahead of a run that only lists: the listing
// is the system's work, which a few processors share out well; past that
// they wait on one another.
unsigned listing_helpers() {
  constexpr unsigned kListingHelpers = 6;
  return std::min(platform::usable_processors() - 1, kListingHelpers);
}

}  // namespace

void query_sector_size(const char* drive, const char* root,
                       uint32_t* bytesPerSector) {
  uint32_t bytes = 0;
  if (platform::query_bytes_per_sector(drive, root, &bytes)) {
    *bytesPerSector = bytes;
    return;
  }
  std::string shown;
  emit(MSG_REPORT, "*** GetDiskFreeSpace failed on %s, Sector size unknown?\n",
       display_name(platform::sector_query_label(drive, root), &shown));
}

void* alloc_or_fail(size_t size) {
  void* block = std::malloc(size);
  if (block == nullptr) {
    fatal("cannot allocate %llu bytes\n",
          static_cast<unsigned long long>(size));
  }
  return block;
}

void release(void* block) {
  if (block != nullptr) std::free(block);
}

unsigned char* aligned_area(void* blockStart, uint32_t alignment) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(blockStart);
  const uintptr_t aligned = ((start + alignment) / alignment) * alignment;
  return static_cast<unsigned char*>(blockStart) + (aligned - start);
}

int run_quorv() {
  emit(MSG_LISTING, "%s", kBannerLine);
  emit(MSG_LISTING, "%s", kNoticeLine);
  check_size_window();
  resolve_trees();
  print_header();
  record_run_start();
  if (g_trees.path1.directory.empty()) {
    g_trees.path1.directory = std::string(1, platform::separator());
  }
  reset_counters();
  const Blocks blocks = allocate_buffers();
  echo_settings();
  start_checksums();

  const uint32_t wallStart = platform::tick_count();
  run_timer(kTimerReset);
  if (g_settings.directoriesOnly) run_timer(kTimerStart);
  // Only a run that opens no file: files are opened through their folder's
  // descriptor, which a folder listed ahead has given up.
  if (g_settings.directoriesOnly && !g_settings.openFiles &&
      g_settings.recurse) {
    platform::list_directories_ahead(listing_helpers());
  }
  start_progress();
  walk_directory(g_trees.path1.drive, g_trees.path1.directory,
                 g_trees.path1.pattern);
  if (g_settings.directoriesOnly) run_timer(kTimerStop);
  finish_status_line();
  const uint32_t processingMs = run_timer(kTimerRead);
  const uint32_t wallMs = platform::tick_count() - wallStart;
  finish_checksums();

  release(blocks.block1);
  release(blocks.block2);
  g_buffers = TransferBuffers{};
  return print_run_report(processingMs, wallMs);
}
