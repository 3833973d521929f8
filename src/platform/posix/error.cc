// errno in the error numbering the tool prints, as each thread's last error.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/errno_code.h"

namespace platform {

namespace {

// Each thread has its own, as the readers fail on their own.
thread_local SystemError t_lastError;

bool parent_directory_exists(const char* path) {
  size_t end = strlen(path);
  while (end > 1 && path[end - 1] == '/') --end;
  while (end > 0 && path[end - 1] != '/') --end;
  // `end` is now just past the parent's last separator, or 0 for none.
  while (end > 1 && path[end - 1] == '/') --end;
  const std::string parent =
      end == 0 ? std::string(".") : std::string(path, end);
  struct stat info;
  return stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// errno in the numbering of the Windows system error codes that the
// error-name table uses. `path` tells "file" from "path" not found.
ErrorCode error_code_for(int error, const char* path) {
  switch (error) {
    case 0:
      return ErrorCode::kNone;
    case ENOENT:
      return (path != nullptr && parent_directory_exists(path))
                 ? ErrorCode::kFileNotFound
                 : ErrorCode::kPathNotFound;
    case ENOTDIR:
      return ErrorCode::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ErrorCode::kAccessDenied;
    case EMFILE:
    case ENFILE:
      return ErrorCode::kTooManyOpenFiles;
    case ENOMEM:
      return ErrorCode::kNotEnoughMemory;
    case EBADF:
      return ErrorCode::kInvalidHandle;
    case EIO:
      return ErrorCode::kCrc;
    case EROFS:
      return ErrorCode::kWriteProtect;
    case ENXIO:
    case ENODEV:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
      return ErrorCode::kNotReady;
    case EBUSY:
    case ETXTBSY:
      return ErrorCode::kSharingViolation;
    case ENAMETOOLONG:
      return ErrorCode::kFilenameTooLong;
    case EINVAL:
    default:
      return ErrorCode::kInvalidParameter;
  }
}

SystemError errno_failure(int error, const char* path) {
  return SystemError{error_code_for(error, path), error};
}

SystemError found_failure(int error, const char* path) {
  return SystemError{error_code_for(error, path), 0};
}

void fail_with_errno(int error, const char* path) {
  t_lastError = errno_failure(error, path);
}

void fail_with_found(int error, const char* path) {
  t_lastError = found_failure(error, path);
}

SystemError last_error() { return t_lastError; }

void set_last_error(SystemError error) { t_lastError = error; }

std::string native_error_text(int native) {
  if (native == 0) return std::string();
  // The symbolic name as the C library knows it; glibc's strerror is safe
  // to call from the reader threads.
  const char* name = strerrorname_np(native);
  std::string text = name != nullptr ? name : "errno " + std::to_string(native);
  text += ": ";
  text += strerror(native);
  return text;
}

}  // namespace platform
