// Helpers for the platform-layer tests: scratch trees on real file systems,
// and children that act as an unprivileged user.
#ifndef QUORV_TESTS_POSIX_POSIX_FIXTURE_H_
#define QUORV_TESTS_POSIX_POSIX_FIXTURE_H_

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "test_files.h"

using test_files::PatternBytes;
using test_files::WriteFile;

// A fresh directory that any user may enter, removed with its content.
class ScratchTree {
 public:
  explicit ScratchTree(const std::string& base = "/tmp") {
    std::string pattern = base + "/quorv-posix-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp under " << base << " failed";
      return;
    }
    // Resolved, because getcwd reports the physical path.
    path_ = std::filesystem::canonical(pattern).string();
    chmod(path_.c_str(), 0755);
  }
  ~ScratchTree() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchTree(const ScratchTree&) = delete;
  ScratchTree& operator=(const ScratchTree&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const {
    return path_ + "/" + relative;
  }

 private:
  std::string path_;
};

inline void make_directory(const std::string& path) {
  std::filesystem::create_directories(path);
}

// The working directory for one scope.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& path)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~ScopedWorkingDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

// Exit status of a child that could not become the unprivileged user.
inline constexpr int kCouldNotDropPrivileges = 99;

// Runs `body` in a forked child as user and group 65534 when this process
// is root (root passes every permission check), else as this user. The
// child's exit status is the body's result; -1 when it did not exit.
inline int run_unprivileged(const std::function<int()>& body) {
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
          setuid(65534) != 0) {
        _exit(kCouldNotDropPrivileges);
      }
    }
    _exit(body());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif  // QUORV_TESTS_POSIX_POSIX_FIXTURE_H_
