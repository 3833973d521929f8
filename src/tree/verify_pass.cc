#include <string>

#include "quorv/platform/directory.h"
#include "quorv/platform/file.h"
#include "quorv/records.h"
#include "support/json_lines.h"
#include "support/status_line.h"
#include "support/timer_keyboard.h"
#include "tree/ahead_files.h"
#include "tree/checksums.h"
#include "tree/entry_loop.h"
#include "tree/file_lines.h"
#include "tree/file_outcome.h"
#include "tree/file_records.h"
#include "tree/open_read.h"
#include "tree/passes.h"
#include "tree/read_ahead.h"
#include "tree/read_chunks.h"

namespace {

// A file that was not checked: counted, and a missing path stops the run
// when errors stop it.
FileOutcome report_open_failure(const std::string& name) {
  print_verify_open_failure(name);
  record_failure(kVerdictOpenError, name, 1, false, g_lastOpenError.error);
  ++g_counters.path1Unreadable;
  return g_lastOpenError.error.code == platform::ErrorCode::kPathNotFound
             ? FileOutcome::kFailed
             : FileOutcome::kReported;
}

// The file's object: its verdict, and where a read failed, the offset
// of the chunk and the code.
void record_verified(const char* name, uint64_t size, const char* verdict,
                     const ChunkResult* failure) {
  if (!json_file_open()) return;
  const std::string fullName(name);
  FileRecord record;
  record.verdict = verdict;
  record.name = &fullName;
  record.hasSize = true;
  record.size = size;
  if (failure != nullptr) {
    record.tree = 1;
    record.hasOffset = true;
    record.offset = failure->offset;
    record.hasError = true;
    record.error = failure->error;
  }
  record_file(record);
}

// Without its size a file cannot be placed in the size window.
bool size_unknown(const platform::DirectoryEntry& entry, bool needSizes) {
  return needSizes && entry.detailError.code != platform::ErrorCode::kNone;
}

// Whether the file's data is read in this run: only then does opening it
// early gain anything.
bool reads_data() {
  return g_settings.openFiles && !g_settings.directoriesOnly &&
         !seek_mode(g_settings);
}

// The file in its turn, from its slot: opened there now unless it was
// opened ahead.
FileOutcome verify_one_file(const std::string& fullName,
                            const platform::DirectoryEntry& entry,
                            const ListedFile* listed, AheadFiles* ahead) {
  open_in_turn(&fullName, 1, ahead);
  platform::FileHandle* file = ahead->files[0];
  record_open_error(ahead->openErrors[0]);
  if (file == nullptr) {
    close_ahead(ahead);
    list_unhashed(fullName, "cannot be accessed");
    return report_open_failure(fullName);
  }
  // An audit's lines are a comparison's, with the list for path2.
  if (auditing()) {
    print_compare_line_start(entry.size, entry.name.c_str());
  } else {
    print_verify_line_start(fullName, entry.name.c_str(), entry.size);
  }
  g_counters.allocatedBytes += allocated_size(entry.size);
  FileOutcome outcome = FileOutcome::kPassed;
  if (g_settings.directoriesOnly) {
    print_line_end();
    record_checked(kVerdictListed, fullName, entry.size);
  } else {
    // A file just opened is at its start already: only the seek test,
    // which is about positioning, positions it first.
    if (seek_mode(g_settings)) platform::set_file_position(file, 0);
    run_timer(kTimerStart);
    if (seek_mode(g_settings)) {
      seek_test_file(fullName.c_str(), file, entry.size);
      record_checked(kVerdictSeeked, fullName, entry.size);
    } else {
      outcome = verify_file_data(fullName.c_str(), file, entry.size,
                                 first_part(ahead), listed);
    }
    run_timer(kTimerStop);
  }
  close_ahead(ahead);
  return outcome;
}

// A file of the audit that the list does not name: reported, not read.
FileOutcome report_new_file(const std::string& fullName, AheadFiles* ahead) {
  close_ahead(ahead);
  print_audit_new(fullName);
  ++g_checksumCounters.added;
  FileRecord record;
  record.verdict = kVerdictNew;
  record.name = &fullName;
  record.tree = 1;
  record_file(record);
  return FileOutcome::kReported;
}

// A file of the selection: checked, listed or reported.
FileOutcome verify_selected(const std::string& directory,
                            const platform::DirectoryEntry& entry,
                            bool unreadable, std::string* fullName,
                            AheadFiles* ahead) {
  // The listing benchmark with its listing off needs no name at all.
  if (!unreadable && !g_settings.openFiles && !g_settings.listFiles) {
    return FileOutcome::kPassed;
  }
  fullName->assign(directory).append(entry.name);
  if (unreadable) {
    record_open_error(entry.detailError);
    mark_met(*fullName);
    list_unhashed(*fullName, "cannot be accessed");
    return report_open_failure(*fullName);
  }
  const ListedFile* listed = nullptr;
  if (auditing()) {
    listed = find_listed(*fullName);
    if (listed == nullptr) return report_new_file(*fullName, ahead);
  }
  if (g_settings.openFiles) {
    return verify_one_file(*fullName, entry, listed, ahead);
  }
  print_listed_file(*fullName);
  FileRecord record;
  record.verdict = kVerdictListed;
  record.name = fullName;
  record_file(record);
  return FileOutcome::kPassed;
}

// A file whose size the listing left for later: as its reader read it,
// else read now.
void take_size(const std::string& directory, platform::DirectoryEntry* entry,
               std::string* fullName, AheadFiles* ahead) {
  if (!entry->sizeLater) return;
  entry->sizeLater = false;
  if (size_from_reader(ahead, &entry->size, &entry->detailError)) return;
  fullName->assign(directory).append(entry->name);
  platform::read_entry_size(fullName->c_str(), entry);
}

FileOutcome verify_entry(const std::string& directory,
                         platform::DirectoryEntry& entry, bool needSizes,
                         std::string* fullName, AheadFiles* ahead) {
  take_size(directory, &entry, fullName, ahead);
  // Without its size the file cannot be placed in the window: report it
  // like one that cannot be opened, as it was not checked.
  const bool unreadable = size_unknown(entry, needSizes);
  if (hashing_files() && is_own_list_file(directory, entry.name)) {
    return FileOutcome::kPassed;
  }
  if (!unreadable && !in_size_window(entry.size)) {
    if (auditing()) mark_met(fullName->assign(directory).append(entry.name));
    return FileOutcome::kPassed;
  }
  ++g_counters.files;
  const FileOutcome outcome =
      verify_selected(directory, entry, unreadable, fullName, ahead);
  status_file_done(entry.size);
  return outcome;
}

// A whole file its reader read cleanly comes hashed already. Only a job
// that hashes was waited for by the turn (open_in_turn) before this looks
// at what it did: one reading a first stretch alone may be under way.
bool came_hashed(const ReadJob* firstPart, uint64_t size) {
  return firstPart != nullptr && firstPart->digest != nullptr &&
         firstPart->digested && firstPart->length == size;
}

// Reads a file the list names, and says whether its digest is the list's.
FileOutcome audit_file_data(const char* name, ChunkFile* chunkFile,
                            uint64_t size, ReadJob* firstPart,
                            const ListedFile* listed) {
  const bool hashed = came_hashed(firstPart, size);
  platform::Digest* digest = hashed ? firstPart->digest : start_file_digest();
  const ChunkSink sink = digest_sink(digest);
  const ChunkResult result = read_chunks(chunkFile, 1, size, nullptr, firstPart,
                                         hashed ? nullptr : &sink);
  if (result.end == ChunkEnd::kReadFailed) {
    print_read_failure(name, result.error, result.offset);
    ++g_counters.failedFiles;
    record_verified(name, size, kVerdictReadError, &result);
    return FileOutcome::kFailed;
  }
  unsigned char finished[platform::kMaxDigestBytes];
  if (!hashed) platform::finish_digest(digest, finished);
  if (!listed_digest_matches(listed,
                             hashed ? firstPart->digestResult : finished)) {
    print_audit_differs(name);
    ++g_checksumCounters.differ;
    record_verified(name, size, kVerdictDiffer, nullptr);
    return FileOutcome::kFailed;
  }
  print_audit_same();
  ++g_checksumCounters.same;
  record_verified(name, size, kVerdictSame, nullptr);
  return FileOutcome::kPassed;
}

// Where files are handed to readers and no size window selects them, a
// file's size can wait for the reader that opens it, off the pass.
platform::EntryDetail listing_detail(bool needSizes, size_t ahead) {
  if (!needSizes) return platform::EntryDetail::kKindOnly;
  if (ahead > 0 && g_settings.minSize == 0 && g_settings.maxSize == 0) {
    return platform::EntryDetail::kKindAndSizeLater;
  }
  return platform::EntryDetail::kKindAndSize;
}

}  // namespace

bool verify_directory(const std::string& base, const std::string& sub,
                      const std::string& pattern) {
  const std::string directory = base + sub;
  // Only the listing benchmark without a size window can do without sizes.
  const bool needSizes = g_settings.openFiles || g_settings.minSize != 0 ||
                         g_settings.maxSize != 0;
  std::string fullName;
  std::string aheadName;
  const size_t ahead = reads_data() ? entries_ahead(1) : 0;
  const ListingEnd end = for_each_entry_ahead(
      directory + pattern, listing_detail(needSizes, ahead), ahead,
      [&](platform::DirectoryEntry& entry, size_t slot) {
        if (ahead == 0 || entry.isDirectory || size_unknown(entry, needSizes) ||
            !in_size_window(entry.size)) {
          return;
        }
        aheadName.assign(directory).append(entry.name);
        if (hashing_files() && is_own_list_file(directory, entry.name)) return;
        if (auditing() && find_listed(aheadName) == nullptr) return;
        AheadFiles* file = ahead_slot(slot);
        if (check_ahead(&aheadName, 1,
                        entry.sizeLater ? kSizeToRead : entry.size, nullptr,
                        hashing_kind(), file))
          return;
        if (entry.sizeLater) {
          platform::read_entry_size(aheadName.c_str(), &entry);
          if (size_unknown(entry, needSizes)) return;
        }
        const uint32_t unit = request_unit_of_tree(0);
        if (open_ahead(&aheadName, 1, file)) {
          start_first_part(file, entry.size, &unit, nullptr);
        }
      },
      [&](platform::DirectoryEntry& entry, size_t slot) {
        if (entry.isDirectory) return;
        apply_stop_rule(verify_entry(directory, entry, needSizes, &fullName,
                                     ahead_slot(slot)));
      },
      [&](size_t slot) { close_ahead(ahead_slot(slot)); },
      [&](const platform::DirectoryEntry& entry) {
        return !entry.isDirectory &&
               (size_unknown(entry, needSizes) || in_size_window(entry.size));
      });
  if (end.unreadable) report_unreadable_directory(directory, end);
  return end.unreadable;
}

FileOutcome verify_file_data(const char* name, platform::FileHandle* file,
                             uint64_t size, ReadJob* firstPart,
                             const ListedFile* listed) {
  ChunkFile chunkFile{file, g_buffers.buffer1, request_unit_of_tree(0), 0};
  if (auditing())
    return audit_file_data(name, &chunkFile, size, firstPart, listed);
  const bool hashed = writing_list() && came_hashed(firstPart, size);
  const bool hashesHere = writing_list() && !hashed;
  ListedDigest digest{nullptr, nullptr};
  if (hashesHere) digest = start_listed_digest();
  const ChunkSink sink = listed_digest_sink(&digest);
  const ChunkResult result = read_chunks(
      &chunkFile, 1, size, nullptr, firstPart, hashesHere ? &sink : nullptr);
  if (result.end == ChunkEnd::kReadFailed) {
    drop_listed_digest(&digest);
    print_read_failure(name, result.error, result.offset);
    ++g_counters.failedFiles;
    list_unhashed(name, "read failure");
    record_verified(name, size, kVerdictReadError, &result);
    return FileOutcome::kFailed;
  }
  print_verify_ok();
  if (hashed) {
    list_digest(name, firstPart->digestResult);
  } else if (hashesHere) {
    list_file(name, &digest);
  }
  record_verified(name, size, kVerdictOk, nullptr);
  return FileOutcome::kPassed;
}

void seek_test_file(const char*, platform::FileHandle* file, uint64_t size) {
  if (size > 0) {
    // A position before the start (a 1-byte file) is refused and ignored.
    platform::set_file_position(file, 0);
    platform::set_file_position(file, static_cast<int64_t>(size) - 2);
    platform::set_file_position(file, static_cast<int64_t>(size / 2));
  }
  print_seek_done();
}
