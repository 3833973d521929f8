#include "tree/checksums.h"

#include <algorithm>
#include <ctime>
#include <deque>
#include <string_view>
#include <vector>

#include "platform/common/wildcard.h"
#include "quorv/platform/error.h"
#include "quorv/platform/file.h"
#include "quorv/platform/output_file.h"
#include "quorv/platform/paths.h"
#include "quorv/records.h"
#include "support/checksum_list.h"
#include "support/display_name.h"
#include "support/emit.h"
#include "tree/digest_pool.h"
#include "tree/file_lines.h"
#include "tree/file_records.h"

ChecksumCounters g_checksumCounters;

struct ListedFile {
  uint64_t nameStart;  // in the names' arena
  uint32_t nameLength;
  uint32_t lineNumber;
  unsigned char digest[platform::kMaxDigestBytes];
  bool met;
};

namespace {

// A line longer than any name a system allows, with its digest, is not a
// line of a checksum list; it is skipped without being kept.
constexpr size_t kLongestLine = 128 * 1024;
constexpr size_t kListBlock = 1 << 20;
constexpr size_t kWriteBlock = 1 << 16;

struct ChecksumState {
  platform::DigestKind kind = platform::DigestKind::kSha256;
  platform::Digest* digest = nullptr;
  // The list's own file, by name in its folder and by identity.
  std::string listBaseName;
  std::string temporaryBaseName;
  platform::FileIdentity ownFiles[2] = {};
  size_t ownFileCount = 0;
  // Writing. Lines whose digests are still being computed wait in order.
  struct Waiting {
    DigestTask* task;  // null: `text` is the line
    std::string text;  // the name, while the task runs
  };
  std::deque<Waiting> waiting;
  platform::OutputFile* output = nullptr;
  std::string temporaryName;
  std::string pending;
  // Auditing: the names, one after another, and the entries sorted by name.
  std::string names;
  std::vector<ListedFile> listed;
};

ChecksumState g_state;

const std::string& list_file_name() {
  return writing_list() ? g_settings.hashListName : g_settings.auditListName;
}

std::string base_name(const std::string& path) {
  size_t start = path.size();
  while (start > 0 && !platform::is_separator(path[start - 1])) --start;
  return path.substr(start);
}

std::string_view name_of(const ListedFile& file) {
  return std::string_view(g_state.names)
      .substr(file.nameStart, file.nameLength);
}

// The file's name in the list: relative to path1's folder, "/" between
// its parts on every system.
std::string list_name(const std::string& fullName) {
  std::string name = fullName.substr(g_trees.root1Length);
  const char separator = platform::separator();
  if (separator != '/') std::replace(name.begin(), name.end(), separator, '/');
  return name;
}

// A name the person sees: the tree's own form of it.
std::string tree_name(std::string_view listName) {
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

void remember_own_file(const platform::FileIdentity& identity) {
  if (g_state.ownFileCount < 2)
    g_state.ownFiles[g_state.ownFileCount++] = identity;
}

// ---- Writing

void remove_temporary_file() {
  wait_for_digest_pool();
  if (g_state.output == nullptr) return;
  close_output(g_state.output);
  g_state.output = nullptr;
  platform::remove_file(g_state.temporaryName.c_str());
}

[[noreturn]] void list_write_failed() {
  const std::string message = platform::system_message();
  std::string shown;
  fatal("Could not write checksum list %s: %s\n",
        display_name(g_settings.hashListName, &shown), message.c_str());
}

void write_pending() {
  if (g_state.pending.empty()) return;
  if (!platform::write_output(g_state.output, g_state.pending.data(),
                              g_state.pending.size())) {
    list_write_failed();
  }
  g_state.pending.clear();
}

void add_line(const std::string& line) {
  g_state.pending += line;
  if (g_state.pending.size() >= kWriteBlock) write_pending();
}

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  const std::tm* utc = std::gmtime(&now);
  if (utc != nullptr) parts = *utc;
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// A comment's text on one line, whatever the root's name holds.
std::string one_line(std::string text) {
  for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos;) {
    text.replace(at, 1, "\\n");
  }
  return text;
}

// Writes the lines at the head of the wait whose digests are done; all of
// them, waiting for each, with `all`.
void write_finished(bool all) {
  while (!g_state.waiting.empty()) {
    ChecksumState::Waiting& head = g_state.waiting.front();
    if (head.task != nullptr) {
      if (!all && !digest_task_done(head.task)) return;
      unsigned char result[platform::kMaxDigestBytes];
      take_task_digest(head.task, result);
      add_line(entry_line(
          g_state.kind, hex_digest(result, platform::digest_size(g_state.kind)),
          head.text));
    } else {
      add_line(head.text);
    }
    g_state.waiting.pop_front();
  }
}

void start_list() {
  const std::string& name = g_settings.hashListName;
  platform::FileIdentity old{};
  if (platform::file_identity(name.c_str(), &old)) remember_own_file(old);
  g_state.output =
      platform::create_file_beside(name.c_str(), &g_state.temporaryName);
  if (g_state.output == nullptr) {
    const std::string message = platform::system_message();
    std::string shown;
    fatal("Could not create checksum list %s: %s\n", display_name(name, &shown),
          message.c_str());
  }
  set_fatal_cleanup(remove_temporary_file);
  platform::FileIdentity temporary{};
  if (platform::output_identity(g_state.output, &temporary)) {
    remember_own_file(temporary);
  }
  g_state.temporaryBaseName = base_name(g_state.temporaryName);
  add_line(one_line("# Quorv 1.23 " + std::string(digest_tag(g_state.kind)) +
                    " " + g_trees.root1 + " (" + g_trees.path1.pattern + ") " +
                    utc_now()) +
           "\n");
}

void finish_list() {
  write_finished(true);
  if (g_stopRequest == StopRequest::kCancelled) {
    add_line("# cancelled: the rest of the tree was not checked\n");
  } else if (g_stopRequest == StopRequest::kFirstProblem) {
    add_line("# stopped at the first problem: the rest was not checked\n");
  }
  write_pending();
  platform::OutputFile* output = g_state.output;
  g_state.output = nullptr;
  if (!platform::close_output(output)) {
    g_state.output = nullptr;
    const std::string message = platform::system_message();
    platform::remove_file(g_state.temporaryName.c_str());
    std::string shown;
    fatal("Could not write checksum list %s: %s\n",
          display_name(g_settings.hashListName, &shown), message.c_str());
  }
  if (!platform::replace_file(g_state.temporaryName.c_str(),
                              g_settings.hashListName.c_str())) {
    const std::string message = platform::system_message();
    platform::remove_file(g_state.temporaryName.c_str());
    std::string shown;
    fatal("Could not write checksum list %s: %s\n",
          display_name(g_settings.hashListName, &shown), message.c_str());
  }
  set_fatal_cleanup(nullptr);
}

// ---- Auditing

void skip_line(uint64_t lineNumber, LineProblem problem) {
  ++g_checksumCounters.skippedLines;
  print_skipped_list_line(g_settings.auditListName, lineNumber,
                          line_problem_text(problem));
}

void take_list_line(std::string_view text, uint64_t lineNumber) {
  const ListLine line =
      parse_list_line(text, g_state.kind, platform::is_separator('\\'));
  if (line.verdict == LineVerdict::kNothing) return;
  if (line.verdict == LineVerdict::kBad) {
    skip_line(lineNumber, line.problem);
    return;
  }
  ListedFile file{g_state.names.size(),
                  static_cast<uint32_t>(line.name.size()),
                  static_cast<uint32_t>(lineNumber),
                  {},
                  false};
  std::copy(line.digest, line.digest + platform::kMaxDigestBytes, file.digest);
  g_state.names += line.name;
  g_state.listed.push_back(file);
}

bool by_name(const ListedFile& a, const ListedFile& b) {
  const std::string_view nameA = name_of(a);
  const std::string_view nameB = name_of(b);
  return nameA != nameB ? nameA < nameB : a.lineNumber < b.lineNumber;
}

// A name the list gives twice is checked against its first line.
void drop_repeated_names() {
  std::sort(g_state.listed.begin(), g_state.listed.end(), by_name);
  size_t kept = 0;
  for (size_t i = 0; i < g_state.listed.size(); ++i) {
    if (kept > 0 &&
        name_of(g_state.listed[kept - 1]) == name_of(g_state.listed[i])) {
      ++g_checksumCounters.skippedLines;
      print_skipped_list_line(g_settings.auditListName,
                              g_state.listed[i].lineNumber,
                              "the name is listed again");
      continue;
    }
    g_state.listed[kept++] = g_state.listed[i];
  }
  g_state.listed.resize(kept);
  g_state.listed.shrink_to_fit();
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

void read_list() {
  const std::string& name = g_settings.auditListName;
  platform::FileHandle* file =
      platform::open_file_for_read(name.c_str(), false);
  if (file == nullptr) list_read_failed(platform::last_error());
  platform::FileIdentity identity{};
  if (platform::file_identity(name.c_str(), &identity)) {
    remember_own_file(identity);
  }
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
      const platform::SystemError error = platform::last_error();
      platform::close_file(file);
      list_read_failed(error);
    }
    for (uint32_t i = 0; i < got; ++i) {
      const char c = static_cast<char>(area[i]);
      if (c != '\n') {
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
    if (got < kListBlock) break;
  }
  platform::close_file(file);
  if (overlong) {
    ++g_checksumCounters.skippedLines;
    print_skipped_list_line(name, lineNumber, "line too long");
  } else if (!line.empty()) {
    take_list_line(line, lineNumber);
  }
  drop_repeated_names();
}

ListedFile* find_by_name(std::string_view name) {
  auto found =
      std::lower_bound(g_state.listed.begin(), g_state.listed.end(), name,
                       [](const ListedFile& file, std::string_view key) {
                         return name_of(file) < key;
                       });
  if (found == g_state.listed.end() || name_of(*found) != name) return nullptr;
  return &*found;
}

// Whether the walk would have met the name: under /-s only the folder's
// own files, and only names the pattern matches.
bool in_selection(std::string_view name) {
  const size_t lastSlash = name.rfind('/');
  if (!g_settings.recurse && lastSlash != std::string_view::npos) return false;
  const std::string_view last =
      lastSlash == std::string_view::npos ? name : name.substr(lastSlash + 1);
  return wildcard_matches(g_trees.path1.pattern, last);
}

void report_missing() {
  for (const ListedFile& file : g_state.listed) {
    if (file.met || !in_selection(name_of(file))) continue;
    ++g_checksumCounters.missing;
    const std::string name = tree_name(name_of(file));
    print_audit_missing(name);
    FileRecord record;
    record.verdict = kVerdictMissing;
    record.name = &name;
    record.tree = 1;
    record_file(record);
  }
}

}  // namespace

bool writing_list() { return !g_settings.hashListName.empty(); }

bool auditing() { return !g_settings.auditListName.empty(); }

void start_checksums() {
  if (!hashing_files()) return;
  g_state.kind = list_digest_kind(list_file_name());
  if (!platform::digest_kind_available(g_state.kind)) {
    std::string shown;
    fatal("This build has no XXH3-128 (built without libxxhash-dev): %s\n",
          display_name(list_file_name(), &shown));
  }
  g_state.digest = platform::new_digest(g_state.kind);
  if (g_state.digest == nullptr) {
    fatal("The system's %s digest could not be started\n",
          digest_tag(g_state.kind));
  }
  g_state.listBaseName = base_name(list_file_name());
  if (writing_list()) {
    start_list();
  } else {
    read_list();
  }
}

void finish_checksums() {
  if (!hashing_files()) return;
  if (writing_list()) {
    finish_list();
  } else if (g_stopRequest == StopRequest::kNone) {
    // A walk cut short met only some of the tree: the rest is not missing.
    report_missing();
  }
  wait_for_digest_pool();
  platform::free_digest(g_state.digest);
  g_state.digest = nullptr;
}

bool is_own_list_file(const std::string& directory,
                      const std::string& entryName) {
  if (g_state.ownFileCount == 0) return false;
  if (entryName != g_state.listBaseName &&
      entryName != g_state.temporaryBaseName) {
    return false;
  }
  platform::FileIdentity identity{};
  if (!platform::file_identity((directory + entryName).c_str(), &identity)) {
    return false;
  }
  for (size_t i = 0; i < g_state.ownFileCount; ++i) {
    if (identity.volume == g_state.ownFiles[i].volume &&
        identity.index == g_state.ownFiles[i].index) {
      return true;
    }
  }
  return false;
}

platform::Digest* start_file_digest() {
  platform::reset_digest(g_state.digest);
  return g_state.digest;
}

ChunkSink digest_sink(platform::Digest* digest) {
  return {[](void* context, const unsigned char* data, size_t length) {
            platform::add_to_digest(static_cast<platform::Digest*>(context),
                                    data, length);
          },
          digest};
}

ListedDigest start_listed_digest() {
  // XXH3 hashes faster than the bytes can be copied for a worker: only
  // SHA-256 gains from the pool.
  if (g_state.kind == platform::DigestKind::kSha256 &&
      digest_pool_started(g_state.kind)) {
    return {nullptr, begin_digest_task()};
  }
  return {start_file_digest(), nullptr};
}

ChunkSink listed_digest_sink(ListedDigest* listed) {
  if (listed->task == nullptr) return digest_sink(listed->digest);
  return {[](void* context, const unsigned char* data, size_t length) {
            add_to_task(static_cast<DigestTask*>(context), data, length);
          },
          listed->task};
}

void list_file(const std::string& fullName, ListedDigest* listed) {
  if (listed->task == nullptr) {
    unsigned char result[platform::kMaxDigestBytes];
    platform::finish_digest(listed->digest, result);
    add_line(entry_line(g_state.kind,
                        hex_digest(result, platform::digest_size(g_state.kind)),
                        list_name(fullName)));
    return;
  }
  end_digest_task(listed->task);
  g_state.waiting.push_back({listed->task, list_name(fullName)});
  listed->task = nullptr;
  write_finished(false);
}

void drop_listed_digest(ListedDigest* listed) {
  if (listed->task != nullptr) drop_digest_task(listed->task);
  listed->task = nullptr;
}

void list_unhashed(const std::string& fullName, const char* why) {
  if (!writing_list()) return;
  const std::string line = comment_line(why, list_name(fullName));
  if (g_state.waiting.empty()) {
    add_line(line);
  } else {
    g_state.waiting.push_back({nullptr, line});
  }
}

ListedFile* find_listed(const std::string& fullName) {
  ListedFile* file = find_by_name(list_name(fullName));
  if (file != nullptr) file->met = true;
  return file;
}

void mark_met(const std::string& fullName) {
  if (auditing()) find_listed(fullName);
}

bool listed_digest_matches(const ListedFile* listed, platform::Digest* digest) {
  unsigned char result[platform::kMaxDigestBytes];
  platform::finish_digest(digest, result);
  return std::equal(result, result + platform::digest_size(g_state.kind),
                    listed->digest);
}
