// Each thread's last error, kept apart from the system's own: the services
// the tool calls after a failure (closing a handle, say) would overwrite
// GetLastError before the caller reads it.
#include "quorv/platform/error.h"

namespace platform {

namespace {

// Each thread has its own, as the readers fail on their own.
thread_local ErrorCode t_lastError = ErrorCode::kNone;

}  // namespace

ErrorCode last_error() { return t_lastError; }

void set_last_error(ErrorCode code) { t_lastError = code; }

}  // namespace platform
