// The directories the calling thread is listing, for opening their files
// relative to them.
#ifndef QUORV_PLATFORM_POSIX_LISTING_H_
#define QUORV_PLATFORM_POSIX_LISTING_H_

#include "quorv/platform/error.h"

namespace platform {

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
