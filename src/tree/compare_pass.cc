#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "quorv/platform/directory.h"
#include "quorv/platform/error.h"
#include "quorv/platform/file.h"
#include "quorv/platform/paths.h"
#include "quorv/records.h"
#include "support/status_line.h"
#include "support/time_step.h"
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

// Index of the first differing byte; only called on a chunk known to differ.
uint32_t first_difference(const unsigned char* a, const unsigned char* b,
                          uint32_t length) {
  uint32_t i = 0;
  while (i < length && a[i] == b[i]) ++i;
  return i;
}

// Only the bytes both reads returned are data; a shorter read means the
// files differ right after it. Stops with the first differing offset.
bool chunks_equal(uint64_t offset, uint32_t, const ChunkFile* files, size_t,
                  uint64_t* differenceOffset) {
  const uint32_t read1 = files[0].bytesRead;
  const uint32_t read2 = files[1].bytesRead;
  const uint32_t common = read1 < read2 ? read1 : read2;
  if (read1 == read2 && memcmp(files[0].buffer, files[1].buffer, common) == 0) {
    return true;
  }
  *differenceOffset =
      offset + first_difference(files[0].buffer, files[1].buffer, common);
  return false;
}

bool times_differ(platform::FileHandle* file1, platform::FileHandle* file2) {
  platform::FileTime time1{};
  platform::FileTime time2{};
  // A time that cannot be read is not taken for an equal one.
  if (!platform::get_file_time(file1, &time1) ||
      !platform::get_file_time(file2, &time2)) {
    return true;
  }
  return !times_within_step(time1.ticks, time2.ticks, g_trees.comparedTimeStep);
}

// The compared pair's object: its verdict, sizes, the offset of a
// difference or of a failed read and that read's tree and code.
void record_compared(const std::string& name1, const CompareVerdict& verdict,
                     const ChunkResult& ending) {
  FileRecord record;
  record.name = &name1;
  record.hasSize = true;
  record.size = verdict.size1;
  record.hasSize2 = true;
  record.size2 = verdict.size2;
  record.datesCompared = g_settings.compareDates;
  record.datesDiffer = verdict.datesDiffer;
  if (verdict.sizesDiffer) {
    record.verdict = kVerdictSizesDiffer;
  } else if (ending.end == ChunkEnd::kStopped) {
    record.verdict = kVerdictDiffer;
    record.hasOffset = true;
    record.offset = ending.stopDetail;
  } else if (ending.end == ChunkEnd::kReadFailed) {
    record.verdict = kVerdictReadError;
    record.tree = ending.failedFile == 0 ? 1 : 2;
    record.hasOffset = true;
    record.offset = ending.offset;
    record.hasError = true;
    record.error = ending.error;
  } else {
    record.verdict = kVerdictSame;
  }
  record_file(record);
}

// Both files are open; compares sizes, contents and times and prints the
// file's line. `firstPart`: the pair's first stretch being read, or null.
FileOutcome compare_open_files(const std::string& name1,
                               const std::string& name2, const char* entryName,
                               platform::FileHandle* file1,
                               platform::FileHandle* file2,
                               ReadJob* firstPart) {
  uint64_t size1 = 0;
  uint64_t size2 = 0;
  // Without both sizes nothing can be compared: the file was not checked.
  if (!platform::get_file_size(file1, &size1)) {
    record_open_error(platform::last_error());
    list_unhashed(name1, "cannot be accessed");
    print_path1_open_failure(name1);
    record_failure(kVerdictOpenError, name1, 1, false, g_lastOpenError.error);
    ++g_counters.path1Unreadable;
    status_file_done(0);
    return FileOutcome::kReported;
  }
  if (!platform::get_file_size(file2, &size2)) {
    record_open_error(platform::last_error());
    list_unhashed(name1, "path2 cannot be accessed");
    print_path2_open_failure(name2);
    record_failure(kVerdictOpenError, name2, 2, false, g_lastOpenError.error);
    ++g_counters.path2Unreadable;
    status_file_done(size1);
    return FileOutcome::kReported;
  }
  if (!in_size_window(size1)) return FileOutcome::kPassed;
  print_compare_line_start(size1, entryName);
  ++g_counters.files;
  g_counters.allocatedBytes += allocated_size(size1);
  CompareVerdict verdict{size1, size2, size1 != size2, false, false};
  ChunkResult ending{ChunkEnd::kComplete, 0, platform::SystemError{}, 0, 0};
  if (verdict.sizesDiffer) {
    ++g_counters.failedFiles;
    ++g_counters.filesDiffer;
    list_unhashed(name1, "size differs in path2");
  } else {
    run_timer(kTimerStart);
    verdict.contentFailed =
        compare_file_data(name1.c_str(), name2.c_str(), file1, file2, size1,
                          firstPart, &ending) != 0;
    run_timer(kTimerStop);
  }
  if (g_settings.compareDates && times_differ(file1, file2)) {
    verdict.datesDiffer = true;
    ++g_counters.datesDiffer;
  }
  print_compare_verdict(entryName, verdict);
  record_compared(name1, verdict, ending);
  status_file_done(size1);
  if (verdict.contentFailed) return FileOutcome::kFailed;
  return verdict.sizesDiffer || verdict.datesDiffer ? FileOutcome::kReported
                                                    : FileOutcome::kPassed;
}

bool not_found(platform::ErrorCode code) {
  return code == platform::ErrorCode::kFileNotFound ||
         code == platform::ErrorCode::kPathNotFound;
}

// A path2 file that is not there, or whose folder is not: missing.
const char* path2_failure_verdict(platform::ErrorCode code) {
  return code == platform::ErrorCode::kFileNotFound ||
                 code == platform::ErrorCode::kPathNotFound
             ? kVerdictMissing
             : kVerdictOpenError;
}

// The path2 files that the folder's path1 names opened so far, by
// identity: the path2 name that opened each first, and the identity of its
// path1 file.
struct Path2Owner {
  platform::FileIdentity file1;
  std::string name2;
};
using Path2Owners = std::map<std::pair<uint64_t, uint64_t>, Path2Owner>;

// Whether the pair's path2 file answers for another path1 file of the
// folder already: two names that path2's file system takes for one (letter
// case, on a copy that ignores it), or copies linked into one file. Hard
// links the copy kept are one file in path1 too, and pass. `owner` gets
// the path2 name that opened it first.
bool answers_for_another(AheadFiles* pair, const std::string& name2,
                         Path2Owners* owners, std::string* owner) {
  platform::FileIdentity file1{};
  platform::FileIdentity file2{};
  if (!platform::get_file_identity(pair->files[0], &file1) ||
      !platform::get_file_identity(pair->files[1], &file2)) {
    return false;
  }
  const auto [found, added] = owners->try_emplace({file2.volume, file2.index},
                                                  Path2Owner{file1, name2});
  if (added || platform::same_file(found->second.file1, file1)) return false;
  *owner = found->second.name2;
  return true;
}

// Reported as missing: the copy holds no file of its own for this name.
FileOutcome report_path2_taken(const std::string& name2,
                               const std::string& owner) {
  ++g_counters.path2Unreadable;
  ++g_counters.path2Missing;
  print_path2_taken(name2, owner);
  const std::string ownerPath = relative_path(owner, 2);
  FileRecord record;
  record.verdict = kVerdictMissing;
  record.name = &name2;
  record.tree = 2;
  record.sameFileAs = &ownerPath;
  record_file(record);
  return FileOutcome::kReported;
}

FileOutcome path_outcome() {
  return g_lastOpenError.error.code == platform::ErrorCode::kPathNotFound
             ? FileOutcome::kFailed
             : FileOutcome::kReported;
}

// The entry's file under tree 1 and its twin under tree 2.
void pair_names(const std::string& directory, const char* entryName,
                std::string names[2]) {
  names[0].assign(directory).append(entryName);
  names[1].assign(g_trees.root2).append(names[0], g_trees.root1Length);
}

// The pair in its turn, from its slot: opened there now unless it was
// opened ahead. Tree 2's file is opened only once tree 1's is.
FileOutcome compare_one_file(const std::string& directory,
                             const char* entryName, std::string names[2],
                             AheadFiles* pair, Path2Owners* owners) {
  pair_names(directory, entryName, names);
  open_in_turn(names, 2, pair);
  FileOutcome outcome = FileOutcome::kReported;
  record_open_error(pair->openErrors[0]);
  if (pair->files[0] == nullptr) {
    list_unhashed(names[0], "cannot be accessed");
    print_path1_open_failure(names[0]);
    record_failure(kVerdictOpenError, names[0], 1, false,
                   g_lastOpenError.error);
    ++g_counters.path1Unreadable;
    status_file_done(0);
    outcome = path_outcome();
  } else {
    record_open_error(pair->openErrors[1]);
    if (pair->files[1] == nullptr) {
      list_unhashed(names[0], "path2 cannot be accessed");
      ++g_counters.path2Unreadable;
      if (not_found(pair->openErrors[1].code)) ++g_counters.path2Missing;
      print_path2_open_failure(names[1]);
      record_failure(path2_failure_verdict(g_lastOpenError.error.code),
                     names[1], 2, false, g_lastOpenError.error);
      status_file_done(0);
      outcome = path_outcome();
    } else if (std::string owner;
               answers_for_another(pair, names[1], owners, &owner)) {
      outcome = report_path2_taken(names[1], owner);
    } else {
      outcome =
          compare_open_files(names[0], names[1], entryName, pair->files[0],
                             pair->files[1], first_part(pair));
    }
  }
  close_ahead(pair);
  return outcome;
}

// Opens the pair ahead and, when its contents will be compared in its
// turn (equal sizes in the window), has its first stretch read and
// compared ahead. A pair whose sizes differ is only opened: its contents
// are never read.
void start_pair(const std::string& directory, const char* entryName,
                std::string names[2], AheadFiles* pair) {
  pair_names(directory, entryName, names);
  if (check_ahead(names, 2, kSizeFromOpen, chunks_equal, nullptr, pair)) return;
  if (!open_ahead(names, 2, pair)) return;
  uint64_t size1 = 0;
  uint64_t size2 = 0;
  if (!platform::get_file_size(pair->files[0], &size1) ||
      !platform::get_file_size(pair->files[1], &size2) || size1 != size2 ||
      !in_size_window(size1)) {
    return;
  }
  const uint32_t units[2] = {request_unit_of_tree(0), request_unit_of_tree(1)};
  start_first_part(pair, size1, units, chunks_equal);
}

bool is_dot_entry(const std::string& name) {
  return name == "." || name == "..";
}

// Whether path2's entry, met in a listing of its folder, is one path1
// lacks that the run selects.
bool selected_only_in_path2(const platform::DirectoryEntry& entry,
                            const std::vector<std::string>& names1,
                            bool takeFiles, bool takeFolders) {
  if (is_dot_entry(entry.name)) return false;
  if (entry.isDirectory ? !takeFolders : !takeFiles) return false;
  if (std::binary_search(names1.begin(), names1.end(),
                         platform::entry_name_key(entry.name))) {
    return false;
  }
  // A file whose size cannot be read is reported: it may be in the window.
  return entry.isDirectory ||
         entry.detailError.code != platform::ErrorCode::kNone ||
         in_size_window(entry.size);
}

// A path2 folder that is not there has nothing of its own: path1's files
// below it say that they are missing.
bool folder_absent(platform::ErrorCode code) {
  return code == platform::ErrorCode::kFileNotFound ||
         code == platform::ErrorCode::kPathNotFound;
}

}  // namespace

void report_only_in_path2(const std::string& directory,
                          const std::string& pattern,
                          std::vector<std::string>* names1) {
  for (std::string& name : *names1) name = platform::entry_name_key(name);
  std::sort(names1->begin(), names1->end());
  const std::string directory2 =
      g_trees.root2 + directory.substr(g_trees.root1Length);
  const bool window = g_settings.minSize != 0 || g_settings.maxSize != 0;
  // Folders are walked whatever the pattern, files only where it matches:
  // one listing serves both when the pattern takes every name.
  const bool everyName = pattern == "*.*" || pattern == "*";
  std::string name2;
  auto search = [&](const std::string& searchPattern, bool takeFiles,
                    bool takeFolders) {
    return for_each_entry(
        directory2 + searchPattern,
        takeFiles && window ? platform::EntryDetail::kKindAndSize
                            : platform::EntryDetail::kKindOnly,
        [&](const platform::DirectoryEntry& entry) {
          if (!selected_only_in_path2(entry, *names1, takeFiles, takeFolders)) {
            return;
          }
          name2.assign(directory2).append(entry.name);
          if (entry.isDirectory) name2 += platform::separator();
          ++g_counters.onlyInPath2;
          print_only_in_path2(name2);
          FileRecord record;
          record.verdict = kVerdictOnlyInPath2;
          record.name = &name2;
          record.tree = 2;
          record.folder = entry.isDirectory;
          record_file(record);
        },
        [&](const platform::DirectoryEntry& entry) {
          return selected_only_in_path2(entry, *names1, takeFiles, takeFolders);
        });
  };
  const ListingEnd end = search(pattern, true, everyName && g_settings.recurse);
  if (end.unreadable) {
    if (folder_absent(end.error.code)) return;
    record_open_error(end.error);
    print_unreadable_path2_directory(directory2);
    record_failure(kVerdictUnreadable, directory2, 2, true, end.error);
    ++g_counters.path2Unreadable;
    return;
  }
  if (!everyName && g_settings.recurse && g_stopRequest == StopRequest::kNone) {
    search("*.*", false, true);
  }
}

bool compare_directory(const std::string& base, const std::string& sub,
                       const std::string& pattern) {
  const std::string directory = base + sub;
  std::string names[2];
  std::string aheadNames[2];
  Path2Owners owners;
  const size_t ahead = entries_ahead(2);
  // Sizes come from the opened files, so the search needs kinds only.
  const ListingEnd end = for_each_entry_ahead(
      directory + pattern, platform::EntryDetail::kKindOnly, ahead,
      [&](const platform::DirectoryEntry& entry, size_t slot) {
        if (ahead == 0 || entry.isDirectory) return;
        if (writing_list() && is_own_list_file(directory, entry.name)) return;
        start_pair(directory, entry.name.c_str(), aheadNames, ahead_slot(slot));
      },
      [&](const platform::DirectoryEntry& entry, size_t slot) {
        if (entry.isDirectory) return;
        if (writing_list() && is_own_list_file(directory, entry.name)) return;
        apply_stop_rule(compare_one_file(directory, entry.name.c_str(), names,
                                         ahead_slot(slot), &owners));
      },
      [&](size_t slot) { close_ahead(ahead_slot(slot)); },
      // Sizes are known only once opened: any file may be in the window.
      [](const platform::DirectoryEntry& entry) { return !entry.isDirectory; });
  if (end.unreadable) report_unreadable_directory(directory, end);
  return end.unreadable;
}

int compare_file_data(const char* name1, const char* name2,
                      platform::FileHandle* file1, platform::FileHandle* file2,
                      uint64_t size, ReadJob* firstPart, ChunkResult* ending) {
  ChunkFile files[2] = {{file1, g_buffers.buffer1, request_unit_of_tree(0), 0},
                        {file2, g_buffers.buffer2, request_unit_of_tree(1), 0}};
  ListedDigest digest{nullptr, nullptr};
  if (writing_list()) digest = start_listed_digest();
  const ChunkSink sink = listed_digest_sink(&digest);
  const ChunkResult result =
      read_chunks(files, 2, size, chunks_equal, firstPart,
                  writing_list() ? &sink : nullptr);
  if (ending != nullptr) *ending = result;
  if (result.end != ChunkEnd::kComplete) drop_listed_digest(&digest);
  switch (result.end) {
    case ChunkEnd::kComplete:
      if (writing_list()) list_file(name1, &digest);
      return 0;
    case ChunkEnd::kReadFailed:
      print_read_failure(result.failedFile == 0 ? name1 : name2, result.error,
                         result.offset);
      list_unhashed(name1, result.failedFile == 0 ? "read failure"
                                                  : "read failure in path2");
      break;
    case ChunkEnd::kStopped:
      print_difference(name1, result.stopDetail);
      ++g_counters.filesDiffer;
      list_unhashed(name1, "differs from path2");
      break;
  }
  ++g_counters.failedFiles;
  return 1;
}
