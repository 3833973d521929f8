// The POSIX side's own: subdirectories listed ahead of the walk on helper
// threads, so that a walk that does nothing but list does not wait on the
// system for one directory at a time.
#ifndef QUORV_PLATFORM_POSIX_LISTING_AHEAD_H_
#define QUORV_PLATFORM_POSIX_LISTING_AHEAD_H_

#include <string>

#include "platform/posix/listing.h"
#include "quorv/platform/error.h"

namespace platform {

// After the calling thread's walk opened `listing`: where that thread lists
// ahead, the subdirectories it holds are handed to the helpers, which list
// the most recently handed first, as a depth-first walk will need them.
void list_subdirectories_ahead(Listing* listing);

enum class AheadTake {
  kNotAhead,  // not listed ahead (nor being listed): open it here
  kListed,    // `*listing` is the directory, opened and read by a helper
  kFailed,    // a helper could not open it: `*errorCode` says why
};

// The calling thread's listing of `path` from the helpers, waited for if
// one of them is at it.
AheadTake take_listed_ahead(const std::string& path, Listing** listing,
                            SystemError* errorCode);

}  // namespace platform

#endif  // QUORV_PLATFORM_POSIX_LISTING_AHEAD_H_
