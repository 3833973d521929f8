// Directory searches through FindFirstFileA on real folders.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>

#include <map>
#include <set>
#include <string>

#include "quorv/platform/directory.h"
#include "quorv/platform/error.h"
#include "quorv/platform/file.h"
#include "test_files.h"
#include "win32_fixture.h"

namespace {

using platform::DirectoryEntry;
using platform::DirectorySearch;
using platform::EntryDetail;
using platform::FindResult;
using win32_test::make_folder;
using win32_test::names_found;

// Runs the platform's directory search over a real temporary folder and checks which names a
// pattern finds, how entries are classified, what sizes they carry and how a search ends. SetUp
// fills root_ with a small set of names on which the expected sets in the tests depend. entries()
// follows one search to its end and keeps the details by name, while names_found serves where
// names alone matter. A search opened by find_first_entry is advanced by find_next_entry and
// released by close_search, which also frees the listed folder.
class EnumerationTest : public win32_test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the files would be written under an unprepared root_.
    if (HasFatalFailure()) return;
    for (const char* name :
         {"readme", "readme.txt", "a.txt", "B.TXT", "notes.md", "data.bin"}) {
      test_files::WriteFile(root_ + name, "x");
    }
    make_folder(root_ + "sub");
    make_folder(root_ + "my.dir");
  }

  // Every entry of the first search over `pattern`, by name.
  std::map<std::string, DirectoryEntry> entries(const std::string& pattern,
                                                EntryDetail detail) {
    std::map<std::string, DirectoryEntry> found;
    DirectorySearch* search = nullptr;
    DirectoryEntry entry{};
    // The first call both opens the search and delivers an entry, so the loop stores that entry
    // before asking for the next.
    FindResult result = platform::find_first_entry((root_ + pattern).c_str(),
                                                   detail, &search, &entry);
    while (result == FindResult::kEntry) {
      found[entry.name] = entry;
      result = platform::find_next_entry(search, &entry);
    }
    // An error part of the way through also leaves the loop; this tells it from a normal end.
    EXPECT_EQ(result, FindResult::kEnd);
    platform::close_search(search);
    return found;
  }
};

TEST_F(EnumerationTest, PatternsFollowTheSystemsWildcardRules) {
  const std::set<std::string> everything = {
      ".",     "..",       "readme",   "readme.txt", "a.txt",
      "B.TXT", "notes.md", "data.bin", "sub",        "my.dir"};
  // "*.*" is expected to find names without a dot too, such as readme and sub. "?" before the dot
  // stands for one character here, so "?.TxT" finds a.txt and B.TXT but not readme.txt.
  const struct {
    const char* pattern;
    std::set<std::string> names;
  } cases[] = {
      {"*.*", everything},
      {"*", everything},
      // A pattern ending in ".*" also matches the name without extension.
      {"readme.*", {"readme", "readme.txt"}},
      {"my.*", {"my.dir"}},
      // Names match without regard to case.
      {"*.txt", {"a.txt", "B.TXT", "readme.txt"}},
      {"?.TxT", {"a.txt", "B.TXT"}},
      {"*.md", {"notes.md"}},
      {"data.bin", {"data.bin"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names_found(root_ + c.pattern), c.names) << c.pattern;
  }
}

TEST_F(EnumerationTest, NoMatchEndsTheSearchButAMissingFolderIsAnError) {
  const struct {
    const char* pattern;
    FindResult result;
    uint32_t code;  // for kError; 0 when systems differ in the code
  } cases[] = {
      {"nomatch*", FindResult::kEnd, 0},
      {"sub\\*.txt", FindResult::kEnd, 0},
      {"nosuch\\*.*", FindResult::kError, ERROR_PATH_NOT_FOUND},
      {"readme.txt\\*.*", FindResult::kError, 0},  // a file is no folder
  };
  for (const auto& c : cases) {
    // Starts as a non-null junk address, so the nullptr check below proves that the call cleared
    // it.
    DirectorySearch* search = reinterpret_cast<DirectorySearch*>(&search);
    DirectoryEntry entry{};
    EXPECT_EQ(
        platform::find_first_entry((root_ + c.pattern).c_str(),
                                   EntryDetail::kKindOnly, &search, &entry),
        c.result)
        << c.pattern;
    EXPECT_EQ(search, nullptr) << c.pattern;
    // A code of 0 in the table means only "some error": the other branch then asks for any nonzero
    // code.
    if (c.result == FindResult::kError && c.code != 0) {
      EXPECT_EQ(platform::code_number(platform::last_error().code), c.code)
          << c.pattern;
    } else if (c.result == FindResult::kError) {
      EXPECT_NE(platform::code_number(platform::last_error().code), 0u)
          << c.pattern;
    }
  }
}

TEST_F(EnumerationTest, DotEntriesAndFoldersAreDirectoriesFilesAreNot) {
  const auto found = entries("*.*", EntryDetail::kKindOnly);
  for (const char* name : {".", "..", "sub", "my.dir"}) {
    ASSERT_EQ(found.count(name), 1u) << name;
    EXPECT_TRUE(found.at(name).isDirectory) << name;
    EXPECT_FALSE(found.at(name).isLink) << name;
  }
  for (const char* name : {"readme", "a.txt", "data.bin"}) {
    ASSERT_EQ(found.count(name), 1u) << name;
    EXPECT_FALSE(found.at(name).isDirectory) << name;
  }
}

TEST_F(EnumerationTest, SizesAreGivenOnlyWhenAskedAndOnlyForFiles) {
  // Replaces the one-byte file from SetUp. The file now holds 5000 bytes, so the 0 expected from
  // the kKindOnly search below can only mean that no size was given.
  test_files::WriteFile(root_ + "data.bin", test_files::PatternBytes(5000));
  test_files::WriteFile(root_ + "empty", "");
  const auto sized = entries("*", EntryDetail::kKindAndSize);
  EXPECT_EQ(sized.at("data.bin").size, 5000u);
  EXPECT_EQ(sized.at("readme").size, 1u);
  EXPECT_EQ(sized.at("empty").size, 0u);
  EXPECT_EQ(sized.at("sub").size, 0u);
  const auto kinds = entries("*", EntryDetail::kKindOnly);
  EXPECT_EQ(kinds.at("data.bin").size, 0u);
}

TEST_F(EnumerationTest, SizeAboveFourGigabytesIsWhole) {
  // A sparse file: 5 GiB and 3 bytes, the last three written.
  const std::string name = root_ + "huge.bin";
  const HANDLE file =
      CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD ignored = 0;
  // Sparse marking only saves disk space, so its result is ignored; whether the file could grow is
  // judged by the write below.
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored,
                  nullptr);
  // 5368709123 bytes. Cut to 32 bits it would read 1073741827, so a lost high half shows.
  const uint64_t size = (uint64_t{5} << 30) + 3;
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(size - 3);
  DWORD written = 0;
  const bool grown = SetFilePointerEx(file, position, nullptr, FILE_BEGIN) &&
                     WriteFile(file, "xyz", 3, &written, nullptr) &&
                     written == 3;
  // The file was opened with no sharing, so it must be closed before it can be opened again below;
  // closing ahead of the skip also leaves no handle behind.
  CloseHandle(file);
  if (!grown) GTEST_SKIP() << "this file system cannot hold a 5 GiB file";

  EXPECT_EQ(entries("huge.bin", EntryDetail::kKindAndSize).at("huge.bin").size,
            size);
  uint32_t code = 1;
  platform::FileHandle* handle = win32_test::open_with_code(name, false, &code);
  ASSERT_NE(handle, nullptr);
  uint64_t opened = 0;
  EXPECT_TRUE(platform::get_file_size(handle, &opened));
  EXPECT_EQ(opened, size);
  // A 64-bit position reaches the last bytes.
  char tail[8] = {};
  uint32_t count = 0;
  EXPECT_TRUE(
      platform::set_file_position(handle, static_cast<int64_t>(size - 3)));
  // Asks for 8 bytes with 3 left, so count comes back as 3 and bounds the compared text.
  EXPECT_TRUE(platform::read_file(handle, tail, sizeof(tail), &count));
  EXPECT_EQ(std::string(tail, count), "xyz");
  platform::close_file(handle);
}

TEST_F(EnumerationTest, FolderLinkIsADirectoryMarkedAsLink) {
  if (!win32_test::make_folder_link(root_ + "link", root_ + "sub")) {
    GTEST_SKIP() << "no folder link can be made here";
  }
  const auto found = entries("*", EntryDetail::kKindAndSize);
  ASSERT_EQ(found.count("link"), 1u);
  // A link to a folder carries both flags, so code that must not follow links has to test isLink
  // as well as isDirectory.
  EXPECT_TRUE(found.at("link").isDirectory);
  EXPECT_TRUE(found.at("link").isLink);
  EXPECT_FALSE(found.at("sub").isLink);
}

}  // namespace

// While a folder is listed it cannot be renamed (nor a link put in its
// place), so the files opened by name during the listing are its own;
// once the search ends it can.
TEST_F(EnumerationTest, ListedFolderStaysInPlaceUntilItsSearchEnds) {
  test_files::WriteFile(root_ + "sub\\inside.txt", "x");
  DirectorySearch* search = nullptr;
  DirectoryEntry entry{};
  ASSERT_EQ(
      platform::find_first_entry((root_ + "sub\\*.*").c_str(),
                                 EntryDetail::kKindAndSize, &search, &entry),
      FindResult::kEntry);
  const std::wstring from = win32_test::wide(root_ + "sub");
  const std::wstring to = win32_test::wide(root_ + "moved");
  EXPECT_FALSE(MoveFileW(from.c_str(), to.c_str()))
      << "renamed while it is listed";
  platform::close_search(search);
  // The same move now succeeds, which shows that the open search was what stood in its way.
  EXPECT_TRUE(MoveFileW(from.c_str(), to.c_str())) << GetLastError();
}
