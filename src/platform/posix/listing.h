// The POSIX side's own: the directories the calling thread is listing,
// for its searches and for opening their files relative to them.
#ifndef QUORV_PLATFORM_POSIX_LISTING_H_
#define QUORV_PLATFORM_POSIX_LISTING_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quorv/platform/error.h"

namespace platform {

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
  // Its subdirectories were handed to the helpers that list ahead.
  bool subdirectoriesAhead = false;
};

// The next entry from the system; at the end or on a failure the listing
// is marked complete, with the failure's code.
// Without the C library's directory stream: it would ask for the
// descriptor's details and flags again for every directory.
struct SystemEntry {
  const char* name;
  unsigned char type;
};
bool read_system_entry(Listing* listing, SystemEntry* entry);

// The listing of the directory `path` (through its last "/"; "" is "."):
// one this thread holds complete is shared (replayed), else it is opened
// and read. Null, with the code, when it cannot be opened.
Listing* open_listing(const std::string& path, SystemError* errorCode);
void release_listing(Listing* listing);

// Opens subdirectory `name` of the directory open as `parentFd` without
// following a link (`path` names it in a failure, which goes to
// `*errorCode`); -1 when it cannot be opened.
int open_subdirectory(int parentFd, const std::string& name,
                      const std::string& path, SystemError* errorCode);
// A new listing of the directory `path` open as `fd`, which it takes over,
// read whole within the replay limits. Kept by no thread yet.
Listing* read_listing(const std::string& path, int fd);

// What identifies the directory open as `fd`, as open_directory_again
// checks it; false when the system cannot tell.
bool directory_identity(int fd, dev_t* device, ino_t* inode);
// Takes the descriptor of a listing read whole out of it, keeping what
// identifies its directory for listing_descriptor; -1 (kept in the
// listing) when the system cannot tell that.
int take_descriptor(Listing* listing);
// The same, closing the descriptor; false when it stays open.
bool give_up_descriptor(Listing* listing);
// Opens directory `path` again by its text: -1 (with the code) when it no
// longer leads to the directory `device`/`inode`, which was listed.
int open_directory_again(const std::string& path, dev_t device, ino_t inode,
                         SystemError* errorCode);

// The listing's descriptor, opened again by path when it had been given
// up; false (with the code) when the path no longer leads to the same
// directory.
bool listing_descriptor(Listing* listing, int* fd, SystemError* errorCode);

enum class FolderLookup {
  kNotListed,  // no open listing of the file's folder: open it by its path
  kOpen,       // `*fd` is the folder's descriptor, `*leaf` the file's name
  kGone,       // the listed folder cannot be reached again: `*code`
};

// For a file named as the passes name it (its folder's text, through the
// last "/", then its name), the descriptor of the listing of that folder
// that this thread has open. So a folder that was listed is the one its
// files come from, even when its path leads elsewhere since (a link put in
// its place): its files are never read from outside the tree.
FolderLookup listed_folder(const char* name, int* fd, const char** leaf,
                           SystemError* code);

}  // namespace platform

#endif  // QUORV_PLATFORM_POSIX_LISTING_H_
