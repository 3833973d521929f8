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

template <typename Visit>
void for_each_entry(const std::string& directory, const std::string& search,
                    platform::EntryDetail detail, Visit visit) {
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
  if (result == platform::FindResult::kError) {
    report_unreadable_directory(directory);
  }
  platform::close_search(handle);
}

#endif  // QUORV_TREE_ENTRY_LOOP_H_
