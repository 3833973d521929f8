// Listing a directory: its entries one by one, with their kinds and, when
// asked, their sizes, matched against a wildcard pattern by the Windows
// directory-search rules.
#ifndef QUORV_PLATFORM_DIRECTORY_H_
#define QUORV_PLATFORM_DIRECTORY_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "quorv/platform/error.h"
#include "quorv/platform/file.h"

namespace platform {

struct DirectoryEntry {
  std::string name;  // as long as the system gives it
  bool isDirectory;
  bool isLink;    // a link to a directory: listed, never entered
  uint64_t size;  // files only; 0 when the search did not ask for sizes
  // Set where the search left a file's size for later (kKindAndSizeLater):
  // read_entry_size reads it.
  bool sizeLater = false;
  // Set when a size was asked for but the file's details could not be
  // read: the system's failure, so that the file is reported, not passed
  // over.
  SystemError detailError;
};

// What a search must fill in. Sizes cost a stat per entry on POSIX, so the
// walk, which only needs kinds, asks for less, and a pass that can learn a
// file's size from opening it elsewhere asks for it later: there, a file
// listed as one comes with `sizeLater` set, and the rest as with
// kKindAndSize. Windows, whose search gives sizes with the names, always
// gives them at once.
enum class EntryDetail { kKindOnly, kKindAndSize, kKindAndSizeLater };

enum class FindResult {
  kEntry,  // an entry was stored
  kEnd,    // no (more) matching entries
  kError,  // the directory could not be read; last_error() has the code
};

struct DirectorySearch;  // opaque

// Starts a search on `searchText`: a directory path (ending in the
// separator) followed by a wildcard pattern. On kEntry `*search` is open and
// must be closed with close_search; otherwise it is null.
//
// Subdirectories (POSIX). A search of a directory one name below the
// directory of an open search (the walk entering a subdirectory it has just
// listed) opens that name relative to the open one without following a
// link: an entry that became a link after the listing fails with code 5
// and is never entered. Directory descriptors stay few however deep the
// tree: past a small number, the outer searches that read their directory
// whole give up their descriptors and open the directory again by path
// when they need it, checking that it is still the same directory (code 3
// when it is not).
//
// Listing replay (POSIX). A search reads its directory whole when it holds
// at most kListingReplayEntries entries and kListingReplayNameBytes bytes of
// names. While such a search is open, a later search of the same directory
// text replays its entries instead of reading the directory again: the
// pass over a directory sees exactly the entries its walk saw, and each
// directory is read once. A larger directory is not kept: every search of
// it reads it for itself, as Windows always does.
inline constexpr size_t kListingReplayEntries = 65536;
inline constexpr size_t kListingReplayNameBytes = 4 * 1024 * 1024;

// Listing ahead (POSIX). From now on, the calling thread's searches of
// subdirectories it has listed are opened and read ahead on up to
// `helpers` threads, in the order a depth-first walk reaches them, and
// handed over when it does: for a walk that lists and opens nothing, which
// would otherwise wait on the system one directory at a time. A directory
// listed ahead is opened as the walk would open it (relative to its
// parent, never through a link), only sooner. Windows lists each directory
// in its turn. 0 ends it: the helpers end, and what the walk did not
// take is let go. A run never waits for that: a helper may be held in a
// folder that never answers (a mount whose server is gone) ahead of a
// walk that was cancelled; the process's end takes it.
void list_directories_ahead(unsigned helpers);

FindResult find_first_entry(const char* searchText, EntryDetail detail,
                            DirectorySearch** search, DirectoryEntry* entry);
FindResult find_next_entry(DirectorySearch* search, DirectoryEntry* entry);
void close_search(DirectorySearch* search);

// The size of file `name`, listed by an open search with its size left for
// later, read by name as the search would have read it: where its details
// cannot be read (or it is no longer a file), `detailError` says why.
void read_entry_size(const char* name, DirectoryEntry* entry);
// The same on any thread, for a file placed by place_file.
void read_placed_entry_size(const char* name, const FilePlace& place,
                            uint64_t* size, SystemError* detailError);

}  // namespace platform

#endif  // QUORV_PLATFORM_DIRECTORY_H_
