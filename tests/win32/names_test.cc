// Names beyond the ANSI code page and paths beyond MAX_PATH, through the
// layer's UTF-8 texts.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <set>
#include <string>

#include "quorv/platform/console.h"
#include "quorv/platform/directory.h"
#include "quorv/platform/error.h"
#include "quorv/platform/file.h"
#include "quorv/platform/paths.h"
#include "test_files.h"
#include "win32_fixture.h"

namespace {

using platform::DirectoryEntry;
using platform::DirectorySearch;
using platform::EntryDetail;
using platform::FindResult;
using win32_test::make_folder;
using win32_test::names_found;

// Each name once; several are look-alikes of others, which the ANSI
// functions would map onto them.
const char* const kNames[] = {
    "a.txt",
    "caf\xc3\xa9.txt",  // Latin-1 accent
    "\xc3\x80\xc3\x89\xc3\x8e\xc3\xb5\xc3\xbc.txt",
    "\xce\xb1.txt",                          // Greek alpha, a look-alike of a
    "\xce\xb1\xce\xb2\xce\xb3.txt",          // Greek without a Latin look-alike
    "\xef\xbd\x81.txt",                      // fullwidth a
    "\xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe.txt",  // Cyrillic
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt",  // CJK
    "\xf0\x9f\x98\x80.txt",                      // emoji, outside the BMP
    "e\xcc\x81.txt",  // e and a combining acute accent
    "\xc3\xa9.txt",   // the precomposed e acute
};

std::string read_all(const std::string& name) {
  uint32_t code = 99;
  platform::FileHandle* file = win32_test::open_with_code(name, false, &code);
  EXPECT_NE(file, nullptr) << name;
  EXPECT_EQ(code, 0u) << name;
  if (file == nullptr) return std::string();
  std::string data(4096, '\0');
  uint32_t count = 0;
  EXPECT_TRUE(platform::read_file(file, data.data(), 4096, &count)) << name;
  platform::close_file(file);
  data.resize(count);
  return data;
}

class NamesTest : public win32_test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char* name : kNames)
      test_files::WriteFile(root_ + name, contents(name));
  }
  // Each file holds its own name, so a look-alike opened instead shows.
  static std::string contents(const std::string& name) {
    return "file " + name;
  }
};

TEST_F(NamesTest, EveryNameIsListedAndOpensItsOwnFile) {
  std::set<std::string> expected = {".", ".."};
  for (const char* name : kNames) expected.insert(name);
  EXPECT_EQ(names_found(root_ + "*.*"), expected);
  for (const char* name : kNames) {
    EXPECT_EQ(read_all(root_ + name), contents(name)) << name;
  }
}

TEST_F(NamesTest, FoldersWithSuchNamesAreFoundAndSearched) {
  const std::string folder = root_ + "\xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe";
  make_folder(folder);
  test_files::WriteFile(folder + "\\\xe6\x97\xa5.txt", "inside");
  EXPECT_TRUE(platform::is_directory(folder));
  EXPECT_TRUE(platform::is_directory(folder + "\\"));
  EXPECT_FALSE(platform::is_directory(root_ + "\xd0\xa4\xd0\xbe\xd1\x82"));
  EXPECT_EQ(names_found(folder + "\\*.*"),
            (std::set<std::string>{".", "..", "\xe6\x97\xa5.txt"}));
  EXPECT_EQ(read_all(folder + "\\\xe6\x97\xa5.txt"), "inside");

  // The current directory comes back in UTF-8 too.
  ASSERT_TRUE(SetCurrentDirectoryW(win32_test::wide(folder).c_str()));
  std::string directory;
  ASSERT_TRUE(platform::current_directory(rootDrive_, &directory));
  EXPECT_EQ(directory, folder.substr(3));
}

TEST_F(NamesTest, PatternsMatchCharactersWithoutRegardToCase) {
  const struct {
    const char* pattern;
    std::set<std::string> names;
  } cases[] = {
      // Upper case Cyrillic and Greek find the lower case names, and only
      // them: no look-alike is taken along.
      {"\xd0\xa4\xd0\x9e\xd0\xa2\xd0\x9e.*",
       {"\xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe.txt"}},
      {"\xce\x91.TXT", {"\xce\xb1.txt"}},
      {"A.*", {"a.txt"}},
      {"\xef\xbc\xa1.txt", {"\xef\xbd\x81.txt"}},  // fullwidth A
      // "?" is one character, whatever its length in UTF-8 or UTF-16.
      {"?.txt",
       {"a.txt", "\xce\xb1.txt", "\xef\xbd\x81.txt", "\xf0\x9f\x98\x80.txt",
        "\xc3\xa9.txt"}},
      // Before the dot it may match nothing; in the middle exactly one.
      {"??\xe8\xaa\x9e.txt", {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt"}},
      {"?\xce\xb2?.txt", {"\xce\xb1\xce\xb2\xce\xb3.txt"}},
      {"e?.txt", {"e\xcc\x81.txt"}},
      {"CAF\xc3\x89.*", {"caf\xc3\xa9.txt"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names_found(root_ + c.pattern), c.names) << c.pattern;
  }
}

TEST_F(NamesTest, TextThatIsNotUtf8NamesNothing) {
  // A lone surrogate is listed in these three bytes, which are not UTF-8:
  // even beside a file of the look-alike name they open nothing.
  test_files::WriteFile(root_ + "bad\xef\xbf\xbd.txt", "replacement character");
  uint32_t code = 0;
  EXPECT_EQ(
      win32_test::open_with_code(root_ + "bad\xed\xa0\x80.txt", false, &code),
      nullptr);
  EXPECT_EQ(code, static_cast<uint32_t>(ERROR_NO_UNICODE_TRANSLATION));

  const std::string invalid = root_ + "caf\xe9.txt";  // Latin-1, not UTF-8
  code = 0;
  EXPECT_EQ(win32_test::open_with_code(invalid, false, &code), nullptr);
  EXPECT_EQ(code, static_cast<uint32_t>(ERROR_NO_UNICODE_TRANSLATION));
  DirectorySearch* search = nullptr;
  DirectoryEntry entry{};
  EXPECT_EQ(platform::find_first_entry((invalid + "\\*.*").c_str(),
                                       EntryDetail::kKindOnly, &search, &entry),
            FindResult::kError);
  EXPECT_EQ(search, nullptr);
  EXPECT_EQ(platform::code_number(platform::last_error().code),
            static_cast<uint32_t>(ERROR_NO_UNICODE_TRANSLATION));
  EXPECT_FALSE(platform::is_directory(invalid));
}

// The system allows a lone surrogate in a name. It is listed, and opening
// it fails rather than finding the file whose name looks the same.
TEST_F(NamesTest, ALoneSurrogateIsListedButNeverOpensALookAlike) {
  const std::wstring lone = win32_test::wide(root_) + L"bad\xD800.txt";
  const HANDLE file =
      CreateFileW(lone.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    GTEST_SKIP() << "this system refuses a lone surrogate in a name";
  }
  CloseHandle(file);
  test_files::WriteFile(root_ + "bad\xef\xbf\xbd.txt", "replacement character");
  const std::set<std::string> found = names_found(root_ + "bad*");
  if (found.count("bad\xed\xa0\x80.txt") == 0) {
    GTEST_SKIP() << "this system does not keep the lone surrogate";
  }
  EXPECT_EQ(found, (std::set<std::string>{"bad\xed\xa0\x80.txt",
                                          "bad\xef\xbf\xbd.txt"}));
  uint32_t code = 0;
  EXPECT_EQ(
      win32_test::open_with_code(root_ + "bad\xed\xa0\x80.txt", false, &code),
      nullptr);
  EXPECT_EQ(code, static_cast<uint32_t>(ERROR_NO_UNICODE_TRANSLATION));
}

// Names the system's path resolution would change: a final dot or space
// is stripped there, and "aux.txt" names a device. Listed files of such
// names are opened as they are, never as another file or a device.
TEST_F(NamesTest, ListedNamesAreOpenedAsTheyAre) {
  const char* const names[] = {"aux.txt", "nul", "trail.", "space "};
  test_files::WriteFile(root_ + "trail", "the look-alike");
  test_files::WriteFile(root_ + "space", "the look-alike");
  for (const char* name : names) {
    const std::wstring path = win32_test::system_form(root_ + name);
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      GTEST_SKIP() << "this system does not make a file named [" << name << "]";
    }
    const std::string contents = std::string("file ") + name;
    DWORD written = 0;
    WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()),
              &written, nullptr);
    CloseHandle(file);
  }
  const std::set<std::string> found = names_found(root_ + "*.*");
  for (const char* name : names) {
    if (found.count(name) == 0) {
      GTEST_SKIP() << "this system does not list [" << name << "] as such";
    }
    EXPECT_EQ(read_all(root_ + name), std::string("file ") + name) << name;
  }
}

TEST_F(NamesTest, LogFilesOpenByTheirUtf8Name) {
  const std::string name = root_ + "\xd0\xbb\xd0\xbe\xd0\xb3 \xe6\x97\xa5.log";
  FILE* log = platform::open_text_file(name.c_str(), "wt");
  ASSERT_NE(log, nullptr);
  fputs("\xce\xb1\n", log);
  fclose(log);
  // Text mode: the line end is CR LF; the bytes are the UTF-8 given.
  EXPECT_EQ(read_all(name), "\xce\xb1\r\n");
}

TEST(UnicodeTextTest, RootsCompareWithoutRegardToCase) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Q:\\\xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe\\",
       "q:\\\xd1\x84\xd0\x9e\xd0\xa2\xd0\x9e\\", true},
      {"Q:\\\xce\xb1\\", "Q:\\\xce\x91\\", true},
      {"Q:\\a\\", "Q:\\\xce\xb1\\", false},
      {"Q:\\a\\", "Q:\\\xef\xbd\x81\\", false},
      {"Q:\\caf\xc3\xa9\\", "Q:\\CAF\xc3\x89\\", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::same_root(c.a, c.b), c.same) << c.a << " " << c.b;
  }
}

TEST(UnicodeTextTest, LengthsCountUtf16Units) {
  EXPECT_EQ(platform::text_length("abc"), 3u);
  EXPECT_EQ(platform::text_length("\xce\xb1\xce\xb2\xce\xb3"), 3u);
  EXPECT_EQ(platform::text_length("\xe6\x97\xa5\xe6\x9c\xac"), 2u);
  EXPECT_EQ(platform::text_length("\xf0\x9f\x98\x80"), 2u);
  EXPECT_EQ(platform::max_search_length(), 32767u);
}

TEST(UnicodeTextTest, PathsSplitAndJoinByCharacters) {
  const platform::PathParts parts = platform::split_path(
      "Q:\\\xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe\\\xe6\x97\xa5.\xce\xb1");
  EXPECT_EQ(parts.drive, "Q:");
  EXPECT_EQ(parts.directory, "\\\xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe\\");
  EXPECT_EQ(parts.name, "\xe6\x97\xa5");
  EXPECT_EQ(parts.extension, ".\xce\xb1");
  EXPECT_EQ(
      platform::join_path("Q:", "\\\xd0\xa4\xd0\xbe", "\xe6\x97\xa5", ".txt"),
      "Q:\\\xd0\xa4\xd0\xbe\\\xe6\x97\xa5.txt");
}

// Full paths of 300 and 1,000 characters: past MAX_PATH the layer hands
// the system the \\?\ form.
class LongPathTest : public win32_test::TempFolderTest {};

TEST_F(LongPathTest, FoldersAndFilesPastMaxPathAreReached) {
  for (const size_t target : {300u, 1000u}) {
    std::string folder = root_ + "L" + std::to_string(target);
    make_folder(folder);
    while (folder.size() < target - 20) {
      const size_t room = target - 20 - folder.size();
      folder += '\\';
      folder.append(room < 90 ? room + 1 : 90, 'd');
      make_folder(folder);
    }
    folder += "\\";
    const std::string file = folder + "\xce\xb1-file.txt";
    test_files::WriteFile(file, "deep");
    ASSERT_GE(file.size(), target - 10) << file;
    EXPECT_TRUE(platform::is_directory(folder)) << target;
    EXPECT_EQ(names_found(folder + "*.*"),
              (std::set<std::string>{".", "..", "\xce\xb1-file.txt"}))
        << target;
    EXPECT_EQ(read_all(file), "deep") << target;
    // The same file through a path with "/" and ".." in it.
    const std::string roundabout = root_ + "L" + std::to_string(target) +
                                   "/../" + file.substr(root_.size());
    EXPECT_EQ(read_all(roundabout), "deep") << target;
  }
}

}  // namespace
