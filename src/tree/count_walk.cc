/*
 * Adds up, on a background thread, the files and bytes below a directory that fit a pattern and a
 * size window. The starter copies the settings into a heap object that the thread then owns, and
 * the walk goes depth first, one call per directory. CountProgress is the only state shared with
 * the starter's side: totals and the two end flags go out through it, the stop flag comes in.
 */
#include "tree/count_walk.h"

#include <cstdint>

#include "quorv/platform/directory.h"
#include "quorv/platform/paths.h"
#include "quorv/platform/threads.h"
#include "quorv/records.h"

namespace {

// Everything the thread needs, copied: the run's settings may be torn
// down at the end while the thread still finishes an entry.
struct CountWalk {
  std::string root;
  std::string pattern;
  bool recurse;
  uint64_t minSize;
  uint64_t maxSize;
  size_t maxSearchLength;
  CountProgress* totals;
};

bool matches_everything(const std::string& pattern) {
  return pattern == "*.*" || pattern == "*";
}

bool in_window(const CountWalk& walk, uint64_t size) {
  // A bound of 0 means no limit, and both bounds are inclusive: with 100 and 200, sizes 100 and
  // 200 count while 99 and 201 do not.
  if (walk.minSize != 0 && size < walk.minSize) return false;
  if (walk.maxSize != 0 && size > walk.maxSize) return false;
  return true;
}

bool stopped(const CountWalk& walk) {
  return walk.totals->stop.load(std::memory_order_relaxed);
}

// A file the passes will take: in the window, or without a size, which
// they report (and so also pass over).
void count_file(const CountWalk& walk, const platform::DirectoryEntry& entry) {
  if (entry.detailError.code == platform::ErrorCode::kNone &&
      !in_window(walk, entry.size)) {
    return;
  }
  walk.totals->files.fetch_add(1, std::memory_order_relaxed);
  walk.totals->bytes.fetch_add(entry.size, std::memory_order_relaxed);
}

// Calls `visit` for each entry of `search` until the end or a stop.
template <typename Visit>
void for_each_listed(const CountWalk& walk, const std::string& search,
                     platform::EntryDetail detail, Visit visit) {
  platform::DirectorySearch* handle = nullptr;
  platform::DirectoryEntry entry{};
  platform::FindResult result =
      platform::find_first_entry(search.c_str(), detail, &handle, &entry);
  // An error ends the loop just as the end of the listing does, so the totals may come out short
  // without any report. The next find overwrites `entry`, so `visit` must not keep a reference to
  // it.
  while (result == platform::FindResult::kEntry && !stopped(walk)) {
    visit(entry);
    result = platform::find_next_entry(handle, &entry);
  }
  platform::close_search(handle);
}

void count_directory(const CountWalk& walk, const std::string& directory) {
  if (stopped(walk)) return;
  // Lists all names, not the pattern: with "*.txt", a folder called "docs" must still be entered.
  // Matching files are then left to the second listing below, unless the pattern takes everything
  // and this one can count them too.
  const std::string search = directory + "*.*";
  // The checking walk refuses it too.
  if (platform::text_length(search.c_str()) > walk.maxSearchLength) return;
  const bool everything = matches_everything(walk.pattern);
  std::string child;
  for_each_listed(walk, search,
                  everything ? platform::EntryDetail::kKindAndSize
                             : platform::EntryDetail::kKindOnly,
                  [&](const platform::DirectoryEntry& entry) {
                    if (!entry.isDirectory) {
                      if (everything) count_file(walk, entry);
                      return;
                    }
                    // Entering "." or ".." would recurse without end, and a link could lead back
                    // into the tree or count files twice.
                    if (entry.name == "." || entry.name == ".." ||
                        !walk.recurse || entry.isLink) {
                      return;
                    }
                    child = directory;
                    child += entry.name;
                    child += platform::separator();
                    count_directory(walk, child);
                  });
  if (everything || stopped(walk)) return;
  for_each_listed(walk, directory + walk.pattern,
                  platform::EntryDetail::kKindAndSize,
                  [&](const platform::DirectoryEntry& entry) {
                    if (!entry.isDirectory) count_file(walk, entry);
                  });
}

// The order at the end matters: `totals` is copied out before the walk is deleted, and `released`
// is stored last because the owner may free the totals once it sees it.
void run_count_walk(void* context) {
  auto* walk = static_cast<CountWalk*>(context);
  platform::make_this_thread_background();
  count_directory(*walk, walk->root);
  CountProgress* totals = walk->totals;
  delete walk;
  totals->done.store(true, std::memory_order_release);
  totals->released.store(true, std::memory_order_release);
}

}  // namespace

bool start_count_walk(const std::string& directory, const std::string& pattern,
                      CountProgress* totals) {
  auto* walk = new CountWalk{directory,
                             pattern,
                             g_settings.recurse,
                             g_settings.minSize,
                             g_settings.maxSize,
                             platform::max_search_length(),
                             totals};
  // From here the thread owns `walk` and deletes it. If no thread starts, it is freed here and
  // neither `done` nor `released` gets set, so the caller must not wait for them.
  if (platform::start_detached_thread(run_count_walk, walk)) return true;
  delete walk;
  return false;
}
