// Opening, reading, positioning and the times of real files.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "quorv/platform/clock.h"
#include "quorv/platform/error.h"
#include "quorv/platform/file.h"
#include "quorv/platform/storage.h"
#include "test_files.h"
#include "win32_fixture.h"

namespace {

using platform::FileHandle;

class FilesTest : public win32_test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (HasFatalFailure()) return;
    // Not a multiple of 4096: 10000 = 2 * 4096 + 1808, so the third page-sized read is short.
    contents_ = test_files::PatternBytes(10000);
    test_files::WriteFile(root_ + "data.bin", contents_);
    win32_test::make_folder(root_ + "sub");
  }

  // For files that must open. The checks here do not stop the caller, so it has to test the result
  // for null before use, and hand it to close_file when done.
  FileHandle* open(const std::string& name, bool noBuffering = false) {
    uint32_t code = 99;
    FileHandle* file =
        win32_test::open_with_code(root_ + name, noBuffering, &code);
    EXPECT_NE(file, nullptr) << name;
    EXPECT_EQ(code, 0u) << name;
    return file;
  }

  std::string contents_;
};

TEST_F(FilesTest, OpenFailuresKeepTheSystemsCode) {
  const struct {
    const char* name;
    uint32_t code;
  } cases[] = {
      {"missing.bin", ERROR_FILE_NOT_FOUND},
      {"nosuch\\data.bin", ERROR_PATH_NOT_FOUND},
      {"sub", ERROR_ACCESS_DENIED},  // a folder is no file
  };
  for (const auto& c : cases) {
    for (const bool noBuffering : {false, true}) {
      uint32_t code = 0;
      EXPECT_EQ(win32_test::open_with_code(root_ + c.name, noBuffering, &code),
                nullptr)
          << c.name;
      EXPECT_EQ(code, c.code) << c.name << " noBuffering=" << noBuffering;
      // The system's codes are the printed ones: nothing is added to them.
      EXPECT_EQ(platform::last_error().native, 0) << c.name;
    }
  }
  EXPECT_EQ(platform::native_error_text(5), "");
}

TEST_F(FilesTest, ReadsChunksUntilTheEndOfTheFile) {
  // Uncached reads need a sector-aligned area; a fresh page is one.
  constexpr uint32_t kChunk = 4096;
  auto* area = static_cast<char*>(
      VirtualAlloc(nullptr, kChunk, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(area, nullptr);
  for (const bool noBuffering : {false, true}) {
    FileHandle* file = open("data.bin", noBuffering);
    ASSERT_NE(file, nullptr);
    std::string read;
    uint32_t counts[4] = {};
    for (uint32_t& count : counts) {
      // Reaching the end is success with a count of 0, not a failure, so the fourth read must
      // return true as well.
      ASSERT_TRUE(platform::read_file(file, area, kChunk, &count));
      read.append(area, count);
    }
    EXPECT_EQ(counts[0], kChunk);
    EXPECT_EQ(counts[1], kChunk);
    EXPECT_EQ(counts[2], 10000 - 2 * kChunk);
    EXPECT_EQ(counts[3], 0u) << "past the end";
    EXPECT_EQ(read, contents_) << "noBuffering=" << noBuffering;
    platform::close_file(file);
  }
  VirtualFree(area, 0, MEM_RELEASE);
}

TEST_F(FilesTest, PositionMovesFromTheStartAndNegativeIsRefused) {
  FileHandle* file = open("data.bin");
  ASSERT_NE(file, nullptr);
  char area[16];
  uint32_t count = 0;
  ASSERT_TRUE(platform::set_file_position(file, 7000));
  ASSERT_TRUE(platform::read_file(file, area, 10, &count));
  EXPECT_EQ(std::string(area, count), contents_.substr(7000, 10));

  EXPECT_FALSE(platform::set_file_position(file, -1));
  // The read above moved the position from 7000 to 7010, so this one shows whether the refused
  // call disturbed it.
  ASSERT_TRUE(platform::read_file(file, area, 10, &count));
  EXPECT_EQ(std::string(area, count), contents_.substr(7010, 10))
      << "a refused position must not move the file";

  // Past the end is allowed; reading there finds nothing.
  ASSERT_TRUE(platform::set_file_position(file, 20000));
  ASSERT_TRUE(platform::read_file(file, area, 10, &count));
  EXPECT_EQ(count, 0u);
  ASSERT_TRUE(platform::set_file_position(file, 0));
  ASSERT_TRUE(platform::read_file(file, area, 10, &count));
  EXPECT_EQ(std::string(area, count), contents_.substr(0, 10));
  platform::close_file(file);
}

// Whole pages, as uncached reads need.
class PageArea {
 public:
  // VirtualAlloc returns page-aligned memory, rounded up to whole pages, which meets the sector
  // alignment of uncached reads where a plain array might not.
  explicit PageArea(size_t size)
      : bytes_(static_cast<char*>(VirtualAlloc(
            nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))) {}
  // MEM_RELEASE wants a size of 0 and the very address VirtualAlloc returned, so bytes_ must stay
  // unchanged for the life of the object.
  ~PageArea() { VirtualFree(bytes_, 0, MEM_RELEASE); }
  PageArea(const PageArea&) = delete;
  PageArea& operator=(const PageArea&) = delete;
  char* get() const { return bytes_; }

 private:
  char* bytes_;
};

TEST_F(FilesTest, PositionalReadsFromTwoThreadsLeaveReadsInOrderAlone) {
  constexpr uint32_t kPiece = 64 * 1024;
  constexpr uint32_t kPieces = 32;
  const std::string big = test_files::PatternBytes(kPiece * kPieces);
  test_files::WriteFile(root_ + "big.bin", big);
  for (const bool noBuffering : {false, true}) {
    FileHandle* file = open("big.bin", noBuffering);
    ASSERT_NE(file, nullptr);
    PageArea first(4096);
    uint32_t count = 0;
    // Leaves the position at 4096, the mark that the read after the threads is checked against.
    ASSERT_TRUE(platform::read_file(file, first.get(), 4096, &count));
    ASSERT_EQ(count, 4096u);
    // Each thread reads every other piece, backwards, several times over.
    std::vector<std::string> wrong[2];
    // Runs in both threads on the one shared file handle. Each call has its own area and its own
    // list of failures, picked by parity, so the threads need no lock.
    auto read_pieces = [&](uint32_t parity) {
      PageArea area(kPiece);
      for (int round = 0; round < 4; ++round) {
        // Parity 0 reads pieces 30, 28 and so on down to 0, parity 1 reads 31, 29 down to 1. The
        // last step wraps the unsigned value, 0 - 2 giving 4294967294, and piece < kPieces then
        // ends the loop.
        for (uint32_t piece = kPieces - 2 + parity; piece < kPieces;
             piece -= 2) {
          uint32_t got = 0;
          uint32_t code = 99;
          const uint64_t offset = uint64_t{piece} * kPiece;
          const bool read = win32_test::read_at_with_code(
              file, offset, area.get(), kPiece, &got, &code);
          if (!read || got != kPiece || code != 0 ||
              big.compare(offset, kPiece, area.get(), kPiece) != 0) {
            wrong[parity].push_back("piece " + std::to_string(piece) +
                                    " read=" + std::to_string(read) +
                                    " got=" + std::to_string(got) +
                                    " code=" + std::to_string(code));
          }
        }
      }
    };
    std::thread even(read_pieces, 0u);
    std::thread odd(read_pieces, 1u);
    // Both threads must be done before the lists are read and before the handle is closed.
    even.join();
    odd.join();
    for (const auto& list : wrong) {
      EXPECT_TRUE(list.empty()) << "noBuffering=" << noBuffering << ": "
                                << list.front() << " (" << list.size() << ")";
    }
    ASSERT_TRUE(platform::read_file(file, first.get(), 4096, &count));
    // Compared whole, not shown: a wrong page would print 4 KiB of bytes.
    EXPECT_TRUE(count == 4096 &&
                big.compare(4096, 4096, first.get(), 4096) == 0)
        << "reads in order go on where they were; noBuffering=" << noBuffering;
    platform::close_file(file);
  }
}

TEST_F(FilesTest, PositionalReadsComeBackShortOnlyAtTheEnd) {
  // data.bin holds 10000 bytes.
  const struct {
    // Expected counts are what is left from the offset, 10000 - 8192 = 1808 for example, and 0 at
    // or past the end. The offset 2^33 has only zeros in its low 32 bits, so if the high half were
    // lost the read would return 4096 bytes from the start.
    uint64_t offset;
    uint32_t length;
    uint32_t expected;
    bool cachedOnly;  // not whole sectors
  } cases[] = {
      {0, 8192, 8192, false},    {4096, 4096, 4096, false},
      {8192, 4096, 1808, false}, {8192, 8192, 1808, false},
      {12288, 4096, 0, false},   {uint64_t{1} << 33, 4096, 0, false},
      {9990, 100, 10, true},     {10000, 1, 0, true},
      {1, 9999, 9999, true},
  };
  PageArea area(16384);
  for (const bool noBuffering : {false, true}) {
    FileHandle* file = open("data.bin", noBuffering);
    ASSERT_NE(file, nullptr);
    for (const auto& c : cases) {
      if (noBuffering && c.cachedOnly) continue;
      uint32_t got = 99;
      uint32_t code = 99;
      ASSERT_TRUE(win32_test::read_at_with_code(file, c.offset, area.get(),
                                                c.length, &got, &code))
          << c.offset << " noBuffering=" << noBuffering << " code=" << code;
      EXPECT_EQ(code, 0u);
      ASSERT_EQ(got, c.expected) << c.offset << " noBuffering=" << noBuffering;
      // substr throws when the offset lies past the end of the string, as 12288 does here, so an
      // expected count of 0 is compared with an empty text instead.
      EXPECT_EQ(std::string(area.get(), got),
                c.expected == 0 ? "" : contents_.substr(c.offset, got))
          << c.offset;
    }
    platform::close_file(file);
  }
}

TEST_F(FilesTest, ReadFailuresKeepTheSystemsCode) {
  // An area the system may not write to: every read into it fails.
  PageArea refused(4096);
  DWORD before = 0;
  ASSERT_TRUE(VirtualProtect(refused.get(), 4096, PAGE_READONLY, &before));
  PageArea area(4096);
  for (const bool noBuffering : {false, true}) {
    FileHandle* file = open("data.bin", noBuffering);
    ASSERT_NE(file, nullptr);
    uint32_t got = 99;
    uint32_t code = 0;
    // Offset 4096 rather than 0, so that a position moved by this read would show in the read in
    // order at the end of the loop.
    EXPECT_FALSE(win32_test::read_at_with_code(file, 4096, refused.get(), 4096,
                                               &got, &code));
    EXPECT_NE(code, 0u) << "noBuffering=" << noBuffering;
    EXPECT_EQ(got, 0u);
    uint32_t count = 99;
    EXPECT_FALSE(platform::read_file(file, refused.get(), 4096, &count));
    EXPECT_EQ(platform::code_number(platform::last_error().code), code)
        << "noBuffering=" << noBuffering;
    EXPECT_EQ(count, 0u);
    // A failed read does not move the position.
    ASSERT_TRUE(platform::read_file(file, area.get(), 4096, &count));
    EXPECT_EQ(std::string(area.get(), count), contents_.substr(0, 4096));
    platform::close_file(file);
  }
  // VirtualProtect fails without a place for the old protection, so before serves as both the
  // input and that place.
  VirtualProtect(refused.get(), 4096, before, &before);
}

TEST_F(FilesTest, SizeIsTheOpenFilesSize) {
  test_files::WriteFile(root_ + "empty", "");
  const struct {
    const char* name;
    uint64_t size;
  } cases[] = {{"data.bin", 10000}, {"empty", 0}};
  for (const auto& c : cases) {
    FileHandle* file = open(c.name);
    ASSERT_NE(file, nullptr);
    // Not 0 to begin with, so that the empty file's size has to be written by the call.
    uint64_t size = 99;
    EXPECT_TRUE(platform::get_file_size(file, &size));
    EXPECT_EQ(size, c.size) << c.name;
    platform::close_file(file);
  }
}

TEST_F(FilesTest, CreationTimesAreReadAndCompared) {
  // 2001-09-09 and a time that differs from it in the high half only.
  const uint64_t first = 0x01C1395E5A2B8000u;
  // The low halves are equal: a comparison of those 32 bits alone would call the two times the
  // same.
  const uint64_t second = first + (uint64_t{1} << 32);
  test_files::WriteFile(root_ + "other.bin", "y");
  win32_test::set_file_times(root_ + "data.bin", first);
  win32_test::set_file_times(root_ + "other.bin", second);

  platform::FileTime times[3] = {};
  const char* names[3] = {"data.bin", "other.bin", "data.bin"};
  for (int i = 0; i < 3; ++i) {
    FileHandle* file = open(names[i]);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(platform::get_file_time(file, &times[i]));
    platform::close_file(file);
  }
  EXPECT_EQ(static_cast<uint64_t>(times[0].ticks), first);
  EXPECT_EQ(static_cast<uint64_t>(times[1].ticks), second);
  EXPECT_TRUE(platform::file_times_equal(times[0], times[2]));
  EXPECT_FALSE(platform::file_times_equal(times[0], times[1]));
  // One tick apart is already different; the comparison allows no tolerance.
  EXPECT_FALSE(platform::file_times_equal(times[0], {times[0].ticks + 1}));
}

TEST_F(FilesTest, SectorSizeIsAskedOfTheDriveRoot) {
  const std::string drive = root_.substr(0, 2);
  uint32_t bytes = 0;
  ASSERT_TRUE(
      platform::query_bytes_per_sector(drive.c_str(), root_.c_str(), &bytes));
  EXPECT_GE(bytes, 512u);
  // Taking 1 away flips the lowest set bit and those under it: 512 & 511 is 0, while 768 & 767
  // leaves 512.
  EXPECT_EQ(bytes & (bytes - 1), 0u) << bytes << " is no power of two";
  EXPECT_STREQ(platform::sector_query_label(drive.c_str(), root_.c_str()),
               drive.c_str());

  const int missing = win32_test::missing_drive();
  if (missing < 0) return;
  const std::string absent{static_cast<char>('A' + missing), ':'};
  bytes = 777;
  EXPECT_FALSE(platform::query_bytes_per_sector(absent.c_str(), "", &bytes));
  EXPECT_EQ(bytes, 777u) << "a failed query leaves the value alone";
}

TEST(ClockTest, TickCountFollowsASleep) {
  // The tick is coarse, but counts milliseconds. Under Wine on a loaded
  // machine the shared tick can lag a sleep now and then, so one of a few
  // tries must show it; a count in other units never would.
  uint32_t elapsed = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const uint32_t start = platform::tick_count();
    platform::sleep_milliseconds(100);
    // Unsigned subtraction stays right when the count wraps between the two readings: from
    // 4294967290 to 100 gives 106.
    elapsed = platform::tick_count() - start;
    // The lower bound is under 100 because a coarse tick can count less than the time slept; the
    // upper bound catches a count in finer units.
    if (elapsed >= 70 && elapsed < 5000) break;
  }
  EXPECT_GE(elapsed, 70u);
  EXPECT_LT(elapsed, 5000u);
}

}  // namespace
