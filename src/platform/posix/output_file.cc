// Output files on file descriptors; a temporary name from mkstemp.
#include "quorv/platform/output_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/posix/errno_code.h"

struct platform::OutputFile {
  int descriptor;
  off_t written;  // bytes written so far
};

namespace platform {

namespace {

thread_local int t_lastErrno = 0;

bool failed(int error, const char* name) {
  t_lastErrno = error;
  fail_with_errno(error, name);
  return false;
}

FileIdentity identity_of(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_dev),
          static_cast<uint64_t>(info.st_ino)};
}

}  // namespace

OutputFile* create_file_beside(const char* name, std::string* temporaryName) {
  std::string pattern(name);
  pattern += ".XXXXXX";
  std::vector<char> text(pattern.begin(), pattern.end());
  text.push_back('\0');
  const int descriptor = mkostemp(text.data(), O_CLOEXEC);
  if (descriptor < 0) {
    failed(errno, name);
    return nullptr;
  }
  // mkstemp makes it private to its owner; a list is as readable as any
  // file the person creates.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(descriptor, 0666 & ~mask);
  temporaryName->assign(text.data());
  return new OutputFile{descriptor, 0};
}

bool write_output(OutputFile* file, const void* data, size_t length) {
  const off_t start = file->written;
  const char* at = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t written = write(file->descriptor, at, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return failed(errno, nullptr);
    }
    at += written;
    length -= static_cast<size_t>(written);
    file->written += written;
  }
  // The device starts on the block now, without the writer waiting, so
  // that the fsync at the close waits only for the last. A failure here
  // is the fsync's to report.
  sync_file_range(file->descriptor, start, file->written - start,
                  SYNC_FILE_RANGE_WRITE);
  return true;
}

bool close_output(OutputFile* file) {
  bool kept = true;
  if (fsync(file->descriptor) != 0 && errno != EINVAL) {
    kept = failed(errno, nullptr);
  }
  if (close(file->descriptor) != 0 && kept) kept = failed(errno, nullptr);
  delete file;
  return kept;
}

bool output_identity(OutputFile* file, FileIdentity* identity) {
  struct stat info;
  if (fstat(file->descriptor, &info) != 0) return failed(errno, nullptr);
  *identity = identity_of(info);
  return true;
}

bool replace_file(const char* from, const char* to) {
  if (rename(from, to) != 0) return failed(errno, to);
  return true;
}

bool remove_file(const char* name) {
  if (unlink(name) != 0) return failed(errno, name);
  return true;
}

bool file_identity(const char* name, FileIdentity* identity) {
  struct stat info;
  if (stat(name, &info) != 0) return failed(errno, name);
  *identity = identity_of(info);
  return true;
}

std::string system_message() { return strerror(t_lastErrno); }

}  // namespace platform
