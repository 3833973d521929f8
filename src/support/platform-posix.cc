// POSIX implementation of the platform interface. Only POSIX and Linux
// system headers belong here; nothing Windows-specific.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "quorv/platform.h"
#include "support/mount_table.h"
#include "support/path_text.h"
#include "support/time_step.h"
#include "support/wildcard.h"

namespace platform {

namespace {

uint32_t g_lastError = 0;

bool parent_directory_exists(const char* path) {
  size_t end = strlen(path);
  while (end > 1 && path[end - 1] == '/') --end;
  while (end > 0 && path[end - 1] != '/') --end;
  // `end` is now just past the parent's last separator, or 0 for none.
  while (end > 1 && path[end - 1] == '/') --end;
  const std::string parent =
      end == 0 ? std::string(".") : std::string(path, end);
  struct stat info;
  return stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// errno in the numbering of the Windows system error codes that the
// error-name table uses. `path` tells "file" from "path" not found.
uint32_t error_code_for(int error, const char* path) {
  switch (error) {
    case 0:
      return 0;
    case ENOENT:
      return (path != nullptr && parent_directory_exists(path)) ? 2 : 3;
    case ENOTDIR:
      return 3;
    case EACCES:
    case EPERM:
    case EISDIR:
      return 5;
    case EMFILE:
    case ENFILE:
      return 4;
    case ENOMEM:
      return 8;
    case EBADF:
      return 6;
    case EIO:
      return 23;
    case EROFS:
      return 19;
    case ENXIO:
    case ENODEV:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
      return 21;
    case EBUSY:
    case ETXTBSY:
      return 32;
    case ENAMETOOLONG:
      return 206;
    case EINVAL:
    default:
      return 87;
  }
}

bool matches_everything(const std::string& pattern) {
  return pattern == "*.*" || pattern == "*";
}

}  // namespace

// ---- Directory enumeration -------------------------------------------------

namespace {

// One directory as read from the system. One read to its end within the
// replay limits keeps its entries, so that a later search of the same
// directory (the pass over a directory the walk is listing) replays them
// instead of reading the directory a second time. A larger one streams.
struct Listing {
  std::string path;  // the directory text, through its last "/"; "" is "."
  DIR* stream;       // null once closed to save descriptors (read whole only)
  int fd;            // the directory's descriptor; -1 while closed
  // Taken when the descriptor is closed early, and checked when it is
  // opened again by path, so that the walk never goes on in another place.
  dev_t device;
  ino_t inode;
  std::vector<char> names;  // each name followed by its terminator
  std::vector<uint32_t> nameOffsets;
  std::vector<unsigned char> types;
  bool complete;       // every entry is stored (or a failure ended the list)
  uint32_t errorCode;  // non-zero: reading failed after the stored entries
  int users;
};

// Listings still in use, outermost first: at most one per level of the walk
// and one for the pass.
std::vector<Listing*> g_liveListings;

// Directory descriptors kept open at once. Past this, the outermost listings
// that were read whole give theirs up and open again by path when needed,
// so the depth of a tree is not bounded by the descriptor limit.
constexpr size_t kOpenListingDescriptors = 16;

const char* open_text(const std::string& path) {
  return path.empty() ? "." : path.c_str();
}

// The next entry from the system; at the end or on a failure the listing
// is marked complete, with the failure's code.
const dirent* read_system_entry(Listing* listing) {
  errno = 0;
  const dirent* raw = readdir(listing->stream);
  if (raw == nullptr) {
    if (errno != 0) listing->errorCode = error_code_for(errno, nullptr);
    listing->complete = true;
  }
  return raw;
}

// Reads entries until the end or a failure, or until the stored entries
// pass the replay limits: the rest then streams.
void fill_listing(Listing* listing) {
  for (;;) {
    const dirent* raw = read_system_entry(listing);
    if (raw == nullptr) return;
    listing->nameOffsets.push_back(
        static_cast<uint32_t>(listing->names.size()));
    const size_t length = strlen(raw->d_name);
    listing->names.insert(listing->names.end(), raw->d_name,
                          raw->d_name + length + 1);
    listing->types.push_back(raw->d_type);
    if (listing->types.size() > kListingReplayEntries ||
        listing->names.size() - listing->types.size() >
            kListingReplayNameBytes) {
      return;
    }
  }
}

void close_descriptor(Listing* listing) {
  if (listing->stream != nullptr) {
    closedir(listing->stream);
  } else if (listing->fd >= 0) {
    close(listing->fd);
  }
  listing->stream = nullptr;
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
bool listing_descriptor(Listing* listing, int* fd, uint32_t* errorCode) {
  if (listing->fd < 0) {
    make_descriptor_room();
    const int opened =
        open(open_text(listing->path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) {
      *errorCode = error_code_for(errno, listing->path.c_str());
      return false;
    }
    struct stat info;
    if (fstat(opened, &info) != 0 || info.st_dev != listing->device ||
        info.st_ino != listing->inode) {
      // Moved or replaced since it was listed: not the directory walked.
      close(opened);
      *errorCode = error_code_for(ENOTDIR, nullptr);
      return false;
    }
    listing->fd = opened;
  }
  *fd = listing->fd;
  return true;
}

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
int open_listing_directory(const std::string& path, uint32_t* errorCode) {
  std::string name;
  for (auto it = g_liveListings.rbegin(); it != g_liveListings.rend(); ++it) {
    if ((*it)->path == path && (*it)->fd >= 0) {
      const int fd = openat((*it)->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) *errorCode = error_code_for(errno, path.c_str());
      return fd;
    }
  }
  if (Listing* parent = parent_listing(path, &name)) {
    int parentFd = -1;
    if (!listing_descriptor(parent, &parentFd, errorCode)) return -1;
    const int fd = openat(parentFd, name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      int error = errno;
      // A link where a directory was listed is refused like a denied open.
      struct stat info;
      if ((error == ELOOP || error == ENOTDIR) &&
          fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(info.st_mode)) {
        error = EACCES;
      }
      *errorCode = error_code_for(error, path.c_str());
    }
    return fd;
  }
  const int fd = open(open_text(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) *errorCode = error_code_for(errno, path.c_str());
  return fd;
}

Listing* open_listing(const std::string& path, uint32_t* errorCode) {
  if (Listing* replay = replayable_listing(path)) {
    ++replay->users;
    return replay;
  }
  make_descriptor_room();
  const int fd = open_listing_directory(path, errorCode);
  if (fd < 0) return nullptr;
  DIR* stream = fdopendir(fd);
  if (stream == nullptr) {
    *errorCode = error_code_for(errno, path.c_str());
    close(fd);
    return nullptr;
  }
  auto* listing = new Listing{path, stream, fd, 0, 0, {}, {}, {}, false, 0, 1};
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
                    uint32_t* detailError) {
  *size = 0;
  *detailError = 0;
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
    *detailError = error_code_for(
        errno, errno == ENOENT ? (listing->path + name).c_str() : nullptr);
    return true;
  }
  const bool isLink = S_ISLNK(info.st_mode);
  if (isLink && fstatat(directoryFd, name, &info, 0) != 0) {
    if (errno == ENOENT || errno == ELOOP) {
      *kind = EntryKind::kSkip;  // a dangling link names nothing to check
    } else {
      *detailError = error_code_for(errno, nullptr);
    }
    return true;
  }
  if (S_ISDIR(info.st_mode)) {
    *kind = isLink ? EntryKind::kLinkToDirectory : EntryKind::kDirectory;
  } else if (!S_ISREG(info.st_mode)) {
    *kind = EntryKind::kSkip;
  } else {
    *size = static_cast<uint64_t>(info.st_size);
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
    if (const dirent* raw = read_system_entry(listing)) {
      *name = raw->d_name;
      *type = raw->d_type;
      return true;
    }
  }
  if (listing->errorCode != 0) {
    g_lastError = listing->errorCode;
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
    uint32_t detailError = 0;
    if (!classify_entry(search->listing, name, type, search->detail, &kind,
                        &size, &detailError)) {
      g_lastError = detailError;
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
  uint32_t errorCode = 0;
  Listing* listing = open_listing(text.substr(0, patternStart), &errorCode);
  if (listing == nullptr) {
    g_lastError = errorCode;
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

// ---- Storage devices -------------------------------------------------------

namespace {

// Where the C library's headers predate them.
#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif
#ifndef STATX_DIOALIGN
#define STATX_DIOALIGN 0x00002000U
#endif

// The kernel's statx record, declared here so that the mount id and the
// direct-I/O alignment are there whatever the C library's headers hold.
struct KernelStatx {
  uint32_t mask;
  uint32_t blockSize;
  uint64_t attributes;
  uint32_t links;
  uint32_t uid;
  uint32_t gid;
  uint16_t mode;
  uint16_t spare0;
  uint64_t inode;
  uint64_t size;
  uint64_t blocks;
  uint64_t attributesMask;
  struct Timestamp {
    int64_t seconds;
    uint32_t nanoseconds;
    int32_t reserved;
  } accessed, born, changed, modified;
  uint32_t rdevMajor;
  uint32_t rdevMinor;
  uint32_t devMajor;
  uint32_t devMinor;
  uint64_t mountId;
  uint32_t dioMemoryAlign;
  uint32_t dioOffsetAlign;
  uint64_t spare[12];
};
static_assert(sizeof(KernelStatx) == 256, "the kernel's statx layout");

bool query_statx(int directoryFd, const char* path, int flags,
                 unsigned int mask, KernelStatx* info) {
  memset(info, 0, sizeof(*info));
  return syscall(SYS_statx, directoryFd, path, flags, mask, info) == 0;
}

uint32_t read_block_size_file(const std::string& path) {
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) return 0;
  unsigned long value = 0;
  if (fscanf(file, "%lu", &value) != 1) value = 0;
  fclose(file);
  return value <= 65536 ? static_cast<uint32_t>(value) : 0;
}

// The logical block size of a block device, 0 when it is none.
uint32_t block_device_sector_size(uint32_t major, uint32_t minor) {
  const std::string device =
      "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
  const uint32_t size =
      read_block_size_file(device + "/queue/logical_block_size");
  if (size != 0) return size;
  // A partition has no queue of its own; its disk is the parent entry.
  return read_block_size_file(device + "/../queue/logical_block_size");
}

// The first line of /proc/self/mountinfo that `matches` accepts.
template <typename Match>
bool find_mount(Match matches, MountInfoLine* mount) {
  FILE* file = fopen("/proc/self/mountinfo", "re");
  if (file == nullptr) return false;
  bool found = false;
  char* line = nullptr;
  size_t capacity = 0;
  while (!found && getline(&line, &capacity, file) > 0) {
    found = parse_mountinfo_line(line, mount) && matches(*mount);
  }
  free(line);
  fclose(file);
  return found;
}

// The mount whose device is `device`.
bool find_mount(dev_t device, MountInfoLine* mount) {
  return find_mount(
      [device](const MountInfoLine& line) {
        return line.major == major(device) && line.minor == minor(device);
      },
      mount);
}

// The block device a mount is made from, found in /proc/self/mountinfo by
// the mount's id or, where statx gave none, by the device the mount shows.
// btrfs gives its files an anonymous device with no block device entry.
bool mount_source_device(const KernelStatx& info, uint32_t* major,
                         uint32_t* minor) {
  const bool byId = (info.mask & STATX_MNT_ID) != 0;
  struct stat source;
  // Sources such as "tmpfs" or "server:/share" name no device node.
  const auto blockSource = [&source](const MountInfoLine& line) {
    return line.source[0] == '/' && stat(line.source.c_str(), &source) == 0 &&
           S_ISBLK(source.st_mode);
  };
  MountInfoLine mount;
  const bool found = find_mount(
      [&](const MountInfoLine& line) {
        if (byId) return line.mountId == info.mountId;
        return line.major == info.devMajor && line.minor == info.devMinor &&
               blockSource(line);
      },
      &mount);
  if (!found || (byId && !blockSource(mount))) return false;
  *major = major(source.st_rdev);
  *minor = minor(source.st_rdev);
  return true;
}

// The logical block size of the storage that holds a file or directory; 0
// where it is no block device (tmpfs, overlay, network, FUSE).
uint32_t storage_sector_size(const KernelStatx& info) {
  const uint32_t size = block_device_sector_size(info.devMajor, info.devMinor);
  if (size != 0) return size;
  uint32_t major = 0;
  uint32_t minor = 0;
  if (!mount_source_device(info, &major, &minor)) return 0;
  return block_device_sector_size(major, minor);
}

bool usable_alignment(uint32_t value) {
  return value != 0 && value <= (1u << 20) && (value & (value - 1)) == 0;
}

struct DeviceSector {
  uint32_t devMajor;
  uint32_t devMinor;
  uint64_t mountId;
  uint32_t size;
};

// The files of a tree mostly share a few devices: each is looked up once.
std::vector<DeviceSector> g_deviceSectors;

uint32_t file_device_sector_size(const KernelStatx& info) {
  for (const DeviceSector& known : g_deviceSectors) {
    if (known.devMajor == info.devMajor && known.devMinor == info.devMinor &&
        known.mountId == info.mountId) {
      return known.size;
    }
  }
  const uint32_t size = storage_sector_size(info);
  g_deviceSectors.push_back({info.devMajor, info.devMinor, info.mountId, size});
  return size;
}

}  // namespace

// ---- Files -----------------------------------------------------------------

struct FileHandle {
  int fd;
  bool direct;
  bool nonBlocking;  // as opened; cleared at the first read that needs it
  // Under direct reads: what offsets and lengths, and buffer addresses, must
  // be whole multiples of.
  uint32_t alignment;
  uint32_t memoryAlignment;
  uint64_t position;  // where the next read starts
  // Taken right after the open: the size and time a pass asks for, without
  // a system call each.
  uint64_t size;
  FileTime time;
  // Opened for uncached reads: the file's data waiting in the cache is
  // written out once, before the first read, by whichever thread reads
  // first, while the others wait for it.
  bool writeBackFirst;
  std::once_flag writtenBack;
};

namespace {

// Pages of the file from `from` on leave the cache (written-back ones only:
// dirty data is never dropped), so that a read the system answers through
// its cache all the same has to ask the medium.
void drop_cached_pages(FileHandle* file, uint64_t from) {
  static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  posix_fadvise(file->fd, static_cast<off_t>(from / page * page), 0,
                POSIX_FADV_DONTNEED);
}

// Under uncached reads the file's pages are dropped as well: it may have
// been opened without O_DIRECT, and even with it a direct read may be
// answered from the cache (btrfs does so for compressed data, the kernel
// for the rest of a direct read that came back short).
void write_back_before_reading(FileHandle* file) {
  if (!file->writeBackFirst) return;
  std::call_once(file->writtenBack, [file] {
    fdatasync(file->fd);
    drop_cached_pages(file, 0);
  });
}

// Below this the kernel's default read-ahead already covers the file.
constexpr uint64_t kSequentialAdviceFrom = 256 * 1024;

// The file's own alignment for direct reads: what the kernel states for it
// (STATX_DIOALIGN, Linux 6.1 on), else the logical block size of the
// device it is on, else a page.
void direct_alignment(int fd, uint32_t* alignment, uint32_t* memoryAlignment) {
  *alignment = kTransferAlignment;
  *memoryAlignment = kTransferAlignment;
  KernelStatx info;
  if (!query_statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN | STATX_MNT_ID,
                   &info)) {
    return;
  }
  if ((info.mask & STATX_DIOALIGN) != 0 &&
      usable_alignment(info.dioOffsetAlign)) {
    *alignment = info.dioOffsetAlign;
    *memoryAlignment = usable_alignment(info.dioMemoryAlign)
                           ? info.dioMemoryAlign
                           : info.dioOffsetAlign;
    return;
  }
  const uint32_t sector = file_device_sector_size(info);
  if (usable_alignment(sector)) {
    *alignment = sector;
    *memoryAlignment = sector;
  }
}

// Whole blocks around a position that a direct read cannot start at, and
// the tail of a file shorter than a block: one area for the whole run.
struct StagingArea {
  unsigned char* data = nullptr;
  size_t size = 0;
  uint32_t alignment = 0;
};
StagingArea g_staging;

bool ensure_staging(uint32_t alignment, uint32_t memoryAlignment) {
  const uint32_t addressAlignment = memoryAlignment > kTransferAlignment
                                        ? memoryAlignment
                                        : kTransferAlignment;
  size_t size = 2 * static_cast<size_t>(alignment);
  if (size < 65536) size = 65536;
  if (g_staging.data != nullptr && g_staging.size >= size &&
      g_staging.alignment >= addressAlignment) {
    return true;
  }
  void* area = nullptr;
  if (posix_memalign(&area, addressAlignment, size) != 0) return false;
  // Touched before its first uncached read, which btrfs answers from the
  // cache for pages never touched.
  memset(area, 0, size);
  free(g_staging.data);
  g_staging.data = static_cast<unsigned char*>(area);
  g_staging.size = size;
  g_staging.alignment = addressAlignment;
  return true;
}

// pread, again after a signal, and blocking from the first time a file
// system honours the non-blocking open for a regular file.
ssize_t read_at(FileHandle* file, void* area, size_t length, uint64_t at) {
  for (;;) {
    const ssize_t count = pread(file->fd, area, length, static_cast<off_t>(at));
    if (count >= 0) return count;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && file->nonBlocking &&
        fcntl(file->fd, F_SETFL, file->direct ? O_DIRECT : 0) == 0) {
      file->nonBlocking = false;
      continue;
    }
    return -1;
  }
}

// From here on the file is read through the cache, which must not answer
// with pages it took in before: what is left to read comes from the medium.
void leave_direct_reads(FileHandle* file) {
  if (fcntl(file->fd, F_SETFL, file->nonBlocking ? O_NONBLOCK : 0) == 0) {
    file->direct = false;
    drop_cached_pages(file, file->position);
  }
}

ssize_t read_some(FileHandle* file, unsigned char* area, uint32_t want);

// A direct read that cannot go straight into `area`: the blocks around the
// position are read into the staging area and the asked-for bytes copied.
ssize_t read_staged(FileHandle* file, unsigned char* area, uint32_t want) {
  const uint32_t alignment = file->alignment;
  if (!ensure_staging(alignment, file->memoryAlignment)) {
    errno = ENOMEM;
    return -1;
  }
  const uint64_t at = file->position;
  const uint64_t start = at - at % alignment;
  const uint64_t lead = at - start;
  uint64_t length = (lead + want + alignment - 1) / alignment * alignment;
  if (length > g_staging.size) length = g_staging.size;
  const ssize_t count = read_at(file, g_staging.data, length, start);
  if (count < 0) {
    if (errno != EINVAL) return -1;
    // Refused however aligned: nothing but the cache can read it.
    leave_direct_reads(file);
    return file->direct ? -1 : read_some(file, area, want);
  }
  if (count == 0) return 0;
  const uint64_t got = static_cast<uint64_t>(count);
  if (got <= lead) {
    // A short answer that ended off a block boundary: an uncached read
    // cannot start where the data goes on, so the rest is read cached.
    // Only a read that then returns nothing is the end of the file.
    leave_direct_reads(file);
    return file->direct ? -1 : read_some(file, area, want);
  }
  const uint64_t copied = got - lead < want ? got - lead : want;
  memcpy(area, g_staging.data + lead, static_cast<size_t>(copied));
  file->position += copied;
  return static_cast<ssize_t>(copied);
}

// One read of at most `want` bytes at the file's position: the count, 0 at
// the end, or -1 with errno.
ssize_t read_some(FileHandle* file, unsigned char* area, uint32_t want) {
  if (file->direct) {
    const uint32_t alignment = file->alignment;
    const bool aligned =
        file->position % alignment == 0 &&
        reinterpret_cast<uintptr_t>(area) % file->memoryAlignment == 0;
    if (!aligned || want < alignment) return read_staged(file, area, want);
    const ssize_t count =
        read_at(file, area, want / alignment * alignment, file->position);
    if (count < 0 && errno == EINVAL) return read_staged(file, area, want);
    if (count > 0) file->position += static_cast<uint64_t>(count);
    return count;
  }
  const ssize_t count = read_at(file, area, want, file->position);
  if (count > 0) file->position += static_cast<uint64_t>(count);
  return count;
}

}  // namespace

FileHandle* open_file_for_read(const char* name, bool noBuffering,
                               uint32_t* errorCode) {
  // Non-blocking, so that a FIFO put in a file's place cannot hang the open.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  bool direct = noBuffering;
  int fd = open(name, flags | (direct ? O_DIRECT : 0));
  if (fd < 0 && direct && errno == EINVAL) {
    // The file system refuses uncached reads: read through the cache.
    direct = false;
    fd = open(name, flags);
  }
  if (fd < 0) {
    *errorCode = error_code_for(errno, name);
    return nullptr;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    *errorCode = error_code_for(errno, name);
    close(fd);
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    // A directory or a special file took the file's place.
    close(fd);
    *errorCode = error_code_for(S_ISDIR(info.st_mode) ? EISDIR : EACCES, name);
    return nullptr;
  }
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  uint32_t alignment = 1;
  uint32_t memoryAlignment = 1;
  // Under no buffering, data still waiting in the cache (just written, or
  // allocated late) is written out and the file's pages dropped before the
  // first read, so that the reads come from the medium even when the
  // system refused O_DIRECT (write_back_before_reading): on a reader
  // thread, where files opened ahead are read.
  if (direct) {
    direct_alignment(fd, &alignment, &memoryAlignment);
  } else if (size >= kSequentialAdviceFrom) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  *errorCode = 0;
  const FileTime time{static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                      info.st_mtim.tv_nsec};
  return new FileHandle{fd, direct, true, alignment,   memoryAlignment,
                        0,  size,   time, noBuffering, {}};
}

bool read_file(FileHandle* file, void* area, uint32_t length,
               uint32_t* bytesRead) {
  // Nothing past the size taken at open is asked for: a request rounded up
  // for uncached reads ends at the file's end.
  const uint64_t left =
      file->size > file->position ? file->size - file->position : 0;
  if (length > left) length = static_cast<uint32_t>(left);
  write_back_before_reading(file);
  auto* bytes = static_cast<unsigned char*>(area);
  uint32_t total = 0;
  // A short count is not the end: only a read that returns nothing is.
  while (total < length) {
    const ssize_t count = read_some(file, bytes + total, length - total);
    if (count < 0) {
      g_lastError = error_code_for(errno, nullptr);
      *bytesRead = total;
      return false;
    }
    if (count == 0) break;
    total += static_cast<uint32_t>(count);
  }
  *bytesRead = total;
  return true;
}

bool concurrent_reads_supported() { return true; }

bool read_file_at(FileHandle* file, uint64_t offset, void* area,
                  uint32_t length, uint32_t* bytesRead, uint32_t* errorCode) {
  auto* bytes = static_cast<unsigned char*>(area);
  uint32_t total = 0;
  *errorCode = 0;
  // What the file's device cannot take past its cache is left to
  // read_file, which stages it.
  if (file->direct &&
      (offset % file->alignment != 0 || length % file->alignment != 0 ||
       reinterpret_cast<uintptr_t>(area) % file->memoryAlignment != 0)) {
    *bytesRead = 0;
    return false;
  }
  write_back_before_reading(file);
  while (total < length) {
    const ssize_t count = pread(file->fd, bytes + total, length - total,
                                static_cast<off_t>(offset + total));
    if (count < 0) {
      if (errno == EINTR) continue;
      *bytesRead = total;
      *errorCode = error_code_for(errno, nullptr);
      return false;
    }
    if (count == 0) break;
    total += static_cast<uint32_t>(count);
    // Asking again would start an uncached read off a sector boundary.
    if (file->direct) break;
  }
  *bytesRead = total;
  return true;
}

bool start_detached_thread(void (*run)(void* context), void* context) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // The new thread inherits the mask it is created under.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  struct Start {
    void (*run)(void*);
    void* context;
  };
  auto* start = new Start{run, context};
  pthread_t thread;
  const bool started = pthread_create(
                           &thread, &attributes,
                           [](void* given) -> void* {
                             const Start begin = *static_cast<Start*>(given);
                             delete static_cast<Start*>(given);
                             begin.run(begin.context);
                             return nullptr;
                           },
                           start) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attributes);
  if (!started) delete start;
  return started;
}

void advise_will_read(FileHandle* file, uint64_t offset, uint64_t length) {
  if (file->direct || length == 0) return;
  posix_fadvise(file->fd, static_cast<off_t>(offset),
                static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

bool reads_bypass_cache(FileHandle* file) { return file->direct; }

namespace {

// cachestat(2), Linux 6.5 on; the same number on every architecture.
constexpr long kCachestatCall = 451;
struct CachestatRange {
  uint64_t offset;
  uint64_t length;
};
struct Cachestat {
  uint64_t cached;
  uint64_t dirty;
  uint64_t writeback;
  uint64_t evicted;
  uint64_t recentlyEvicted;
};

// Asks mincore instead, on a mapping of just that stretch.
bool range_resident(int fd, uint64_t offset, uint64_t length) {
  static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t start = offset / page * page;
  const size_t span = static_cast<size_t>(offset + length - start);
  void* map =
      mmap(nullptr, span, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(start));
  if (map == MAP_FAILED) return false;
  const size_t pages = static_cast<size_t>((span + page - 1) / page);
  std::vector<unsigned char> resident(pages);
  bool all = mincore(map, span, resident.data()) == 0;
  for (size_t i = 0; all && i < pages; ++i) all = (resident[i] & 1) != 0;
  munmap(map, span);
  return all;
}

}  // namespace

bool range_in_cache(FileHandle* file, uint64_t offset, uint64_t length) {
  if (file->direct || length == 0) return false;
  static bool noCachestat = false;
  if (!noCachestat) {
    const CachestatRange range{offset, length};
    Cachestat counts{};
    if (syscall(kCachestatCall, file->fd, &range, &counts, 0) == 0) {
      const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
      const uint64_t first = offset / page;
      const uint64_t last = (offset + length + page - 1) / page;
      return counts.cached >= last - first;
    }
    // Only a kernel without it stops the asking; other refusals (a file
    // system that does not keep its pages) say nothing about the range.
    if (errno != ENOSYS) return false;
    noCachestat = true;
  }
  return range_resident(file->fd, offset, length);
}

bool set_file_position(FileHandle* file, int64_t position) {
  if (position < 0) return false;
  if (lseek(file->fd, static_cast<off_t>(position), SEEK_SET) < 0) return false;
  file->position = static_cast<uint64_t>(position);
  return true;
}

bool get_file_size(FileHandle* file, uint64_t* size) {
  *size = file->size;
  return true;
}

bool get_file_time(FileHandle* file, FileTime* time) {
  *time = file->time;
  return true;
}

bool file_times_equal(const FileTime& a, const FileTime& b) {
  return a.ticks == b.ticks;
}

uint32_t file_time_tick_nanoseconds() { return 1; }

namespace {

// The first sector of the device or image a FUSE daemon serves, when its
// source names one: a block device that is the tree's own device, or a
// regular file (an image mounted without a loop device).
uint64_t source_time_step(const std::string& source, dev_t device) {
  struct stat info;
  if (source.empty() || source[0] != '/' || stat(source.c_str(), &info) != 0) {
    return 0;
  }
  const bool ownDevice = S_ISBLK(info.st_mode) && info.st_rdev == device;
  if (!ownDevice && !S_ISREG(info.st_mode)) return 0;
  const int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return 0;
  unsigned char sector[512];
  const ssize_t count = pread(fd, sector, sizeof sector, 0);
  close(fd);
  return count > 0 ? boot_sector_time_step(sector, static_cast<size_t>(count))
                   : 0;
}

// What udev found on a block device, for a device this process may not
// read.
uint64_t udev_time_step(dev_t device) {
  const std::string path = "/run/udev/data/b" + std::to_string(major(device)) +
                           ":" + std::to_string(minor(device));
  FILE* file = fopen(path.c_str(), "re");
  if (file == nullptr) return 0;
  uint64_t step = 0;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length = 0;
  while (step == 0 && (length = getline(&line, &capacity, file)) > 0) {
    std::string text(line, static_cast<size_t>(length));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
      text.pop_back();
    }
    const std::string key = "E:ID_FS_TYPE=";
    if (text.rfind(key, 0) == 0) step = fuse_time_step(text.substr(key.size()));
  }
  free(line);
  fclose(file);
  return step;
}

}  // namespace

uint64_t time_step_nanoseconds(const char*, const char* root) {
  const char* path = (root == nullptr || root[0] == '\0') ? "." : root;
  struct statfs volume;
  struct stat info;
  if (statfs(path, &volume) != 0 || stat(path, &info) != 0) return kStepExact;
  const uint64_t step =
      kernel_time_step(static_cast<uint64_t>(volume.f_type) & 0xFFFFFFFFu);
  if (step != 0) return step;
  // FUSE: the daemon's name, else the medium it serves.
  MountInfoLine mount;
  if (!find_mount(info.st_dev, &mount)) return kStepExact;
  uint64_t fuseStep = fuse_time_step(mount.type);
  if (fuseStep == 0) fuseStep = source_time_step(mount.source, info.st_dev);
  if (fuseStep == 0 && mount.type.rfind("fuseblk", 0) == 0) {
    fuseStep = udev_time_step(info.st_dev);
  }
  return fuseStep != 0 ? fuseStep : kStepExact;
}

void close_file(FileHandle* file) {
  if (file == nullptr) return;
  close(file->fd);
  delete file;
}

uint32_t last_error() { return g_lastError; }

// ---- Disk, clock, sound ----------------------------------------------------

bool query_bytes_per_sector(const char*, const char* root,
                            uint32_t* bytesPerSector) {
  const char* path = (root == nullptr || root[0] == '\0') ? "." : root;
  struct statvfs volume;
  KernelStatx info;
  if (statvfs(path, &volume) != 0 ||
      !query_statx(AT_FDCWD, path, 0, STATX_MNT_ID, &info)) {
    return false;
  }
  const uint32_t size = storage_sector_size(info);
  *bytesPerSector = size != 0 ? size : 512;
  return true;
}

const char* sector_query_label(const char*, const char* root) { return root; }

uint32_t tick_count() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000);
}

void sleep_milliseconds(uint32_t milliseconds) {
  timespec wait{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

// ---- Console ---------------------------------------------------------------

namespace {

// The keyboard is the controlling terminal, whatever standard input is.
// It is ours only while this process is in the terminal's foreground: a run
// stopped with Ctrl-Z, or moved to the background, gives the terminal back
// as it found it and takes it again only when it is brought to the
// foreground, as cat and less do.
struct Terminal {
  bool probed = false;
  bool wanted = false;  // keys were asked for: the handlers are installed
  volatile sig_atomic_t fd = -1;
  volatile sig_atomic_t keyMode = 0;     // our settings are on the terminal
  volatile sig_atomic_t foreground = 0;  // as last seen
  uint32_t lastForegroundCheck = 0;
  termios saved{};
};

Terminal g_terminal;

constexpr int kTerminatingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// While the run is in the background the terminal is looked at again at
// most this often, so that a run brought back with fg (which sends no
// SIGCONT to a job that was not stopped) takes its keys again.
constexpr uint32_t kForegroundCheckMs = 500;

// Every function from here to the handlers is async-signal-safe: the
// handlers call them.
bool in_foreground() {
  return g_terminal.fd >= 0 && tcgetpgrp(g_terminal.fd) == getpgrp();
}

void apply_key_mode() {
  termios keys = g_terminal.saved;
  keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  if (tcsetattr(g_terminal.fd, TCSANOW, &keys) == 0) g_terminal.keyMode = 1;
}

// Puts the settings back. From the background that would change the
// terminal under the job that has it now, so there the claim is only
// dropped.
void restore_terminal() {
  if (g_terminal.keyMode == 0) return;
  if (in_foreground()) tcsetattr(g_terminal.fd, TCSANOW, &g_terminal.saved);
  g_terminal.keyMode = 0;
}

// Takes the keys when in the foreground. Settings given back at a stop are
// read again, so that what changed meanwhile is what the end restores.
void take_terminal() {
  g_terminal.foreground = in_foreground() ? 1 : 0;
  if (g_terminal.foreground == 0) return;
  if (g_terminal.keyMode == 0 &&
      tcgetattr(g_terminal.fd, &g_terminal.saved) != 0) {
    return;
  }
  apply_key_mode();
}

void set_handler(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  // Interrupted writes and reads go on: a stop is no output failure.
  action.sa_flags = SA_RESTART;
  // One handler at a time over the terminal's state.
  sigemptyset(&action.sa_mask);
  for (int other : kTerminatingSignals) sigaddset(&action.sa_mask, other);
  for (int other : kStopSignals) sigaddset(&action.sa_mask, other);
  sigaddset(&action.sa_mask, SIGCONT);
  sigaction(signalNumber, &action, nullptr);
}

void on_terminating_signal(int signalNumber) {
  restore_terminal();
  set_handler(signalNumber, SIG_DFL);
  raise(signalNumber);  // taken when the handler returns and unblocks it
}

void on_stop_signal(int signalNumber) {
  const int savedErrno = errno;
  restore_terminal();
  g_terminal.foreground = 0;
  // Stop with the default action, which needs the signal unblocked here.
  set_handler(signalNumber, SIG_DFL);
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, signalNumber);
  raise(signalNumber);
  sigprocmask(SIG_UNBLOCK, &own, nullptr);
  // Continued: SIGCONT, blocked until this returns, takes the keys back.
  set_handler(signalNumber, on_stop_signal);
  errno = savedErrno;
}

void on_continue(int) {
  const int savedErrno = errno;
  take_terminal();
  errno = savedErrno;
}

void restore_at_exit() { restore_terminal(); }

// Keeps the handlers away while the terminal's state changes here.
struct SignalsHeld {
  sigset_t previous;
};

SignalsHeld hold_signals() {
  sigset_t all;
  sigemptyset(&all);
  for (int signalNumber : kTerminatingSignals) sigaddset(&all, signalNumber);
  for (int signalNumber : kStopSignals) sigaddset(&all, signalNumber);
  sigaddset(&all, SIGCONT);
  SignalsHeld held;
  sigprocmask(SIG_BLOCK, &all, &held.previous);
  return held;
}

void release_signals(const SignalsHeld& held) {
  sigprocmask(SIG_SETMASK, &held.previous, nullptr);
}

void start_taking_keys() {
  g_terminal.wanted = true;
  std::atexit(restore_at_exit);
  const SignalsHeld held = hold_signals();
  for (int signalNumber : kTerminatingSignals) {
    set_handler(signalNumber, on_terminating_signal);
  }
  for (int signalNumber : kStopSignals) {
    set_handler(signalNumber, on_stop_signal);
  }
  set_handler(SIGCONT, on_continue);
  take_terminal();
  g_terminal.lastForegroundCheck = tick_count();
  release_signals(held);
}

// Whether the run is in the foreground now; looked up again only now and
// then while it is not, as each look is a system call.
bool foreground_now() {
  if (g_terminal.foreground != 0) return true;
  const uint32_t now = tick_count();
  if (now - g_terminal.lastForegroundCheck < kForegroundCheckMs) return false;
  g_terminal.lastForegroundCheck = now;
  const SignalsHeld held = hold_signals();
  take_terminal();
  release_signals(held);
  return g_terminal.foreground != 0;
}

// Opens the terminal once.
bool terminal_usable() {
  if (!g_terminal.probed) {
    g_terminal.probed = true;
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings;
    if (fd >= 0 && tcgetattr(fd, &settings) == 0) {
      g_terminal.saved = settings;
      g_terminal.fd = fd;
    } else if (fd >= 0) {
      close(fd);
    }
  }
  return g_terminal.fd >= 0;
}

void drop_terminal() {
  const SignalsHeld held = hold_signals();
  restore_terminal();
  close(g_terminal.fd);
  g_terminal.fd = -1;
  g_terminal.foreground = 0;
  release_signals(held);
}

}  // namespace

bool key_waiting() {
  if (!terminal_usable()) return false;
  if (!g_terminal.wanted) start_taking_keys();
  if (!foreground_now()) return false;
  pollfd request{g_terminal.fd, POLLIN, 0};
  if (poll(&request, 1, 0) <= 0) return false;
  if ((request.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    drop_terminal();
    return false;
  }
  return (request.revents & POLLIN) != 0;
}

int read_key() {
  if (!terminal_usable()) return -1;
  unsigned char key = 0;
  for (;;) {
    const ssize_t count = read(g_terminal.fd, &key, 1);
    if (count == 1) return key;
    if (count < 0 && errno == EINTR) continue;
    drop_terminal();
    return -1;
  }
}

bool write_to_keyboard_terminal(const char* text, size_t length) {
  if (!terminal_usable()) return false;
  while (length > 0) {
    const ssize_t count = write(g_terminal.fd, text, length);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    text += count;
    length -= static_cast<size_t>(count);
  }
  return true;
}

bool sound_tone(uint32_t, uint32_t milliseconds) {
  if (!terminal_usable()) return false;
  const char bell = '\a';
  if (write(g_terminal.fd, &bell, 1) != 1) return false;
  sleep_milliseconds(milliseconds);
  return true;
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

// A terminal takes bytes: nothing to convert.
bool stdout_is_console_window() { return false; }
bool write_console_window(const char*, size_t) { return false; }

bool command_line_text(std::string*) { return false; }

FILE* open_text_file(const char* name, const char* mode) {
  return fopen(name, mode);
}

// ---- Drives, directories and path texts ------------------------------------

char separator() { return '/'; }
bool is_separator(char c) { return c == '/'; }
size_t max_search_length() { return PATH_MAX; }
size_t text_length(const char* text) { return strlen(text); }
size_t max_path_argument() { return PATH_MAX - 1; }
size_t max_log_file_name() { return PATH_MAX - 1; }

int current_drive() { return 0; }
void set_current_drive(int) {}
std::string drive_text(int) { return std::string(); }
int drive_number(const std::string&) { return 0; }

bool current_directory(int, std::string* directory) {
  std::string area(256, '\0');
  while (getcwd(area.data(), area.size()) == nullptr) {
    if (errno != ERANGE) return false;
    area.resize(area.size() * 2);
  }
  area.resize(strlen(area.c_str()));
  *directory = area.substr(area.empty() || area[0] != '/' ? 0 : 1);
  return true;
}

PathParts split_path(const std::string& path) {
  return split_path_text(path, '/', false);
}

std::string join_path(const std::string& drive, const std::string& directory,
                      const std::string& name, const std::string& extension) {
  return join_path_text(drive, directory, name, extension, '/');
}

bool is_directory(const std::string& path) {
  struct stat info;
  return stat(path.empty() ? "." : path.c_str(), &info) == 0 &&
         S_ISDIR(info.st_mode);
}

bool same_root(const std::string& a, const std::string& b) { return a == b; }

bool argument_is_absolute_path(const char* argument) {
  if (argument[0] != '/') return false;
  const char* end = strchr(argument + 1, '/');
  const std::string first =
      end == nullptr ? std::string(argument + 1)
                     : std::string(argument + 1, end - (argument + 1));
  if (first.empty()) return true;
  struct stat info;
  return lstat(("/" + first).c_str(), &info) == 0;
}

}  // namespace platform
