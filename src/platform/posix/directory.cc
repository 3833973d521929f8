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

// One directory as read from the system. One read to its end within the
// replay limits keeps its entries, so that a later search of the same
// directory (the pass over a directory the walk is listing) replays them
// instead of reading the directory a second time. A larger one streams.
struct Listing {
  std::string path;  // the directory text, through its last "/"; "" is "."
  // The directory's descriptor; -1 once closed to save descriptors (read
  // whole only), or while it is given up (see `device`).
  int fd;
  // The system's records not yet taken: from `next` to `end` in `records`,
  // which is let go once the listing is complete.
  std::unique_ptr<char[]> records;
  size_t next;
  size_t end;
  // Taken when the descriptor is closed early, and checked when it is
  // opened again by path, so that the walk never goes on in another place.
  dev_t device;
  ino_t inode;
  std::vector<char> names;  // each name followed by its terminator
  std::vector<uint32_t> nameOffsets;
  std::vector<unsigned char> types;
  bool complete;          // every entry is stored (or a failure ended the list)
  SystemError errorCode;  // non-zero: reading failed after the stored entries
  int users;
};

// Listings still in use, outermost first: at most one per level of the walk
// and one for the pass. Each thread has its own: a walk on another thread
// (the counting walk) neither replays nor disturbs the checking walk's.
thread_local std::vector<Listing*> g_liveListings;

// Directory descriptors kept open at once. Past this, the outermost listings
// that were read whole give theirs up and open again by path when needed,
// so the depth of a tree is not bounded by the descriptor limit.
constexpr size_t kOpenListingDescriptors = 16;

const char* open_text(const std::string& path) {
  return path.empty() ? "." : path.c_str();
}

// The next entry from the system; at the end or on a failure the listing
// is marked complete, with the failure's code.
// Without the C library's directory stream: it would ask for the
// descriptor's details and flags again for every directory.
struct SystemEntry {
  const char* name;
  unsigned char type;
};

constexpr size_t kRecordsSize = 32 * 1024;

bool read_system_entry(Listing* listing, SystemEntry* entry) {
  if (listing->next >= listing->end) {
    if (listing->records == nullptr) {
      listing->records.reset(new char[kRecordsSize]);
    }
    const ssize_t got =
        getdents64(listing->fd, listing->records.get(), kRecordsSize);
    if (got <= 0) {
      if (got < 0) listing->errorCode = errno_failure(errno, nullptr);
      listing->complete = true;
      listing->records.reset();
      listing->next = listing->end = 0;
      return false;
    }
    listing->next = 0;
    listing->end = static_cast<size_t>(got);
  }
  const auto* record = reinterpret_cast<const struct dirent64*>(
      listing->records.get() + listing->next);
  listing->next += record->d_reclen;
  entry->name = record->d_name;
  entry->type = record->d_type;
  return true;
}

// Reads entries until the end or a failure, or until the stored entries
// pass the replay limits: the rest then streams.
void fill_listing(Listing* listing) {
  for (;;) {
    SystemEntry raw;
    if (!read_system_entry(listing, &raw)) return;
    listing->nameOffsets.push_back(
        static_cast<uint32_t>(listing->names.size()));
    const size_t length = strlen(raw.name);
    listing->names.insert(listing->names.end(), raw.name,
                          raw.name + length + 1);
    listing->types.push_back(raw.type);
    if (listing->types.size() > kListingReplayEntries ||
        listing->names.size() - listing->types.size() >
            kListingReplayNameBytes) {
      return;
    }
  }
}

void close_descriptor(Listing* listing) {
  if (listing->fd >= 0) close(listing->fd);
  listing->fd = -1;
}

// Keeps the listings' descriptors within their budget before another opens.
void make_descriptor_room() {
  size_t open = 0;
  for (const Listing* listing : g_liveListings) {
    if (listing->fd >= 0) ++open;
  }
  for (Listing* listing : g_liveListings) {
    if (open < kOpenListingDescriptors) return;
    // A stream still being read keeps its place in the directory.
    if (listing->fd < 0 || !listing->complete) continue;
    struct stat info;
    if (fstat(listing->fd, &info) != 0) continue;
    listing->device = info.st_dev;
    listing->inode = info.st_ino;
    close_descriptor(listing);
    --open;
  }
}

// The listing's directory descriptor, opened again by path when it was
// given up; false (with the code) when the path no longer leads to the
// same directory.
bool listing_descriptor(Listing* listing, int* fd, SystemError* errorCode) {
  if (listing->fd < 0) {
    make_descriptor_room();
    const int opened =
        open(open_text(listing->path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) {
      *errorCode = errno_failure(errno, listing->path.c_str());
      return false;
    }
    struct stat info;
    if (fstat(opened, &info) != 0 || info.st_dev != listing->device ||
        info.st_ino != listing->inode) {
      // Moved or replaced since it was listed: not the directory walked.
      close(opened);
      *errorCode = found_failure(ENOTDIR, nullptr);
      return false;
    }
    listing->fd = opened;
  }
  *fd = listing->fd;
  return true;
}

}  // namespace

FolderLookup listed_folder(const char* name, int* fd, const char** leaf,
                           SystemError* code) {
  const char* slash = strrchr(name, '/');
  const size_t folderLength =
      slash == nullptr ? 0 : static_cast<size_t>(slash - name) + 1;
  *leaf = name + folderLength;
  if (**leaf == '\0') return FolderLookup::kNotListed;
  for (auto it = g_liveListings.rbegin(); it != g_liveListings.rend(); ++it) {
    Listing* listing = *it;
    if (listing->path.size() != folderLength ||
        listing->path.compare(0, folderLength, name, folderLength) != 0) {
      continue;
    }
    return listing_descriptor(listing, fd, code) ? FolderLookup::kOpen
                                                 : FolderLookup::kGone;
  }
  return FolderLookup::kNotListed;
}

namespace {

Listing* replayable_listing(const std::string& path) {
  for (auto it = g_liveListings.rbegin(); it != g_liveListings.rend(); ++it) {
    if ((*it)->complete && (*it)->path == path) return *it;
  }
  return nullptr;
}

// The innermost open listing that `path` is a subdirectory of (one name
// and a "/" longer), with that name.
Listing* parent_listing(const std::string& path, std::string* name) {
  for (auto it = g_liveListings.rbegin(); it != g_liveListings.rend(); ++it) {
    const std::string& parent = (*it)->path;
    if (path.size() < parent.size() + 2 || path.back() != '/' ||
        path.compare(0, parent.size(), parent) != 0) {
      continue;
    }
    name->assign(path, parent.size(), path.size() - parent.size() - 1);
    if (name->find('/') == std::string::npos && *name != "." && *name != "..") {
      return *it;
    }
  }
  return nullptr;
}

// Opens the directory of a new listing. A subdirectory of an open listing is
// opened relative to it without following a link, so an entry that became
// a link after its parent was listed is refused, never entered; the same
// directory as a listing still streaming is opened through that one.
int open_listing_directory(const std::string& path, SystemError* errorCode) {
  std::string name;
  for (auto it = g_liveListings.rbegin(); it != g_liveListings.rend(); ++it) {
    if ((*it)->path == path && (*it)->fd >= 0) {
      const int fd = openat((*it)->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) *errorCode = errno_failure(errno, path.c_str());
      return fd;
    }
  }
  if (Listing* parent = parent_listing(path, &name)) {
    int parentFd = -1;
    if (!listing_descriptor(parent, &parentFd, errorCode)) return -1;
    const int fd = openat(parentFd, name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      *errorCode = errno_failure(error, path.c_str());
      // A link where a directory was listed is refused like a denied open;
      // what the system said of it stays beside.
      struct stat info;
      if ((error == ELOOP || error == ENOTDIR) &&
          fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(info.st_mode)) {
        errorCode->code = ErrorCode::kAccessDenied;
      }
    }
    return fd;
  }
  const int fd = open(open_text(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) *errorCode = errno_failure(errno, path.c_str());
  return fd;
}

Listing* open_listing(const std::string& path, SystemError* errorCode) {
  if (Listing* replay = replayable_listing(path)) {
    ++replay->users;
    return replay;
  }
  make_descriptor_room();
  const int fd = open_listing_directory(path, errorCode);
  if (fd < 0) return nullptr;
  auto* listing = new Listing{
      path, fd, {}, 0, 0, 0, 0, {}, {}, {}, false, SystemError{}, 1};
  // Room for a typical directory at once, instead of growing step by step.
  listing->names.reserve(4096);
  listing->nameOffsets.reserve(128);
  listing->types.reserve(128);
  fill_listing(listing);
  g_liveListings.push_back(listing);
  return listing;
}

void release_listing(Listing* listing) {
  if (--listing->users > 0) return;
  for (auto it = g_liveListings.begin(); it != g_liveListings.end(); ++it) {
    if (*it == listing) {
      g_liveListings.erase(it);
      break;
    }
  }
  close_descriptor(listing);
  delete listing;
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

// Decides the kind of one entry, following symbolic links once. Special
// files and dangling links are not listed; a file whose details cannot be
// read is still listed, with the reason. False when the directory itself
// cannot be reached any more (`*detailError` has the code).
bool classify_entry(Listing* listing, const char* name, unsigned char type,
                    EntryDetail detail, EntryKind* kind, uint64_t* size,
                    SystemError* detailError) {
  *size = 0;
  *detailError = SystemError{};
  *kind = EntryKind::kFile;
  if (type == DT_DIR) {
    *kind = EntryKind::kDirectory;
    return true;
  }
  if (type == DT_REG && detail == EntryDetail::kKindOnly) return true;
  if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN) {
    *kind = EntryKind::kSkip;
    return true;
  }
  int directoryFd = -1;
  if (!listing_descriptor(listing, &directoryFd, detailError)) return false;
  struct stat info;
  if (fstatat(directoryFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    // Listed but not reachable (gone since, or refused by the system):
    // reported as a file that could not be checked, never passed over.
    *detailError = errno_failure(
        errno, errno == ENOENT ? (listing->path + name).c_str() : nullptr);
    return true;
  }
  // Listed as a file, it is one of the tree's files: if something else
  // took its place since, it is reported as a file that could not be
  // checked, not passed over as if it had never been there.
  const bool listedAsFile = type == DT_REG;
  const bool isLink = S_ISLNK(info.st_mode);
  if (isLink && fstatat(directoryFd, name, &info, 0) != 0) {
    if (listedAsFile) {
      *detailError = errno == ENOENT
                         ? errno_failure(ENOENT, (listing->path + name).c_str())
                         : found_failure(EACCES, nullptr);
    } else if (errno == ENOENT || errno == ELOOP) {
      *kind = EntryKind::kSkip;  // a dangling link names nothing to check
    } else {
      *detailError = errno_failure(errno, nullptr);
    }
    return true;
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
    SystemError detailError;
    if (!classify_entry(search->listing, name, type, search->detail, &kind,
                        &size, &detailError)) {
      set_last_error(detailError);
      return FindResult::kError;
    }
    if (kind == EntryKind::kSkip) continue;
    entry->name.assign(name);
    entry->isDirectory =
        kind == EntryKind::kDirectory || kind == EntryKind::kLinkToDirectory;
    entry->isLink = kind == EntryKind::kLinkToDirectory;
    entry->size = size;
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

void close_search(DirectorySearch* search) {
  if (search == nullptr) return;
  release_listing(search->listing);
  delete search;
}

}  // namespace platform
