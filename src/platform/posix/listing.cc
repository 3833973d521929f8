// The directories this thread lists: each read whole within the replay
// limits (or streamed past them) through getdents64 on its descriptor,
// opened relative to its parent without following links, with few
// descriptors held however deep the walk goes.
#include "platform/posix/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/errno_code.h"
#include "platform/posix/listing_ahead.h"
#include "quorv/platform/directory.h"

namespace platform {

namespace {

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

constexpr size_t kRecordsSize = 32 * 1024;

}  // namespace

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

namespace {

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
    if (give_up_descriptor(listing)) --open;
  }
}

}  // namespace

bool directory_identity(int fd, dev_t* device, ino_t* inode) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  *device = info.st_dev;
  *inode = info.st_ino;
  return true;
}

int take_descriptor(Listing* listing) {
  if (!directory_identity(listing->fd, &listing->device, &listing->inode)) {
    return -1;
  }
  const int fd = listing->fd;
  listing->fd = -1;
  return fd;
}

bool give_up_descriptor(Listing* listing) {
  const int fd = take_descriptor(listing);
  if (fd < 0) return false;
  close(fd);
  return true;
}

int open_directory_again(const std::string& path, dev_t device, ino_t inode,
                         SystemError* errorCode) {
  const int opened = open(open_text(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened < 0) {
    *errorCode = errno_failure(errno, path.c_str());
    return -1;
  }
  dev_t openedDevice = 0;
  ino_t openedInode = 0;
  if (!directory_identity(opened, &openedDevice, &openedInode) ||
      openedDevice != device || openedInode != inode) {
    // Moved or replaced since it was listed: not the directory walked.
    close(opened);
    *errorCode = found_failure(ENOTDIR, nullptr);
    return -1;
  }
  return opened;
}

// The listing's directory descriptor, opened again by path when it was
// given up; false (with the code) when the path no longer leads to the
// same directory.
bool listing_descriptor(Listing* listing, int* fd, SystemError* errorCode) {
  if (listing->fd < 0) {
    make_descriptor_room();
    const int opened = open_directory_again(listing->path, listing->device,
                                            listing->inode, errorCode);
    if (opened < 0) return false;
    listing->fd = opened;
  }
  *fd = listing->fd;
  return true;
}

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
    return open_subdirectory(parentFd, name, path, errorCode);
  }
  const int fd = open(open_text(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) *errorCode = errno_failure(errno, path.c_str());
  return fd;
}

}  // namespace

int open_subdirectory(int parentFd, const std::string& name,
                      const std::string& path, SystemError* errorCode) {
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

Listing* read_listing(const std::string& path, int fd) {
  auto* listing = new Listing{
      path, fd, {}, 0, 0, 0, 0, {}, {}, {}, false, SystemError{}, 1};
  // Room for a typical directory at once, instead of growing step by step.
  listing->names.reserve(4096);
  listing->nameOffsets.reserve(128);
  listing->types.reserve(128);
  fill_listing(listing);
  return listing;
}

Listing* open_listing(const std::string& path, SystemError* errorCode) {
  if (Listing* replay = replayable_listing(path)) {
    ++replay->users;
    return replay;
  }
  make_descriptor_room();
  Listing* listing = nullptr;
  switch (take_listed_ahead(path, &listing, errorCode)) {
    case AheadTake::kListed:
      break;
    case AheadTake::kFailed:
      return nullptr;
    case AheadTake::kNotAhead: {
      const int fd = open_listing_directory(path, errorCode);
      if (fd < 0) return nullptr;
      listing = read_listing(path, fd);
      break;
    }
  }
  list_subdirectories_ahead(listing);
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

}  // namespace platform
