// Auditing a tree against a checksum list: the list read and kept sorted
// by name before the walk, each file of the walk looked up in it, and the
// names the walk did not meet reported after it.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/wildcard.h"
#include "quorv/platform/error.h"
#include "quorv/platform/file.h"
#include "quorv/platform/paths.h"
#include "quorv/records.h"
#include "support/checksum_list.h"
#include "support/display_name.h"
#include "support/emit.h"
#include "tree/checksum_state.h"
#include "tree/checksums.h"
#include "tree/file_lines.h"
#include "tree/file_records.h"

namespace {

// A line longer than any name a system allows, with its digest, is not a
// line of a checksum list; it is skipped without being kept.
constexpr size_t kLongestLine = 128 * 1024;
constexpr size_t kListBlock = 1 << 20;

// All listed names lie end to end in one string, and an entry holds only its offset and length.
// The view is good until that string grows, so take it anew after adding names.
std::string_view name_of(const ListedFile& file) {
  return std::string_view(g_checksumState.names)
      .substr(file.nameStart, file.nameLength);
}

// A name the person sees: the tree's own form of it.
std::string tree_name(std::string_view listName) {
  // List names use '/'. Only the part after the root is converted, so the root keeps the form it
  // already has.
  std::string name = g_trees.root1;
  name.append(listName);
  const char separator = platform::separator();
  if (separator != '/') {
    std::replace(
        name.begin() + static_cast<std::ptrdiff_t>(g_trees.root1Length),
        name.end(), '/', separator);
  }
  return name;
}

void skip_line(uint64_t lineNumber, LineProblem problem) {
  ++g_checksumCounters.skippedLines;
  print_skipped_list_line(g_settings.auditListName, lineNumber,
                          line_problem_text(problem));
}

void take_list_line(std::string_view text, uint64_t lineNumber) {
  const ListLine line =
      parse_list_line(text, g_checksumState.kind, platform::is_separator('\\'));
  if (line.verdict == LineVerdict::kNothing) return;
  if (line.verdict == LineVerdict::kBad) {
    skip_line(lineNumber, line.problem);
    return;
  }
  // The start is the length of the names before this one is appended, so the entry has to be built
  // first: with 10 characters stored, the name "a/b" gets start 10 and length 3.
  ListedFile file{g_checksumState.names.size(),
                  static_cast<uint32_t>(line.name.size()),
                  static_cast<uint32_t>(lineNumber),
                  {},
                  false};
  std::copy(line.digest, line.digest + platform::kMaxDigestBytes, file.digest);
  g_checksumState.names += line.name;
  g_checksumState.listed.push_back(file);
}

// Equal names are ordered by line number, which puts the first line of a repeated name at the
// front of its run.
bool by_name(const ListedFile& a, const ListedFile& b) {
  const std::string_view nameA = name_of(a);
  const std::string_view nameB = name_of(b);
  return nameA != nameB ? nameA < nameB : a.lineNumber < b.lineNumber;
}

// A name the list gives twice is checked against its first line.
void drop_repeated_names() {
  std::sort(g_checksumState.listed.begin(), g_checksumState.listed.end(),
            by_name);
  size_t kept = 0;
  for (size_t i = 0; i < g_checksumState.listed.size(); ++i) {
    if (kept > 0 && name_of(g_checksumState.listed[kept - 1]) ==
                        name_of(g_checksumState.listed[i])) {
      ++g_checksumCounters.skippedLines;
      print_skipped_list_line(g_settings.auditListName,
                              g_checksumState.listed[i].lineNumber,
                              "the name is listed again");
      continue;
    }
    g_checksumState.listed[kept++] = g_checksumState.listed[i];
  }
  g_checksumState.listed.resize(kept);
  g_checksumState.listed.shrink_to_fit();
}

[[noreturn]] void list_read_failed(platform::SystemError error) {
  std::string name = platform::error_name(error.code);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  const std::string native = platform::native_error_text(error.native);
  if (!native.empty()) name += " (" + native + ")";
  std::string shown;
  fatal("Could not read checksum list %s: Error %u %s\n",
        display_name(g_settings.auditListName, &shown),
        platform::code_number(error.code), name.c_str());
}

}  // namespace

// Has to run before any lookup, since find_by_name searches the sorted list this leaves behind.
// Lines are put together byte by byte, so one may span two blocks. A list that can't be opened or
// read ends the run.
void read_audit_list() {
  const std::string& name = g_settings.auditListName;
  platform::FileHandle* file =
      platform::open_file_for_read(name.c_str(), false);
  if (file == nullptr) list_read_failed(platform::last_error());
  platform::FileIdentity identity{};
  if (platform::file_identity(name.c_str(), &identity)) {
    remember_own_file(identity);
  }
  // The extra room lets the start move up to an aligned address and still leave a whole block
  // behind it.
  std::vector<unsigned char> block(kListBlock + platform::kTransferAlignment);
  unsigned char* area = block.data();
  while (reinterpret_cast<uintptr_t>(area) % platform::kTransferAlignment !=
         0) {
    ++area;
  }
  std::string line;
  bool overlong = false;
  uint64_t lineNumber = 1;
  for (;;) {
    uint32_t got = 0;
    if (!platform::read_file(file, area, kListBlock, &got)) {
      // The error is taken before the close, which could replace it.
      const platform::SystemError error = platform::last_error();
      platform::close_file(file);
      list_read_failed(error);
    }
    for (uint32_t i = 0; i < got; ++i) {
      const char c = static_cast<char>(area[i]);
      if (c != '\n') {
        // A line of exactly kLongestLine bytes is still kept; one byte more marks it overlong, and
        // the rest is dropped up to the line's end.
        if (line.size() < kLongestLine) {
          line += c;
        } else {
          overlong = true;
        }
        continue;
      }
      if (overlong) {
        ++g_checksumCounters.skippedLines;
        print_skipped_list_line(name, lineNumber, "line too long");
      } else {
        take_list_line(line, lineNumber);
      }
      line.clear();
      overlong = false;
      ++lineNumber;
    }
    // A short read is taken as the end of the list. When the length is an exact multiple of the
    // block, one more read returns 0 bytes and ends the loop.
    if (got < kListBlock) break;
  }
  platform::close_file(file);
  // The last line may lack its newline and is handled here; after a final newline nothing is left
  // over, and no line is counted.
  if (overlong) {
    ++g_checksumCounters.skippedLines;
    print_skipped_list_line(name, lineNumber, "line too long");
  } else if (!line.empty()) {
    take_list_line(line, lineNumber);
  }
  drop_repeated_names();
}

namespace {

// Binary search in the order by_name sorted by, so `name` must be in the list's form. The pointer
// leads into the list itself and holds while no entry is added or removed.
ListedFile* find_by_name(std::string_view name) {
  auto found = std::lower_bound(
      g_checksumState.listed.begin(), g_checksumState.listed.end(), name,
      [](const ListedFile& file, std::string_view key) {
        return name_of(file) < key;
      });
  if (found == g_checksumState.listed.end() || name_of(*found) != name)
    return nullptr;
  return &*found;
}

// Whether the walk would have met the name: under /-s only the folder's
// own files, and only names the pattern matches.
bool in_selection(std::string_view name) {
  // Without recursion "sub/a.txt" is left out, while "a.txt" goes on to the pattern. With it,
  // "sub/a.txt" is matched by "a.txt" alone.
  const size_t lastSlash = name.rfind('/');
  if (!g_settings.recurse && lastSlash != std::string_view::npos) return false;
  const std::string_view last =
      lastSlash == std::string_view::npos ? name : name.substr(lastSlash + 1);
  return wildcard_matches(g_trees.path1.pattern, last);
}

}  // namespace

// Relies on the marks find_listed sets, so it belongs after the whole walk; earlier, files not yet
// reached would count as missing.
void report_missing_names() {
  for (const ListedFile& file : g_checksumState.listed) {
    if (file.met || !in_selection(name_of(file))) continue;
    ++g_checksumCounters.missing;
    const std::string name = tree_name(name_of(file));
    print_audit_missing(name);
    FileRecord record;
    record.verdict = kVerdictMissing;
    // The record only points at the local name, which has to live until record_file is done.
    record.name = &name;
    record.tree = 1;
    record_file(record);
  }
}

// The entry is marked on being found, before its digest is compared, so a file that differs is not
// reported as missing too. Null means the list does not name the file.
ListedFile* find_listed(const std::string& fullName) {
  ListedFile* file = find_by_name(list_name(fullName));
  if (file != nullptr) file->met = true;
  return file;
}

// Looks the name up only for the mark it leaves, and does nothing outside an audit.
void mark_met(const std::string& fullName) {
  if (auditing()) find_listed(fullName);
}

// Compares only as many bytes as the list's digest kind has, fewer than the stored array may hold.
// `listed` must not be null.
bool listed_digest_matches(const ListedFile* listed,
                           const unsigned char* result) {
  return std::equal(result,
                    result + platform::digest_size(g_checksumState.kind),
                    listed->digest);
}
