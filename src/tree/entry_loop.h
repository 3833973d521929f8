// The loop every pass over a directory shares: enumerate, poll the keyboard
// before each entry, stop when asked, and tell the caller whether the
// directory could be read.
#ifndef QUORV_TREE_ENTRY_LOOP_H_
#define QUORV_TREE_ENTRY_LOOP_H_

#include <cstdint>
#include <string>

#include "quorv/platform.h"
#include "quorv/records.h"
#include "support/timer_keyboard.h"
#include "tree/file_lines.h"
#include "tree/open_read.h"

struct ListingEnd {
  bool unreadable;  // the listing could not be started or failed partway
  uint32_t code;    // the system's code of that failure
};

template <typename Visit>
ListingEnd for_each_entry(const std::string& search,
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
  // Read before anything else can ask the system again.
  const ListingEnd end{
      result == platform::FindResult::kError,
      result == platform::FindResult::kError ? platform::last_error() : 0};
  platform::close_search(handle);
  return end;
}

// Reports a directory that could not be enumerated and counts it; it was
// not checked, so the run cannot end as if it had been.
inline void report_unreadable_directory(const std::string& directory,
                                        const ListingEnd& end) {
  record_open_error(end.code);
  print_unreadable_directory(directory);
  ++g_counters.path1Unreadable;
}

#endif  // QUORV_TREE_ENTRY_LOOP_H_
