#include "tree/walk.h"

#include <vector>

#include "quorv/platform/directory.h"
#include "quorv/platform/paths.h"
#include "quorv/records.h"
#include "support/emit.h"
#include "tree/entry_loop.h"
#include "tree/file_lines.h"
#include "tree/file_records.h"
#include "tree/passes.h"

namespace {

bool is_dot_entry(const std::string& name) {
  return name == "." || name == "..";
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
  // The lines of the folders before this one are written out before its
  // files are read.
  flush_output();
  const std::string directory = base + sub;
  if (g_settings.listDirectories) print_directory_line(directory);
  const std::string search = directory + "*.*";
  // Counted as the system counts it: UTF-16 units on Windows.
  const size_t searchLength = platform::text_length(search.c_str());
  if (searchLength > platform::max_search_length()) {
    // Not walked, so the run cannot end as if it had been.
    print_path_length_refusal(searchLength, platform::max_search_length());
    FileRecord record;
    record.verdict = kVerdictTooLong;
    record.name = &directory;
    record.tree = 1;
    record.folder = true;
    record_file(record);
    ++g_counters.path1Unreadable;
    return;
  }
  bool passDone = false;
  bool passFoundUnreadable = false;
  std::string child;
  // /x: path1's names, against which the path2 folder is listed after.
  const bool path2Only =
      g_settings.reportPath2Only && !g_settings.path2.empty();
  std::vector<std::string> names;
  const ListingEnd end = for_each_entry(
      search, platform::EntryDetail::kKindOnly,
      [&](const platform::DirectoryEntry& entry) {
        if (path2Only) names.push_back(entry.name);
        if (entry.isDirectory) {
          // A dot-named subdirectory (a hidden folder on POSIX) is counted
          // as one and walked like any other; only "." and ".." are not.
          if (entry.name[0] == '.') ++g_counters.dotDirectories;
          if (is_dot_entry(entry.name) || !g_settings.recurse || entry.isLink) {
            ++g_counters.directories;  // listed, not entered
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
      [&](const platform::DirectoryEntry& entry) {
        if (!entry.isDirectory) return !passDone;
        return !is_dot_entry(entry.name) && g_settings.recurse && !entry.isLink;
      });
  // A pass that met the same failure has said so already.
  if (end.unreadable && !passFoundUnreadable) {
    report_unreadable_directory(directory, end);
  }
  // A folder not listed to its end, or a run stopped, has no known set of
  // names to hold path2's against.
  if (path2Only && !end.unreadable && g_stopRequest == StopRequest::kNone) {
    report_only_in_path2(directory, pattern, &names);
  }
}
