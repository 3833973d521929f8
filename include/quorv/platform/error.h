// How a platform service says that it failed, and the codes it says it with.
//
// One shape for every service: a failed call returns false (or null, or
// FindResult::kError) and leaves its failure as the calling thread's last
// error, read with last_error(), as the Windows API keeps it. A failure is
// a SystemError: the code the tool prints, and the platform's own number
// it came from (errno on POSIX), so that a line can also say what the
// system said. The reader threads each keep their own, and a caller that
// must carry a failure further (to another thread, or past a later call)
// holds the whole SystemError, never the code alone.
//
// Codes are in the numbering of the Windows system error codes, which the
// error-name table prints; POSIX maps errno onto them. Every code the tool
// tells apart is named here, once, beside its printed name in the table of
// error_name().
#ifndef QUORV_PLATFORM_ERROR_H_
#define QUORV_PLATFORM_ERROR_H_

#include <cstdint>
#include <string>

namespace platform {

enum class ErrorCode : uint32_t {
  kNone = 0,
  kFileNotFound = 2,       // ERROR_FILE_NOT_FOUND
  kPathNotFound = 3,       // ERROR_PATH_NOT_FOUND
  kTooManyOpenFiles = 4,   // ERROR_TOO_MANY_OPEN_FILES
  kAccessDenied = 5,       // ERROR_ACCESS_DENIED
  kInvalidHandle = 6,      // ERROR_INVALID_HANDLE
  kNotEnoughMemory = 8,    // ERROR_NOT_ENOUGH_MEMORY
  kWriteProtect = 19,      // ERROR_WRITE_PROTECT
  kNotReady = 21,          // ERROR_NOT_READY
  kCrc = 23,               // ERROR_CRC: the medium could not be read
  kSharingViolation = 32,  // ERROR_SHARING_VIOLATION
  kHandleEof = 38,         // ERROR_HANDLE_EOF: data ended before the size
  kInvalidParameter = 87,  // beyond the table: "Unusual error"
  kFilenameTooLong = 206,  // beyond the table
};

// The number printed in an error line.
inline uint32_t code_number(ErrorCode code) {
  return static_cast<uint32_t>(code);
}
inline ErrorCode code_from_number(uint32_t number) {
  return static_cast<ErrorCode>(number);
}

struct SystemError {
  ErrorCode code = ErrorCode::kNone;
  // The platform's own number of the failure: errno on POSIX. 0 where there
  // is none: on Windows, whose codes are the printed ones, and for a
  // failure the tool finds itself (data that ends early).
  int native = 0;
};

// The calling thread's last failed service call.
SystemError last_error();
// Sets it: for the platform's own services, and for a caller that hands a
// failure found elsewhere (a reader thread's) to code that reads it here.
void set_last_error(SystemError error);

// The system's own name and text of a native number, as its users know it
// ("EIO: Input/output error"); empty for 0, and on Windows.
std::string native_error_text(int native);

// The printed name of a code: the table's name, padded as the table keeps
// it, or "Unusual error not in table?" for a code beyond it.
const char* error_name(ErrorCode code);

}  // namespace platform

#endif  // QUORV_PLATFORM_ERROR_H_
