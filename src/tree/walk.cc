#include "tree/walk.h"

#include "quorv/platform.h"
#include "quorv/records.h"
#include "support/emit.h"
#include "tree/entry_loop.h"
#include "tree/open_read.h"
#include "tree/passes.h"

namespace {

// Counts a subdirectory that is not entered: dot-named ones, links to
// directories, and every one while recursion is off.
void count_unentered(const platform::DirectoryEntry& entry) {
  if (entry.name[0] == '.') ++g_counters.dotDirectories;
  ++g_counters.directories;
}

bool run_pass(const std::string& base, const std::string& sub,
              const std::string& pattern) {
  if (!g_settings.path2.empty()) return compare_directory(base, sub, pattern);
  return verify_directory(base, sub, pattern);
}

}  // namespace

void report_unreadable_directory(const std::string& directory) {
  // Opening the directory failed: reported as any failed open is.
  record_open_error(platform::last_error());
  emit(MSG_REPORT, "*** path1 %s cannot be accessed\n", directory.c_str());
  print_open_error();
  ++g_counters.path1Unreadable;
}

void walk_directory(const std::string& base, const std::string& sub,
                    const std::string& pattern) {
  ++g_counters.directories;
  const std::string directory = base + sub;
  if (g_settings.listDirectories) {
    emit(MSG_REPORT, " Dir= %-72s\n", directory.c_str());
  }
  const std::string search = directory + "*.*";
  if (search.size() > platform::max_search_length()) {
    console(" path length %zu > %zu", search.size(),
            platform::max_search_length());
    return;
  }
  bool passDone = false;
  bool passFoundUnreadable = false;
  std::string child;
  for_each_entry(
      directory, search, platform::EntryDetail::kKindOnly,
      [&](const platform::DirectoryEntry& entry) {
        if (entry.isDirectory) {
          if (entry.name[0] == '.' || !g_settings.recurse || entry.isLink) {
            count_unentered(entry);
            return;
          }
          child = directory;
          child += entry.name;
          child += platform::separator();
          walk_directory(child, std::string(), pattern);
        } else if (!passDone) {
          // The pass enumerates the directory itself, once.
          passDone = true;
          passFoundUnreadable = run_pass(base, sub, pattern);
        }
      },
      &passFoundUnreadable);
}
