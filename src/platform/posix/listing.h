// The directories the calling thread is listing, for opening their files
// relative to them.
#ifndef QUORV_PLATFORM_POSIX_LISTING_H_
#define QUORV_PLATFORM_POSIX_LISTING_H_

namespace platform {

// The descriptor of a directory this thread is listing that `name` (a
// path as the passes build it: the listing's text, then the entry's name)
// lies in, with `*base` set to the entry's name; -1 when none is open.
// Opening relative to it walks no path again, and reaches the directory
// that was listed even if its path has changed since.
int listed_directory_descriptor(const char* name, const char** base);

}  // namespace platform

#endif  // QUORV_PLATFORM_POSIX_LISTING_H_
