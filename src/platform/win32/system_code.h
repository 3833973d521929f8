// The Windows side's own: the system's headers, and its error codes kept
// as the calling thread's last error. The system numbers its codes as the
// tool prints them, so a code passes through unchanged.
#ifndef QUORV_PLATFORM_WIN32_SYSTEM_CODE_H_
#define QUORV_PLATFORM_WIN32_SYSTEM_CODE_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "quorv/platform/error.h"

namespace platform {

inline ErrorCode code_of(DWORD systemCode) {
  return code_from_number(static_cast<uint32_t>(systemCode));
}

// Keeps `systemCode` as the calling thread's last error.
inline void fail_with(DWORD systemCode) {
  set_last_error(SystemError{code_of(systemCode), 0});
}

}  // namespace platform

#endif  // QUORV_PLATFORM_WIN32_SYSTEM_CODE_H_
