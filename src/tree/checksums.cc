/*
 * Turns the digests of files read during the walk into a checksum list, or sets up the digest and
 * the list for an audit. start_checksums runs before the walk and settles the digest kind that the
 * later calls rely on; finish_checksums runs after it. In between, a finished line goes into
 * `pending`, or into the `waiting` queue while files ahead of it are still being hashed, so lines
 * keep the order of the files. `pending` goes to a temporary file in blocks, and that file takes
 * the list's name only after it has been closed without error.
 */
#include "tree/checksums.h"

#include <algorithm>
#include <ctime>
#include <deque>
#include <string_view>
#include <vector>

#include "quorv/platform/error.h"
#include "quorv/platform/output_file.h"
#include "quorv/platform/paths.h"
#include "quorv/records.h"
#include "support/checksum_list.h"
#include "support/display_name.h"
#include "support/emit.h"
#include "tree/checksum_state.h"
#include "tree/digest_pool.h"
#include "tree/file_lines.h"

ChecksumCounters g_checksumCounters;
ChecksumState g_checksumState;

// The file's name in the list: relative to path1's folder, "/" between
// its parts on every system.
std::string list_name(const std::string& fullName) {
  std::string changed;
  return std::string(list_name_view(fullName, &changed));
}

// The result points into `fullName` or `changed`, so both must outlive it. With a root of 8
// characters and "\" as separator, "C:\data\sub\a.txt" first becomes "sub\a.txt", then "sub/a.txt"
// in `changed`; a name without a separator is returned uncopied.
std::string_view list_name_view(const std::string& fullName,
                                std::string* changed) {
  const std::string_view name =
      std::string_view(fullName).substr(g_trees.root1Length);
  const char separator = platform::separator();
  if (separator == '/' || name.find(separator) == std::string_view::npos) {
    return name;
  }
  changed->assign(name);
  std::replace(changed->begin(), changed->end(), separator, '/');
  return *changed;
}

void remember_own_file(const platform::FileIdentity& identity) {
  // Two slots are enough for writing: the list being replaced and the temporary file. A further
  // identity is ignored rather than written past the array.
  if (g_checksumState.ownFileCount < 2)
    g_checksumState.ownFiles[g_checksumState.ownFileCount++] = identity;
}

namespace {

// 262144 bytes. It is a threshold, not a limit: `pending` is tested after a line is added, so a
// block can run over by part of that line.
constexpr size_t kWriteBlock = 1 << 18;

const std::string& list_file_name() {
  return writing_list() ? g_settings.hashListName : g_settings.auditListName;
}

// Scans back from the end to the last separator: "out/list.txt" gives "list.txt", a bare name
// comes back whole, and a path ending in a separator gives an empty string.
std::string base_name(const std::string& path) {
  size_t start = path.size();
  while (start > 0 && !platform::is_separator(path[start - 1])) --start;
  return path.substr(start);
}

// ---- Writing

void remove_temporary_file() {
  // Comes before the test of `output`, so the pool is waited for even when there is no temporary
  // file left to remove.
  wait_for_digest_pool();
  if (g_checksumState.output == nullptr) return;
  close_output(g_checksumState.output);
  g_checksumState.output = nullptr;
  platform::remove_file(g_checksumState.temporaryName.c_str());
}

[[noreturn]] void list_write_failed() {
  // Taken before anything else is called, since a later system call could replace the error it
  // describes. The same order is kept wherever a failure is reported here.
  const std::string message = platform::system_message();
  std::string shown;
  fatal("Could not write checksum list %s: %s\n",
        display_name(g_settings.hashListName, &shown), message.c_str());
}

void write_pending() {
  if (g_checksumState.pending.empty()) return;
  if (!platform::write_output(g_checksumState.output,
                              g_checksumState.pending.data(),
                              g_checksumState.pending.size())) {
    // `output` is still set at this point, so the cleanup registered in start_list can close and
    // remove the partial file.
    list_write_failed();
  }
  g_checksumState.pending.clear();
}

// Once a line is in the block being written: a full block is written.
void line_added() {
  if (g_checksumState.pending.size() >= kWriteBlock) write_pending();
}

// Bypasses the queue, so it is right only where nothing waits ahead of the line: for the header,
// for the closing comments after write_finished(true), and for the head of the queue itself.
void add_line(const std::string& line) {
  g_checksumState.pending += line;
  line_added();
}

// The file's line made where it goes, in `text`.
void append_digest_line(std::string* text, const unsigned char* result,
                        std::string_view name) {
  // Two hex characters per digest byte and no terminator: a 32-byte digest fills 64, and the view
  // passed on carries that length.
  char hex[2 * platform::kMaxDigestBytes];
  const size_t length = platform::digest_size(g_checksumState.kind);
  write_hex_digest(result, length, hex);
  append_entry_line(text, g_checksumState.kind,
                    std::string_view(hex, 2 * length), name);
}

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  const std::tm* utc = std::gmtime(&now);
  // If the time cannot be converted, `parts` stays zeroed and strftime still gets a valid
  // structure. The formatted text is 20 characters for a four-digit year, well within the buffer.
  if (utc != nullptr) parts = *utc;
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// A comment's text on one line, whatever the root's name holds.
std::string one_line(std::string text) {
  // Without this, a line break in a folder name would end the comment early and leave the rest to
  // be read as an entry. The search resumes at the backslash just inserted, which holds no line
  // break, so the loop moves on.
  for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos;) {
    text.replace(at, 1, "\\n");
  }
  return text;
}

// Writes the lines at the head of the wait whose digests are done; all of
// them, waiting for each, with `all`.
void write_finished(bool all) {
  while (!g_checksumState.waiting.empty()) {
    ChecksumState::Waiting& head = g_checksumState.waiting.front();
    if (head.task != nullptr) {
      // Stops at the first unfinished head even if later digests are done: with A running and B
      // done, neither is written, and both go out once A finishes.
      if (!all && !digest_task_done(head.task)) return;
      unsigned char result[platform::kMaxDigestBytes];
      take_task_digest(head.task, result);
      append_digest_line(&g_checksumState.pending, result, head.text);
      line_added();
    } else {
      add_line(head.text);
    }
    // Popped last, because `head` refers into the queue and its name is used up to here.
    g_checksumState.waiting.pop_front();
  }
}

void start_list() {
  const std::string& name = g_settings.hashListName;
  platform::FileIdentity old{};
  // Must be done before the list is replaced, while the old file still carries the name. When
  // there is no old file, nothing is remembered.
  if (platform::file_identity(name.c_str(), &old)) remember_own_file(old);
  g_checksumState.output = platform::create_file_beside(
      name.c_str(), &g_checksumState.temporaryName);
  if (g_checksumState.output == nullptr) {
    const std::string message = platform::system_message();
    std::string shown;
    fatal("Could not create checksum list %s: %s\n", display_name(name, &shown),
          message.c_str());
  }
  // Registered only once the file exists; from here until finish_list ends, a fatal error removes
  // it.
  set_fatal_cleanup(remove_temporary_file);
  platform::FileIdentity temporary{};
  if (platform::output_identity(g_checksumState.output, &temporary)) {
    remember_own_file(temporary);
  }
  g_checksumState.temporaryBaseName = base_name(g_checksumState.temporaryName);
  add_line(one_line("# Quorv 1.23 " +
                    std::string(digest_tag(g_checksumState.kind)) + " " +
                    g_trees.root1 + " (" + g_trees.path1.pattern + ") " +
                    utc_now()) +
           "\n");
}

void finish_list() {
  // Empties the queue first, so the closing comment lands after the last file's line.
  write_finished(true);
  if (g_stopRequest == StopRequest::kCancelled) {
    add_line("# cancelled: the rest of the tree was not checked\n");
  } else if (g_stopRequest == StopRequest::kFirstProblem) {
    add_line("# stopped at the first problem: the rest was not checked\n");
  }
  write_pending();
  platform::OutputFile* output = g_checksumState.output;
  // Cleared before closing, so that the fatal cleanup does not close the same file a second time.
  // The failure branches below therefore remove the temporary file themselves.
  g_checksumState.output = nullptr;
  if (!platform::close_output(output)) {
    g_checksumState.output = nullptr;
    const std::string message = platform::system_message();
    platform::remove_file(g_checksumState.temporaryName.c_str());
    std::string shown;
    fatal("Could not write checksum list %s: %s\n",
          display_name(g_settings.hashListName, &shown), message.c_str());
  }
  // An existing list stays untouched up to this step, so a run that fails earlier leaves it as it
  // was.
  if (!platform::replace_file(g_checksumState.temporaryName.c_str(),
                              g_settings.hashListName.c_str())) {
    const std::string message = platform::system_message();
    platform::remove_file(g_checksumState.temporaryName.c_str());
    std::string shown;
    fatal("Could not write checksum list %s: %s\n",
          display_name(g_settings.hashListName, &shown), message.c_str());
  }
  set_fatal_cleanup(nullptr);
}

}  // namespace

bool writing_list() { return !g_settings.hashListName.empty(); }

bool auditing() { return !g_settings.auditListName.empty(); }

const platform::DigestKind* hashing_kind() {
  return hashing_files() ? &g_checksumState.kind : nullptr;
}

void start_checksums() {
  if (!hashing_files()) return;
  // Set before the digest is created and before start_list, whose header line names the kind.
  g_checksumState.kind = list_digest_kind(list_file_name());
  if (!platform::digest_kind_available(g_checksumState.kind)) {
    std::string shown;
    fatal("This build has no XXH3-128 (built without libxxhash-dev): %s\n",
          display_name(list_file_name(), &shown));
  }
  g_checksumState.digest = platform::new_digest(g_checksumState.kind);
  if (g_checksumState.digest == nullptr) {
    fatal("The system's %s digest could not be started\n",
          digest_tag(g_checksumState.kind));
  }
  g_checksumState.listBaseName = base_name(list_file_name());
  if (writing_list()) {
    start_list();
  } else {
    read_audit_list();
  }
}

void finish_checksums() {
  if (!hashing_files()) return;
  if (writing_list()) {
    // Runs even after a cancelled or stopped walk: the list is kept, with a comment saying that it
    // is partial.
    finish_list();
  } else if (g_stopRequest == StopRequest::kNone) {
    // A walk cut short met only some of the tree: the rest is not missing.
    report_missing_names();
  }
  wait_for_digest_pool();
  platform::free_digest(g_checksumState.digest);
  g_checksumState.digest = nullptr;
}

bool is_own_list_file(const std::string& directory,
                      const std::string& entryName) {
  if (g_checksumState.ownFileCount == 0) return false;
  // The names are compared first, so the system is asked for an identity only for the few entries
  // that could match. The identity then decides, so a file of the same name in another folder is
  // still checked.
  if (entryName != g_checksumState.listBaseName &&
      entryName != g_checksumState.temporaryBaseName) {
    return false;
  }
  platform::FileIdentity identity{};
  // The two strings are simply joined, so `directory` must end with a separator. A file whose
  // identity cannot be read counts as part of the tree.
  if (!platform::file_identity((directory + entryName).c_str(), &identity)) {
    return false;
  }
  for (size_t i = 0; i < g_checksumState.ownFileCount; ++i) {
    if (identity.volume == g_checksumState.ownFiles[i].volume &&
        identity.index == g_checksumState.ownFiles[i].index) {
      return true;
    }
  }
  return false;
}

// There is one shared digest, so starting a file discards whatever the previous one left in it;
// finish one file before starting the next.
platform::Digest* start_file_digest() {
  platform::reset_digest(g_checksumState.digest);
  return g_checksumState.digest;
}

ChunkSink digest_sink(platform::Digest* digest) {
  // XXH3 adds a stretch in a fraction of the time its reader took to read
  // it, so the readers add theirs as they go; a SHA-256 chain would keep
  // them waiting for each other.
  const bool readersAdd = g_checksumState.kind == platform::DigestKind::kXxh128;
  return {[](void* context, const unsigned char* data, size_t length) {
            platform::add_to_digest(static_cast<platform::Digest*>(context),
                                    data, length);
          },
          digest, readersAdd ? digest : nullptr};
}

// Exactly one of the two members is set, and the functions taking a ListedDigest choose their path
// by whether `task` is null.
ListedDigest start_listed_digest() {
  // XXH3 hashes faster than the bytes can be copied for a worker: only
  // SHA-256 gains from the pool.
  if (g_checksumState.kind == platform::DigestKind::kSha256 &&
      digest_pool_started(g_checksumState.kind)) {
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

namespace {

// Where a line that is ready goes: the block being written, or after the
// files still being hashed by the pool, in the order of the files.
std::string* room_in_order() {
  // With nothing waiting, the line can go straight to the block. Otherwise it gets a queue entry
  // without a task, and the pointer stays good until write_finished pops that entry.
  if (g_checksumState.waiting.empty()) return &g_checksumState.pending;
  g_checksumState.waiting.push_back({nullptr, std::string()});
  return &g_checksumState.waiting.back().text;
}

void add_line_in_order(const std::string& line) {
  *room_in_order() += line;
  // Does nothing new if the line was queued, as `pending` has not grown; write_finished tests
  // again when it moves the line there.
  line_added();
}

void list_hashed_file(const std::string& fullName, platform::Digest* digest) {
  unsigned char result[platform::kMaxDigestBytes];
  platform::finish_digest(digest, result);
  // Goes through list_digest rather than straight to the block, so the line still queues behind
  // files the pool is hashing.
  list_digest(fullName, result);
}

}  // namespace

void list_file(const std::string& fullName, ListedDigest* listed) {
  if (listed->task == nullptr) {
    list_hashed_file(fullName, listed->digest);
    return;
  }
  end_digest_task(listed->task);
  // The name is copied into the queue, since the caller's string may change before the digest is
  // done.
  g_checksumState.waiting.push_back({listed->task, list_name(fullName)});
  // The queue now holds the task; clearing it here keeps a later drop_listed_digest from dropping
  // it as well.
  listed->task = nullptr;
  write_finished(false);
}

void list_digest(const std::string& fullName, const unsigned char* result) {
  std::string changed;
  append_digest_line(room_in_order(), result,
                     list_name_view(fullName, &changed));
  line_added();
}

void drop_listed_digest(ListedDigest* listed) {
  // A digest on this thread needs no such step, because start_file_digest resets it. A
  // ListedDigest with both members null is accepted too.
  if (listed->task != nullptr) drop_digest_task(listed->task);
  listed->task = nullptr;
}

void list_unhashed(const std::string& fullName, const char* why) {
  // Lets callers report a failure without asking first whether a list is being written.
  if (!writing_list()) return;
  add_line_in_order(comment_line(why, list_name(fullName)));
}
