// Each thread's last error, kept apart from the system's own: the services
// the tool calls after a failure (closing a handle, say) would overwrite
// GetLastError before the caller reads it.
#include "quorv/platform/error.h"

namespace platform {

namespace {

// Each thread has its own, as the readers fail on their own.
thread_local SystemError t_lastError;

}  // namespace

SystemError last_error() { return t_lastError; }

void set_last_error(SystemError error) { t_lastError = error; }

// The system's codes are the printed ones: there is nothing more to say.
std::string native_error_text(int) { return std::string(); }

}  // namespace platform
