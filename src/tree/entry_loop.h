// The loop every pass over a directory shares: enumerate, poll the keyboard
// before each entry, stop when asked, report a directory that cannot be
// read.
#ifndef QUORV_TREE_ENTRY_LOOP_H_
#define QUORV_TREE_ENTRY_LOOP_H_

#include <string>

#include "quorv/platform.h"
#include "quorv/records.h"
#include "support/timer_keyboard.h"
#include "tree/walk.h"

// Returns true when the directory could not be read (and says so).
// `alreadyReported` tells whether a pass over the same directory, run from
// inside this loop, has said so already, so that it is said once.
template <typename Visit>
bool for_each_entry(const std::string& directory, const std::string& search,
                    platform::EntryDetail detail, Visit visit,
                    const bool* alreadyReported = nullptr) {
  platform::DirectorySearch* handle = nullptr;
  platform::DirectoryEntry entry;
  platform::FindResult result =
      platform::find_first_entry(search.c_str(), detail, &handle, &entry);
  while (result == platform::FindResult::kEntry) {
    poll_keyboard();
    if (g_stopRequested != 0) break;
    visit(entry);
    result = platform::find_next_entry(handle, &entry);
  }
  platform::close_search(handle);
  if (result != platform::FindResult::kError) return false;
  if (alreadyReported == nullptr || !*alreadyReported) {
    report_unreadable_directory(directory);
  }
  return true;
}

#endif  // QUORV_TREE_ENTRY_LOOP_H_
