// The loop every pass over a directory shares: enumerate, poll the keyboard
// before each entry, stop when asked, and tell the caller whether the
// directory could be read.
#ifndef QUORV_TREE_ENTRY_LOOP_H_
#define QUORV_TREE_ENTRY_LOOP_H_

#include <cstdint>
#include <string>
#include <vector>

#include "quorv/platform/directory.h"
#include "quorv/platform/error.h"
#include "quorv/records.h"
#include "support/timer_keyboard.h"
#include "tree/file_lines.h"
#include "tree/file_records.h"
#include "tree/open_read.h"

struct ListingEnd {
  bool unreadable;  // the listing could not be started or failed partway
  platform::SystemError error;  // the system's failure
};

// Up to `ahead` entries of the listing are read before their turn:
// `start(entry, slot)` runs as soon as an entry is read, `visit(entry,
// slot)` in its turn, and `drop(slot)` for an entry started whose turn
// never came because the loop stopped. Slots run from 0 to `ahead`. The
// keyboard is polled, and the stop met, before each entry's turn. After a
// stop, `needed(entry)` tells whether an entry the loop did not reach still
// had its check to come; the first such entry sets g_entriesLeft.
template <typename Start, typename Visit, typename Drop, typename Needed>
ListingEnd for_each_entry_ahead(const std::string& search,
                                platform::EntryDetail detail, size_t ahead,
                                Start start, Visit visit, Drop drop,
                                Needed needed) {
  const size_t slots = ahead + 1;
  std::vector<platform::DirectoryEntry> entries(slots);
  platform::DirectorySearch* handle = nullptr;
  size_t first = 0;
  size_t count = 0;
  platform::SystemError error;
  platform::FindResult result =
      platform::find_first_entry(search.c_str(), detail, &handle, &entries[0]);
  auto took = [&] {
    if (result == platform::FindResult::kEntry) {
      start(entries[(first + count) % slots], (first + count) % slots);
      ++count;
    } else if (result == platform::FindResult::kError) {
      // Kept now: reads in between set the system's last code again.
      error = platform::last_error();
    }
  };
  took();
  auto fill = [&] {
    while (result == platform::FindResult::kEntry && count < slots) {
      result =
          platform::find_next_entry(handle, &entries[(first + count) % slots]);
      took();
    }
  };
  fill();
  bool stopped = false;
  while (count > 0) {
    poll_keyboard();
    if (g_stopRequest != StopRequest::kNone) {
      stopped = true;
      break;
    }
    visit(entries[first], first);
    first = (first + 1) % slots;
    --count;
    fill();
  }
  if (stopped) {
    for (size_t i = 0; i < count && !g_entriesLeft; ++i) {
      g_entriesLeft = needed(entries[(first + i) % slots]);
    }
    // The rest of the listing is only looked at, never started.
    platform::DirectoryEntry rest;
    while (!g_entriesLeft && result == platform::FindResult::kEntry) {
      result = platform::find_next_entry(handle, &rest);
      if (result == platform::FindResult::kEntry) g_entriesLeft = needed(rest);
    }
  }
  for (; count > 0; --count, first = (first + 1) % slots) drop(first);
  const bool unreadable = !stopped && result == platform::FindResult::kError;
  platform::close_search(handle);
  return {unreadable, unreadable ? error : platform::SystemError{}};
}

// Each entry in its turn, none read ahead.
template <typename Visit, typename Needed>
ListingEnd for_each_entry(const std::string& search,
                          platform::EntryDetail detail, Visit visit,
                          Needed needed) {
  return for_each_entry_ahead(
      search, detail, 0, [](const platform::DirectoryEntry&, size_t) {},
      [&visit](const platform::DirectoryEntry& entry, size_t) { visit(entry); },
      [](size_t) {}, needed);
}

// Reports a directory that could not be enumerated and counts it; it was
// not checked, so the run cannot end as if it had been.
inline void report_unreadable_directory(const std::string& directory,
                                        const ListingEnd& end) {
  record_open_error(end.error);
  print_unreadable_directory(directory);
  record_failure(kVerdictUnreadable, directory, 1, true, end.error);
  ++g_counters.path1Unreadable;
}

#endif  // QUORV_TREE_ENTRY_LOOP_H_
