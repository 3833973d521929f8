// Listing a directory through getdents64 on its descriptor, opened relative
// to its parent without following links, with each listing kept for its
// replay.
#include "quorv/platform/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/wildcard.h"
#include "platform/posix/errno_code.h"
#include "platform/posix/listing.h"

namespace platform {

namespace {

bool matches_everything(const std::string& pattern) {
  return pattern == "*.*" || pattern == "*";
}

}  // namespace

struct DirectorySearch {
  Listing* listing;
  size_t next;  // index of the next stored entry
  std::string pattern;
  bool matchAll;
  EntryDetail detail;
};

namespace {

enum class EntryKind { kSkip, kFile, kDirectory, kLinkToDirectory };

// The details of an entry that may be a file, read through its folder's
// descriptor, following a symbolic link once. A file whose details cannot
// be read is still listed, with the reason.
// `folder` (`folderLength` bytes) and `name` make the path a missing file
// is named by: put together only then, so that a reader thread allocates
// nothing for a file that is there.
void read_details(int directoryFd, const char* folder, size_t folderLength,
                  const char* name, unsigned char type, EntryKind* kind,
                  uint64_t* size, SystemError* detailError) {
  const auto path = [&] { return std::string(folder, folderLength) + name; };
  struct stat info;
  if (fstatat(directoryFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    // Listed but not reachable (gone since, or refused by the system):
    // reported as a file that could not be checked, never passed over.
    *detailError =
        errno_failure(errno, errno == ENOENT ? path().c_str() : nullptr);
    return;
  }
  // Listed as a file, it is one of the tree's files: if something else
  // took its place since, it is reported as a file that could not be
  // checked, not passed over as if it had never been there.
  const bool listedAsFile = type == DT_REG;
  const bool isLink = S_ISLNK(info.st_mode);
  if (isLink && fstatat(directoryFd, name, &info, 0) != 0) {
    if (listedAsFile) {
      *detailError = errno == ENOENT ? errno_failure(ENOENT, path().c_str())
                                     : found_failure(EACCES, nullptr);
    } else if (errno == ENOENT || errno == ELOOP) {
      *kind = EntryKind::kSkip;  // a dangling link names nothing to check
    } else {
      *detailError = errno_failure(errno, nullptr);
    }
    return;
  }
  if (S_ISREG(info.st_mode)) {
    *size = static_cast<uint64_t>(info.st_size);
  } else if (listedAsFile) {
    *detailError = found_failure(EACCES, nullptr);
  } else if (S_ISDIR(info.st_mode)) {
    *kind = isLink ? EntryKind::kLinkToDirectory : EntryKind::kDirectory;
  } else {
    *kind = EntryKind::kSkip;
  }
}

// Decides the kind of one entry. Special files and dangling links are not
// listed. A file listed as one is left without its size where the search
// asked for it later (`*sizeLater`). False when the directory itself cannot
// be reached any more (`*detailError` has the code).
bool classify_entry(Listing* listing, const char* name, unsigned char type,
                    EntryDetail detail, EntryKind* kind, uint64_t* size,
                    bool* sizeLater, SystemError* detailError) {
  *size = 0;
  *sizeLater = false;
  *detailError = SystemError{};
  *kind = EntryKind::kFile;
  if (type == DT_DIR) {
    *kind = EntryKind::kDirectory;
    return true;
  }
  if (type == DT_REG && detail != EntryDetail::kKindAndSize) {
    *sizeLater = detail == EntryDetail::kKindAndSizeLater;
    return true;
  }
  if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN) {
    *kind = EntryKind::kSkip;
    return true;
  }
  int directoryFd = -1;
  if (!listing_descriptor(listing, &directoryFd, detailError)) return false;
  read_details(directoryFd, listing->path.data(), listing->path.size(), name,
               type, kind, size, detailError);
  return true;
}

// The next raw entry: from the stored list, then from the directory itself
// when the list stopped at a limit. False at the end or on a failure.
bool next_raw_entry(DirectorySearch* search, const char** name,
                    unsigned char* type, FindResult* ending) {
  Listing* listing = search->listing;
  if (search->next < listing->types.size()) {
    *name = listing->names.data() + listing->nameOffsets[search->next];
    *type = listing->types[search->next];
    ++search->next;
    return true;
  }
  if (!listing->complete) {
    SystemEntry raw;
    if (read_system_entry(listing, &raw)) {
      *name = raw.name;
      *type = raw.type;
      return true;
    }
  }
  if (listing->errorCode.code != ErrorCode::kNone) {
    set_last_error(listing->errorCode);
    *ending = FindResult::kError;
  } else {
    *ending = FindResult::kEnd;
  }
  return false;
}

FindResult next_matching_entry(DirectorySearch* search, DirectoryEntry* entry) {
  const char* name = nullptr;
  unsigned char type = DT_UNKNOWN;
  FindResult ending = FindResult::kEnd;
  while (next_raw_entry(search, &name, &type, &ending)) {
    if (!search->matchAll && !wildcard_matches(search->pattern, name)) {
      continue;
    }
    EntryKind kind = EntryKind::kSkip;
    uint64_t size = 0;
    bool sizeLater = false;
    SystemError detailError;
    if (!classify_entry(search->listing, name, type, search->detail, &kind,
                        &size, &sizeLater, &detailError)) {
      set_last_error(detailError);
      return FindResult::kError;
    }
    if (kind == EntryKind::kSkip) continue;
    entry->name.assign(name);
    entry->isDirectory =
        kind == EntryKind::kDirectory || kind == EntryKind::kLinkToDirectory;
    entry->isLink = kind == EntryKind::kLinkToDirectory;
    entry->size = size;
    entry->sizeLater = sizeLater;
    entry->detailError = detailError;
    return FindResult::kEntry;
  }
  return ending;
}

}  // namespace

FindResult find_first_entry(const char* searchText, EntryDetail detail,
                            DirectorySearch** search, DirectoryEntry* entry) {
  *search = nullptr;
  const std::string text(searchText);
  const size_t slash = text.rfind('/');
  const size_t patternStart = slash == std::string::npos ? 0 : slash + 1;
  SystemError errorCode;
  Listing* listing = open_listing(text.substr(0, patternStart), &errorCode);
  if (listing == nullptr) {
    set_last_error(errorCode);
    return FindResult::kError;
  }
  auto* opened =
      new DirectorySearch{listing, 0, text.substr(patternStart), false, detail};
  opened->matchAll = matches_everything(opened->pattern);
  const FindResult result = next_matching_entry(opened, entry);
  if (result != FindResult::kEntry) {
    close_search(opened);
    return result;
  }
  *search = opened;
  return result;
}

FindResult find_next_entry(DirectorySearch* search, DirectoryEntry* entry) {
  return next_matching_entry(search, entry);
}

void read_entry_size(const char* name, DirectoryEntry* entry) {
  entry->sizeLater = false;
  FilePlace place;
  if (!place_file(name, &place)) {
    entry->size = 0;
    entry->detailError = last_error();
    return;
  }
  read_placed_entry_size(name, place, &entry->size, &entry->detailError);
}

void read_placed_entry_size(const char* name, const FilePlace& place,
                            uint64_t* size, SystemError* detailError) {
  *size = 0;
  *detailError = SystemError{};
  EntryKind kind = EntryKind::kFile;
  const char* leaf = name + place.leafOffset;
  read_details(static_cast<int>(place.folder), name, place.leafOffset, leaf,
               DT_REG, &kind, size, detailError);
}

void close_search(DirectorySearch* search) {
  if (search == nullptr) return;
  release_listing(search->listing);
  delete search;
}

}  // namespace platform
