// The POSIX side's own: errno told in the error numbering the tool prints.
#ifndef QUORV_PLATFORM_POSIX_ERRNO_CODE_H_
#define QUORV_PLATFORM_POSIX_ERRNO_CODE_H_

#include "quorv/platform/error.h"

namespace platform {

// `path`, where given, tells "file" from "path" not found: ENOENT is a
// missing file when its parent directory exists.
ErrorCode error_code_for(int error, const char* path);

// errno as the failure the tool carries: its code and errno itself.
SystemError errno_failure(int error, const char* path);
// A failure the tool found itself (a file replaced by something else), told
// in the code of the errno that fits it; the system said nothing, so there
// is no native number.
SystemError found_failure(int error, const char* path);

// Sets the calling thread's last error from errno, or from a failure the
// tool found itself.
void fail_with_errno(int error, const char* path);
void fail_with_found(int error, const char* path);

}  // namespace platform

#endif  // QUORV_PLATFORM_POSIX_ERRNO_CODE_H_
