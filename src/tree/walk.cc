#include "tree/walk.h"

#include "quorv/platform.h"
#include "quorv/records.h"
#include "tree/entry_loop.h"
#include "tree/file_lines.h"
#include "tree/passes.h"

namespace {

// Counts a subdirectory that is not entered: dot-named ones, links to
// directories, and every one while recursion is off.
void count_unentered(const platform::DirectoryEntry& entry) {
  if (entry.name[0] == '.') ++g_counters.dotDirectories;
  ++g_counters.directories;
}

// Runs the directory's pass; true when it found the directory unreadable
// (and reported it).
bool run_pass(const std::string& base, const std::string& sub,
              const std::string& pattern) {
  if (!g_settings.path2.empty()) return compare_directory(base, sub, pattern);
  return verify_directory(base, sub, pattern);
}

}  // namespace

void walk_directory(const std::string& base, const std::string& sub,
                    const std::string& pattern) {
  ++g_counters.directories;
  const std::string directory = base + sub;
  if (g_settings.listDirectories) print_directory_line(directory);
  const std::string search = directory + "*.*";
  if (search.size() > platform::max_search_length()) {
    print_path_length_refusal(search.size(), platform::max_search_length());
    return;
  }
  bool passDone = false;
  bool passFoundUnreadable = false;
  std::string child;
  const ListingEnd end = for_each_entry(
      search, platform::EntryDetail::kKindOnly,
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
      });
  // A pass that met the same failure has said so already.
  if (end.unreadable && !passFoundUnreadable) {
    report_unreadable_directory(directory, end);
  }
}
