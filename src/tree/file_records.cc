/*
 * Turns findings into JSON objects and hands each to write_json, reading the settings and tree
 * roots from shared globals. The two helpers for failures and checked files fill a FileRecord and
 * pass it to record_file, which leaves out optional fields whose flag is unset. The run's opening
 * object is built directly. Both paths return early when no JSON file is open, so callers need no
 * check of their own.
 */
#include "tree/file_records.h"

#include <algorithm>

#include "quorv/platform/paths.h"
#include "quorv/records.h"
#include "support/json_lines.h"

namespace {

// The table's name without the padding it is printed with.
std::string trimmed_error_name(platform::ErrorCode code) {
  std::string name = platform::error_name(code);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// The first match wins: with both path2 and an audit list set, the mode is "compare".
const char* run_mode_word() {
  if (!g_settings.path2.empty()) return "compare";
  if (!g_settings.auditListName.empty()) return "audit";
  if (g_settings.directoriesOnly) return "list";
  if (seek_mode(g_settings)) return "seek";
  return "verify";
}

}  // namespace

std::string relative_path(const std::string& name, int tree) {
  const size_t rootLength =
      tree == 2 ? g_trees.root2.size() : g_trees.root1Length;
  // With a root length of 6, "/data/a/b" gives "a/b". A name shorter than the root gives an empty
  // string, where substr would throw.
  std::string relative =
      name.size() > rootLength ? name.substr(rootLength) : std::string();
  const char separator = platform::separator();
  if (separator != '/') {
    std::replace(relative.begin(), relative.end(), separator, '/');
  }
  return relative;
}

// The record's name must be set, since it is dereferenced for every record written.
void record_file(const FileRecord& record) {
  if (!json_file_open()) return;
  JsonObject object;
  json_text(&object, "type", record.folder ? "folder" : "file");
  std::string path = relative_path(*record.name, record.tree);
  // The top folder has no name of its own below the root.
  if (record.folder && path.empty()) path = "./";
  json_name(&object, "path", path);
  json_text(&object, "verdict", record.verdict);
  if (record.tree != 0) json_number(&object, "tree", record.tree);
  if (record.hasSize) json_number(&object, "size", record.size);
  if (record.hasSize2) json_number(&object, "size2", record.size2);
  if (record.hasOffset) json_number(&object, "offset", record.offset);
  if (record.hasError) {
    json_number(&object, "error_code",
                platform::code_number(record.error.code));
    json_text(&object, "error_name", trimmed_error_name(record.error.code));
    // What the system itself said, where it said something (errno).
    if (record.error.native != 0) {
      json_text(&object, "system_error",
                platform::native_error_text(record.error.native));
    }
  }
  if (record.datesCompared) {
    json_flag(&object, "dates_differ", record.datesDiffer);
  }
  if (record.sameFileAs != nullptr) {
    json_name(&object, "same_file_as", *record.sameFileAs);
  }
  write_json(object);
}

void record_failure(const char* verdict, const std::string& name, int tree,
                    bool folder, const platform::SystemError& error) {
  FileRecord record;
  record.verdict = verdict;
  // Only the address is kept; record_file finishes with it before this returns.
  record.name = &name;
  record.tree = tree;
  record.folder = folder;
  record.hasError = true;
  record.error = error;
  record_file(record);
}

// Leaves the tree at 0, so the object has no "tree" field and the path is cut by tree 1's root.
void record_checked(const char* verdict, const std::string& name,
                    uint64_t size) {
  FileRecord record;
  record.verdict = verdict;
  record.name = &name;
  record.hasSize = true;
  record.size = size;
  record_file(record);
}

void record_run_start() {
  if (!json_file_open()) return;
  JsonObject object;
  json_text(&object, "type", "run");
  json_text(&object, "mode", run_mode_word());
  json_name(&object, "root1", g_trees.root1);
  // The same test that makes the mode "compare", so root2 appears in that mode alone.
  if (!g_settings.path2.empty()) json_name(&object, "root2", g_trees.root2);
  json_name(&object, "pattern", g_trees.path1.pattern);
  write_json(object);
}
