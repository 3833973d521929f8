// Output files through the W services; the temporary name is the list's
// own with a number, created only where no file holds it.
#include "quorv/platform/output_file.h"

#include "platform/win32/system_code.h"
#include "platform/win32/wide_text.h"

// Writes output under a fresh temporary name and moves it over the final name, so the target is
// replaced only by a separate last step. The calls run create_file_beside, write_output,
// close_output, then replace_file: the handle shares nothing, so the move is refused while it is
// open. Failures leave a system code for the calling thread, which system_message turns into text.
struct platform::OutputFile {
  HANDLE handle;
};

namespace platform {

namespace {

// Success does not clear this, so it means something only right after a failure on the same
// thread.
thread_local DWORD t_lastSystemCode = 0;

bool failed(DWORD code) {
  t_lastSystemCode = code;
  fail_with(code);
  return false;
}

bool identity_of(HANDLE handle, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information)) {
    return failed(GetLastError());
  }
  identity->volume = information.dwVolumeSerialNumber;
  identity->index =
      join_halves(information.nFileIndexHigh, information.nFileIndexLow);
  return true;
}

}  // namespace

// For "list.txt" in process 4120 the names tried are "list.txt.4120-0", "list.txt.4120-1" and so
// on. CREATE_NEW checks and creates in one step, so an existing file is never opened or truncated.
// Only a taken name leads to another attempt; other errors end the search.
OutputFile* create_file_beside(const char* name, std::string* temporaryName) {
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    const std::string candidate = std::string(name) + "." +
                                  std::to_string(GetCurrentProcessId()) + "-" +
                                  std::to_string(attempt);
    std::wstring path;
    if (!system_path(candidate, &path)) {
      t_lastSystemCode = ERROR_INVALID_NAME;
      return nullptr;
    }
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_WRITE | GENERIC_READ, 0, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      temporaryName->assign(candidate);
      return new OutputFile{handle};
    }
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      failed(code);
      return nullptr;
    }
  }
  failed(ERROR_FILE_EXISTS);
  return nullptr;
}

// WriteFile takes a 32-bit length, so 600 MiB goes out as requests of 256, 256 and 88 MiB. A short
// write continues from the bytes actually taken.
bool write_output(OutputFile* file, const void* data, size_t length) {
  const char* at = static_cast<const char*>(data);
  while (length > 0) {
    const DWORD part =
        length > 0x10000000 ? 0x10000000UL : static_cast<DWORD>(length);
    DWORD written = 0;
    if (!WriteFile(file->handle, at, part, &written, nullptr)) {
      return failed(GetLastError());
    }
    // Without this, a write that takes nothing would loop forever.
    if (written == 0) return failed(ERROR_DISK_FULL);
    at += written;
    length -= written;
  }
  return true;
}

// Frees `file` even on failure, so it must not be used afterwards. When both steps fail, the
// flush's code is the one kept.
bool close_output(OutputFile* file) {
  bool kept = true;
  if (!FlushFileBuffers(file->handle)) kept = failed(GetLastError());
  if (!CloseHandle(file->handle) && kept) kept = failed(GetLastError());
  delete file;
  return kept;
}

bool output_identity(OutputFile* file, FileIdentity* identity) {
  return identity_of(file->handle, identity);
}

bool replace_file(const char* from, const char* to) {
  std::wstring fromPath;
  std::wstring toPath;
  if (!system_path(from, &fromPath) || !system_path(to, &toPath)) {
    return failed(ERROR_INVALID_NAME);
  }
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails, so both names must be on the
  // same one.
  if (!MoveFileExW(fromPath.c_str(), toPath.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return failed(GetLastError());
  }
  return true;
}

bool remove_file(const char* name) {
  std::wstring path;
  if (!system_path(name, &path)) return failed(ERROR_INVALID_NAME);
  if (!DeleteFileW(path.c_str())) return failed(GetLastError());
  return true;
}

bool file_identity(const char* name, FileIdentity* identity) {
  std::wstring path;
  if (!system_path(name, &path)) return failed(ERROR_INVALID_NAME);
  // Zero access reads only metadata, so a file held open without sharing can still be identified;
  // backup semantics admits directories too.
  const HANDLE handle = CreateFileW(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return failed(GetLastError());
  const bool known = identity_of(handle, identity);
  CloseHandle(handle);
  return known;
}

std::string system_message() {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, t_lastSystemCode, 0, reinterpret_cast<wchar_t*>(&text), 0,
      nullptr);
  std::string message;
  if (length != 0 && text != nullptr) {
    message = to_utf8(std::wstring_view(text, length));
    LocalFree(text);
  }
  // The system ends its messages with a line end and often a full stop.
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' ||
          message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  // An unknown code has no system text: code 5000000 would give "Error 5000000".
  if (message.empty()) message = "Error " + std::to_string(t_lastSystemCode);
  return message;
}

}  // namespace platform
