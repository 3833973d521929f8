// Opening, reading, positioning, sizes and modification times of real
// files, and the error codes of real failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "posix_fixture.h"
#include "quorv/platform/directory.h"
#include "quorv/platform/file.h"

namespace {

using platform::FileHandle;

struct CloseFile {
  void operator()(FileHandle* file) const { platform::close_file(file); }
};
using OpenFile = std::unique_ptr<FileHandle, CloseFile>;

// An open with the code it failed with, 0 when it succeeded.
FileHandle* open_with_code(const char* name, bool noBuffering, uint32_t* code) {
  FileHandle* file = platform::open_file_for_read(name, noBuffering);
  *code =
      file != nullptr ? 0 : platform::code_number(platform::last_error().code);
  return file;
}

OpenFile open_ok(const std::string& name, bool noBuffering = false) {
  uint32_t code = 12345;
  FileHandle* file = open_with_code(name.c_str(), noBuffering, &code);
  EXPECT_NE(file, nullptr) << name;
  EXPECT_EQ(code, 0u) << name;
  return OpenFile(file);
}

// The error code of an open that must fail; the file, if any, is closed.
uint32_t open_failure_code(const std::string& name) {
  uint32_t code = 0;
  FileHandle* file = open_with_code(name.c_str(), false, &code);
  EXPECT_EQ(file, nullptr) << name;
  platform::close_file(file);
  return code;
}

std::string read_bytes(FileHandle* file, uint32_t length, uint32_t* bytesRead) {
  std::string area(length, '\0');
  EXPECT_TRUE(platform::read_file(file, area.data(), length, bytesRead));
  area.resize(*bytesRead);
  return area;
}

class FilesTest : public ::testing::Test {
 protected:
  ScratchTree tree_;
};

TEST_F(FilesTest, ReadsFromTheStartInChunksUpToTheEnd) {
  const std::string content = PatternBytes(10000);
  WriteFile(tree_ / "data", content);
  OpenFile file = open_ok(tree_ / "data");
  ASSERT_NE(file, nullptr);

  uint64_t size = 0;
  ASSERT_TRUE(platform::get_file_size(file.get(), &size));
  EXPECT_EQ(size, 10000u);

  uint32_t count = 0;
  EXPECT_EQ(read_bytes(file.get(), 4096, &count), content.substr(0, 4096));
  EXPECT_EQ(count, 4096u);
  EXPECT_EQ(read_bytes(file.get(), 4096, &count), content.substr(4096, 4096));
  EXPECT_EQ(read_bytes(file.get(), 4096, &count), content.substr(8192));
  EXPECT_EQ(count, 1808u);
  // At the end a read succeeds with nothing.
  read_bytes(file.get(), 4096, &count);
  EXPECT_EQ(count, 0u);
}

TEST_F(FilesTest, PositionsFromTheStart) {
  const std::string content = PatternBytes(10000);
  WriteFile(tree_ / "data", content);
  OpenFile file = open_ok(tree_ / "data");
  ASSERT_NE(file, nullptr);
  uint32_t count = 0;

  EXPECT_TRUE(platform::set_file_position(file.get(), 5000));
  EXPECT_EQ(read_bytes(file.get(), 10, &count), content.substr(5000, 10));
  EXPECT_TRUE(platform::set_file_position(file.get(), 0));
  EXPECT_EQ(read_bytes(file.get(), 3, &count), content.substr(0, 3));
  EXPECT_TRUE(platform::set_file_position(file.get(), 9998));
  EXPECT_EQ(read_bytes(file.get(), 10, &count), content.substr(9998));

  // A position before the start is refused and does not move.
  EXPECT_TRUE(platform::set_file_position(file.get(), 100));
  EXPECT_FALSE(platform::set_file_position(file.get(), -1));
  EXPECT_EQ(read_bytes(file.get(), 1, &count), content.substr(100, 1));
}

TEST_F(FilesTest, EmptyFile) {
  WriteFile(tree_ / "empty", "");
  OpenFile file = open_ok(tree_ / "empty");
  ASSERT_NE(file, nullptr);
  uint64_t size = 1;
  ASSERT_TRUE(platform::get_file_size(file.get(), &size));
  EXPECT_EQ(size, 0u);
  uint32_t count = 7;
  read_bytes(file.get(), 512, &count);
  EXPECT_EQ(count, 0u);
}

// Sizes and positions beyond 4 GiB, on a sparse file that costs no space.
TEST_F(FilesTest, SizesAndPositionsAre64Bit) {
  const uint64_t kSize = (uint64_t{5} << 30) + 7;
  {
    WriteFile(tree_ / "big", "");
    std::filesystem::resize_file(tree_ / "big", kSize);
    const int fd = open((tree_ / "big").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "TAIL", 4, static_cast<off_t>(kSize - 4)), 4);
    close(fd);
  }
  OpenFile file = open_ok(tree_ / "big");
  ASSERT_NE(file, nullptr);
  uint64_t size = 0;
  ASSERT_TRUE(platform::get_file_size(file.get(), &size));
  EXPECT_EQ(size, kSize);
  ASSERT_TRUE(
      platform::set_file_position(file.get(), static_cast<int64_t>(kSize - 4)));
  uint32_t count = 0;
  EXPECT_EQ(read_bytes(file.get(), 100, &count), "TAIL");
}

TEST_F(FilesTest, ErrorCodesOfRealFailures) {
  WriteFile(tree_ / "file", "x");
  make_directory(tree_ / "directory");
  const struct {
    std::string name;
    uint32_t code;
  } cases[] = {
      {tree_ / "missing", 2},         // file not found
      {tree_ / "nosuch/missing", 3},  // path not found
      {tree_ / "nosuch/deeper/missing", 3},
      {tree_ / "file/missing", 3},           // a file where a directory is
      {tree_ / "directory", 5},              // a directory is not read
      {tree_ / std::string(300, 'n'), 206},  // name too long
  };
  for (const auto& failure : cases) {
    SCOPED_TRACE(failure.name);
    EXPECT_EQ(open_failure_code(failure.name), failure.code);
  }
}

// Beside its code a failure keeps what the system said, errno, and names
// it as the system's users know it; a failure the tool finds itself (a
// directory where a file was opened) has no errno of its own.
TEST_F(FilesTest, FailuresKeepTheErrnoTheSystemGave) {
  WriteFile(tree_ / "file", "x");
  make_directory(tree_ / "directory");
  const struct {
    std::string name;
    int native;
    const char* said;
  } cases[] = {
      {tree_ / "missing", ENOENT, "ENOENT: No such file or directory"},
      {tree_ / "file/missing", ENOTDIR, "ENOTDIR: Not a directory"},
      {tree_ / std::string(300, 'n'), ENAMETOOLONG,
       "ENAMETOOLONG: File name too long"},
      {tree_ / "directory", 0, ""},
  };
  for (const auto& failure : cases) {
    SCOPED_TRACE(failure.name);
    EXPECT_EQ(platform::open_file_for_read(failure.name.c_str(), false),
              nullptr);
    const platform::SystemError error = platform::last_error();
    EXPECT_EQ(error.native, failure.native);
    EXPECT_EQ(platform::native_error_text(error.native), failure.said);
  }
  EXPECT_EQ(platform::native_error_text(EIO), "EIO: Input/output error");
}

TEST_F(FilesTest, RelativeMissingFileIsFileNotFound) {
  ScopedWorkingDirectory inside(tree_.path());
  EXPECT_EQ(open_failure_code("missing"), 2u);
  EXPECT_EQ(open_failure_code("nosuch/missing"), 3u);
}

TEST_F(FilesTest, UnreadableFileIsAccessDenied) {
  WriteFile(tree_ / "secret", "x");
  ASSERT_EQ(chmod((tree_ / "secret").c_str(), 0600), 0);
  make_directory(tree_ / "closed");
  WriteFile(tree_ / "closed/inside", "x");
  ASSERT_EQ(chmod((tree_ / "closed").c_str(), 0700), 0);
  const std::string secret = tree_ / "secret";
  const std::string inside = tree_ / "closed/inside";
  const int status = run_unprivileged([&] {
    uint32_t code = 0;
    FileHandle* file = open_with_code(secret.c_str(), false, &code);
    if (file != nullptr) return 1;
    if (code != 5) return 2;
    // A directory that cannot be searched hides the file behind it.
    file = open_with_code(inside.c_str(), false, &code);
    if (file != nullptr) return 3;
    return code == 5 ? 0 : 4;
  });
  if (status == kCouldNotDropPrivileges) {
    GTEST_SKIP() << "cannot act as an unprivileged user here";
  }
  EXPECT_EQ(status, 0) << "1/3: opened, 2/4: code not 5";
}

// A FIFO put where a file was listed must not hang the open.
TEST_F(FilesTest, FifoIsNotOpenedAsAFile) {
  ASSERT_EQ(mkfifo((tree_ / "fifo").c_str(), 0644), 0);
  uint32_t code = 0;
  FileHandle* file = open_with_code((tree_ / "fifo").c_str(), false, &code);
  EXPECT_EQ(file, nullptr);
  EXPECT_NE(code, 0u);
  platform::close_file(file);
}

TEST_F(FilesTest, OpenThroughALinkReadsTheTarget) {
  WriteFile(tree_ / "target", "linked");
  ASSERT_EQ(symlink("target", (tree_ / "link").c_str()), 0);
  OpenFile file = open_ok(tree_ / "link");
  ASSERT_NE(file, nullptr);
  uint32_t count = 0;
  EXPECT_EQ(read_bytes(file.get(), 100, &count), "linked");
}

// A file placed while its folder is listed opens from that folder on any
// thread, even once the folder's path leads elsewhere: what a reader opens
// for the pass is always the file the pass listed.
TEST_F(FilesTest, PlacedFileOpensFromItsListedFolderOnAnotherThread) {
  WriteFile(tree_ / "listed/a.bin", "listed");
  WriteFile(tree_ / "elsewhere/a.bin", "elsewhere");
  platform::DirectorySearch* search = nullptr;
  platform::DirectoryEntry entry{};
  ASSERT_EQ(platform::find_first_entry((tree_ / "listed/*.*").c_str(),
                                       platform::EntryDetail::kKindOnly,
                                       &search, &entry),
            platform::FindResult::kEntry);
  const std::string name = tree_ / "listed/a.bin";
  platform::FilePlace place{};
  ASSERT_TRUE(platform::place_file(name.c_str(), &place));
  ASSERT_EQ(rename((tree_ / "listed").c_str(), (tree_ / "moved").c_str()), 0);
  ASSERT_EQ(symlink("elsewhere", (tree_ / "listed").c_str()), 0);
  std::string content;
  std::thread reader([&] {
    OpenFile file(platform::open_placed_file(name.c_str(), place, false));
    ASSERT_NE(file, nullptr);
    uint32_t count = 0;
    content = read_bytes(file.get(), 100, &count);
  });
  reader.join();
  platform::close_search(search);
  EXPECT_EQ(content, "listed");
  // Opened by its name, the file is the one the path leads to now.
  OpenFile byName = open_ok(name);
  ASSERT_NE(byName, nullptr);
  uint32_t count = 0;
  EXPECT_EQ(read_bytes(byName.get(), 100, &count), "elsewhere");
}

void set_times(const std::string& path, timespec accessed, timespec modified) {
  const timespec times[2] = {accessed, modified};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

platform::FileTime time_of(const std::string& path) {
  platform::FileTime time{};
  OpenFile file = open_ok(path);
  EXPECT_NE(file, nullptr);
  if (file) {
    EXPECT_TRUE(platform::get_file_time(file.get(), &time));
  }
  return time;
}

// The compared time is the modification time to the nanosecond: not the
// access time, and not the change time that no copy can set.
TEST_F(FilesTest, ModificationTimesWithNanoseconds) {
  const std::string a = tree_ / "a";
  const std::string b = tree_ / "b";
  WriteFile(a, "same");
  WriteFile(b, "same");
  const timespec modified{1000000000, 123456789};

  set_times(a, {5, 0}, modified);
  set_times(b, {7, 999}, modified);
  EXPECT_TRUE(platform::file_times_equal(time_of(a), time_of(b)));

  set_times(b, {5, 0}, {1000000000, 123456790});  // one nanosecond later
  EXPECT_FALSE(platform::file_times_equal(time_of(a), time_of(b)));

  set_times(b, {5, 0}, {1000000001, 123456789});  // one second later
  EXPECT_FALSE(platform::file_times_equal(time_of(a), time_of(b)));

  set_times(b, {5, 0}, {999999999, 123456789});  // one second earlier
  EXPECT_FALSE(platform::file_times_equal(time_of(a), time_of(b)));

  set_times(b, {5, 0}, modified);
  EXPECT_TRUE(platform::file_times_equal(time_of(a), time_of(b)));
}

// Directories where uncached reads may or may not be refused: the open
// must succeed either way and read the right bytes.
class NoBufferingTest : public ::testing::TestWithParam<const char*> {};

TEST_P(NoBufferingTest, OpensAndReadsWithSectorMultipleLengths) {
  if (!std::filesystem::is_directory(GetParam())) {
    GTEST_SKIP() << GetParam() << " is not here";
  }
  ScratchTree tree(GetParam());
  constexpr uint32_t kUnit = 4096;  // a multiple of every sector size
  const std::string whole = PatternBytes(3 * kUnit);
  const std::string ragged = PatternBytes(5000);
  WriteFile(tree / "whole", whole);
  WriteFile(tree / "ragged", ragged);

  void* raw = std::aligned_alloc(kUnit, 4 * kUnit);
  ASSERT_NE(raw, nullptr);
  std::unique_ptr<void, decltype(&std::free)> area(raw, &std::free);
  auto* bytes = static_cast<char*>(area.get());
  uint32_t count = 0;

  OpenFile file = open_ok(tree / "whole", true);
  ASSERT_NE(file, nullptr);
  for (uint32_t offset = 0; offset < whole.size(); offset += 2 * kUnit) {
    ASSERT_TRUE(platform::read_file(file.get(), bytes, 2 * kUnit, &count));
    const uint32_t expected = std::min<uint32_t>(
        2 * kUnit, static_cast<uint32_t>(whole.size()) - offset);
    ASSERT_EQ(count, expected);
    EXPECT_EQ(std::string(bytes, count), whole.substr(offset, count));
  }
  ASSERT_TRUE(platform::read_file(file.get(), bytes, kUnit, &count));
  EXPECT_EQ(count, 0u);

  // The last chunk of a file that is not a sector multiple is asked for in
  // whole sectors and comes back with the bytes the file has.
  OpenFile short_file = open_ok(tree / "ragged", true);
  ASSERT_NE(short_file, nullptr);
  ASSERT_TRUE(platform::read_file(short_file.get(), bytes, 2 * kUnit, &count));
  EXPECT_EQ(count, 5000u);
  EXPECT_EQ(std::string(bytes, count), ragged);

  // Positioning to a sector boundary works uncached as well.
  ASSERT_TRUE(platform::set_file_position(short_file.get(), kUnit));
  ASSERT_TRUE(platform::read_file(short_file.get(), bytes, kUnit, &count));
  EXPECT_EQ(count, 5000u - kUnit);
  EXPECT_EQ(std::string(bytes, count), ragged.substr(kUnit));
}

struct UncachedSpan {
  uint32_t start;   // position set before the reads
  uint32_t length;  // asked for by each read
};

class UncachedSpanTest : public ::testing::TestWithParam<UncachedSpan> {};

// Uncached reads at positions and of lengths the device does not align to
// still return the file's bytes, each read full until the file ends, and
// nothing past the file's size however much is asked for.
TEST_P(UncachedSpanTest, ReturnsTheFileBytesFromAnyPosition) {
  const UncachedSpan& span = GetParam();
  ScratchTree tree;
  constexpr uint32_t kSize = 70000;
  const std::string content = PatternBytes(kSize);
  WriteFile(tree / "data", content);
  OpenFile file = open_ok(tree / "data", true);
  ASSERT_NE(file, nullptr);
  void* raw = std::aligned_alloc(platform::kTransferAlignment,
                                 (span.length + 8191) / 4096 * 4096);
  ASSERT_NE(raw, nullptr);
  std::unique_ptr<void, decltype(&std::free)> area(raw, &std::free);
  auto* bytes = static_cast<char*>(area.get());
  ASSERT_TRUE(platform::set_file_position(file.get(), span.start));
  uint32_t at = span.start;
  uint32_t count = 0;
  while (at < kSize) {
    ASSERT_TRUE(platform::read_file(file.get(), bytes, span.length, &count));
    ASSERT_EQ(count, std::min(span.length, kSize - at)) << "at " << at;
    ASSERT_EQ(std::string(bytes, count), content.substr(at, count))
        << "at " << at;
    at += count;
  }
  ASSERT_TRUE(platform::read_file(file.get(), bytes, span.length, &count));
  EXPECT_EQ(count, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Spans, UncachedSpanTest,
    ::testing::Values(UncachedSpan{0, 8192}, UncachedSpan{0, 512},
                      UncachedSpan{0, 1000}, UncachedSpan{1000, 3000},
                      UncachedSpan{4095, 2000}, UncachedSpan{512, 8192},
                      UncachedSpan{69999, 4096}, UncachedSpan{0, 100000}),
    [](const ::testing::TestParamInfo<UncachedSpan>& info) {
      return "From" + std::to_string(info.param.start) + "By" +
             std::to_string(info.param.length);
    });

// ramfs refuses O_DIRECT at open. It is mounted in a child's own mount
// namespace, so that the mount goes away with the child.
TEST(NoBufferingRefusedTest, OpensThroughTheCacheWhereUncachedIsRefused) {
  constexpr int kNoPrivateMount = 97;
  constexpr int kNotRefused = 98;
  ScratchTree tree;
  const std::string mountPoint = tree / "ramfs";
  make_directory(mountPoint);
  const std::string content = PatternBytes(5000);
  fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("quorv-test", mountPoint.c_str(), "ramfs", 0, nullptr) != 0) {
      _exit(kNoPrivateMount);
    }
    const std::string name = mountPoint + "/ragged";
    WriteFile(name, content);
    const int direct = open(name.c_str(), O_RDONLY | O_DIRECT);
    if (direct >= 0 || errno != EINVAL) _exit(kNotRefused);
    uint32_t code = 1;
    FileHandle* file = open_with_code(name.c_str(), true, &code);
    if (file == nullptr || code != 0) _exit(1);
    void* area = std::aligned_alloc(4096, 8192);
    uint32_t count = 0;
    if (!platform::read_file(file, area, 8192, &count)) _exit(2);
    if (count != content.size() ||
        memcmp(area, content.data(), content.size()) != 0) {
      _exit(3);
    }
    platform::close_file(file);
    _exit(0);
  }
  int result = 0;
  ASSERT_EQ(waitpid(child, &result, 0), child);
  ASSERT_TRUE(WIFEXITED(result));
  if (WEXITSTATUS(result) == kNoPrivateMount) {
    GTEST_SKIP() << "no private ramfs mount here";
  }
  if (WEXITSTATUS(result) == kNotRefused) {
    GTEST_SKIP() << "ramfs accepts O_DIRECT here";
  }
  EXPECT_EQ(WEXITSTATUS(result), 0)
      << "1: open failed, 2: read failed, 3: wrong bytes";
}

INSTANTIATE_TEST_SUITE_P(FileSystems, NoBufferingTest,
                         ::testing::Values("/tmp", "/dev/shm"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).substr(1) == "tmp"
                                      ? std::string("tmp")
                                      : std::string("dev_shm");
                         });

}  // namespace
