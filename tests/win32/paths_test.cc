// Drives, current directories and path texts through the runtime.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include "quorv/platform/paths.h"

#include <windows.h>

#include <set>
#include <string>

#include "test_files.h"
#include "win32_fixture.h"

namespace {

using platform::PathParts;

// In every row the parts, put one after another, give the path back unchanged, and the two flags
// tell whether drive and directory hold any text. The extension starts at the last dot of the
// final component: the dot in \a.b\c belongs to the directory.
TEST(SplitPathTest, PartsAsTheRuntimeSplitsThem) {
  // With its two backslashes this is 302 characters, more than the 256 of the runtime's _MAX_DIR,
  // so fixed buffers of that size could not hold it.
  const std::string longDirectory = "\\" + std::string(300, 'd') + "\\";
  const struct {
    std::string path;
    PathParts parts;
  } cases[] = {
      {"C:\\data\\readme.txt",
       {"C:", "\\data\\", "readme", ".txt", true, true}},
      {"readme", {"", "", "readme", "", false, false}},
      {"c:sub\\*.txt", {"c:", "sub\\", "*", ".txt", true, true}},
      {"D:", {"D:", "", "", "", true, false}},
      {"C:\\my.dir\\", {"C:", "\\my.dir\\", "", "", true, true}},
      {"\\a.b\\c", {"", "\\a.b\\", "c", "", false, true}},
      {"backup.tar.gz", {"", "", "backup.tar", ".gz", false, false}},
      {"..\\up", {"", "..\\", "up", "", false, true}},
      // Roots without a drive letter stand where the drive would.
      {"\\\\server\\share\\dir\\a.txt",
       {"\\\\server\\share", "\\dir\\", "a", ".txt", true, true}},
      {"//server/share/dir", {"//server/share", "/", "dir", "", true, true}},
      {"\\\\server\\share", {"\\\\server\\share", "", "", "", true, false}},
      {"\\\\?\\Q:\\data", {"\\\\?\\Q:", "\\", "data", "", true, true}},
      {"\\\\?\\UNC\\server\\share\\d.x\\",
       {"\\\\?\\UNC\\server\\share", "\\d.x\\", "", "", true, true}},
      {"\\\\?\\unc\\server\\share",
       {"\\\\?\\unc\\server\\share", "", "", "", true, false}},
      {"\\\\.\\Q:\\data\\", {"\\\\.\\Q:", "\\data\\", "", "", true, true}},
      // A separator tripled at the start is no root: the runtime's split.
      {"\\\\\\x", {"", "\\\\\\", "x", "", false, true}},
      // Longer than the runtime's fixed part sizes.
      {"E:" + longDirectory + "name.ext",
       {"E:", longDirectory, "name", ".ext", true, true}},
  };
  for (const auto& c : cases) {
    const PathParts parts = platform::split_path(c.path);
    EXPECT_EQ(parts.drive, c.parts.drive) << c.path;
    EXPECT_EQ(parts.directory, c.parts.directory) << c.path;
    EXPECT_EQ(parts.name, c.parts.name) << c.path;
    EXPECT_EQ(parts.extension, c.parts.extension) << c.path;
    EXPECT_EQ(parts.hasDrive, c.parts.hasDrive) << c.path;
    EXPECT_EQ(parts.hasDirectory, c.parts.hasDirectory) << c.path;
  }
}

// A backslash is added only when the directory is not empty and does not already end in one. D:
// with name therefore stays D:name, relative to the drive's current directory; D:\name could be
// another file.
TEST(JoinPathTest, PartsAreJoinedWithASeparatorAfterTheDirectory) {
  const std::string longDirectory = "\\" + std::string(400, 'd');
  const struct {
    const char* drive;
    std::string directory;
    const char* name;
    const char* extension;
    std::string joined;
  } cases[] = {
      {"C:", "\\data", "readme", ".txt", "C:\\data\\readme.txt"},
      {"C:", "\\data\\", "", "", "C:\\data\\"},
      {"c:", "sub\\", "*", ".*", "c:sub\\*.*"},
      {"", "\\", "*", ".*", "\\*.*"},
      {"D:", "", "name", "", "D:name"},
      {"D:", "", "", "", "D:"},
      {"\\\\server\\share", "\\dir\\", "a", ".txt",
       "\\\\server\\share\\dir\\a.txt"},
      {"\\\\?\\Q:", "\\data", "", "", "\\\\?\\Q:\\data\\"},
      {"\\\\?\\UNC\\s\\x", "\\", "", "", "\\\\?\\UNC\\s\\x\\"},
      {"C:", longDirectory, "", "", "C:" + longDirectory + "\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::join_path(c.drive, c.directory, c.name, c.extension),
              c.joined)
        << c.drive << c.directory << c.name << c.extension;
  }
}

TEST(DriveTextTest, LettersAndNumbersCountFromA) {
  const struct {
    int number;
    const char* text;
  } cases[] = {{0, "A:"}, {2, "C:"}, {25, "Z:"}};
  for (const auto& c : cases) {
    EXPECT_EQ(platform::drive_text(c.number), c.text);
    EXPECT_EQ(platform::drive_number(c.text), c.number);
    // 'a' - 'A' is 32, which turns C (67) into c (99). The braces make a string of these two
    // characters; with parentheses the first would be taken as a repeat count.
    const std::string lower{static_cast<char>(c.text[0] + ('a' - 'A')), ':'};
    EXPECT_EQ(platform::drive_number(lower), c.number) << lower;
  }
  // A root without a letter has no number.
  for (const char* root : {"", "\\\\server\\share", "\\\\?\\C:", "\\\\.\\C:"}) {
    // \\?\C: and \\.\C: hold a letter too, but not as their first character, and so count as
    // having none.
    EXPECT_EQ(platform::drive_number(root), -1) << root;
  }
}

TEST(SameRootTest, RootsCompareWithoutRegardToCase) {
  EXPECT_TRUE(platform::same_root("C:\\Data\\", "c:\\DATA\\"));
  EXPECT_FALSE(platform::same_root("C:\\data\\", "C:\\data2\\"));
  EXPECT_FALSE(platform::same_root("C:\\data\\", "D:\\data\\"));
}

// Starts each test in a current directory that holds a known folder, sub, and a known file, a.txt,
// so that relative and drive-relative texts have fixed answers.
class DriveTest : public win32_test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // A failed ASSERT in the base class returns from its own SetUp only; without this check the
    // lines below would go on with a root_ that may not exist.
    if (HasFatalFailure()) return;
    win32_test::make_folder(root_ + "sub");
    test_files::WriteFile(root_ + "a.txt", "a");
    driveText_ = root_.substr(0, 2);
    ASSERT_TRUE(SetCurrentDirectoryA(root_.c_str()));
  }

  // Another drive the system has, or -1.
  int other_drive() const {
    // Bit 0 stands for A, bit 1 for B and so on. With C and D present the mask is 0xC, and a
    // temporary folder on C (2) makes this return 3.
    const DWORD drives = GetLogicalDrives();
    for (int drive = 0; drive < 26; ++drive) {
      if (drive != rootDrive_ && (drives & (DWORD{1} << drive)) != 0) {
        return drive;
      }
    }
    return -1;
  }

  std::string driveText_;  // "C:"
};

TEST_F(DriveTest, CurrentDirectoryHasNeitherDriveNorLeadingSeparator) {
  std::string directory = "unchanged";
  ASSERT_TRUE(SetCurrentDirectoryA((root_ + "sub").c_str()));
  ASSERT_TRUE(platform::current_directory(rootDrive_, &directory));
  EXPECT_EQ(directory, root_.substr(3) + "sub");

  // The backslash matters: C: alone would name the drive's current directory and leave the test in
  // sub.
  ASSERT_TRUE(SetCurrentDirectoryA((driveText_ + "\\").c_str()));
  ASSERT_TRUE(platform::current_directory(rootDrive_, &directory));
  EXPECT_EQ(directory, "") << "at the root";

  const int missing = win32_test::missing_drive();
  if (missing >= 0) {
    // Set again because the string is empty by now; a failing call must leave the caller's text as
    // it was.
    directory = "unchanged";
    EXPECT_FALSE(platform::current_directory(missing, &directory));
    EXPECT_EQ(directory, "unchanged");
  }
}

// A Win32 process has a single current directory, so the one on the drive being left has to be
// remembered separately. It is looked up both from the other drive and after returning.
TEST_F(DriveTest, ChangingDrivesKeepsEachDrivesDirectory) {
  const int other = other_drive();
  if (other < 0) GTEST_SKIP() << "only one drive";
  ASSERT_TRUE(SetCurrentDirectoryA((root_ + "sub").c_str()));
  ASSERT_EQ(platform::current_drive(), rootDrive_);

  platform::set_current_drive(other);
  EXPECT_EQ(platform::current_drive(), other);
  std::string directory;
  ASSERT_TRUE(platform::current_directory(rootDrive_, &directory));
  EXPECT_EQ(directory, root_.substr(3) + "sub") << "seen from another drive";

  platform::set_current_drive(rootDrive_);
  EXPECT_EQ(platform::current_drive(), rootDrive_);
  ASSERT_TRUE(platform::current_directory(rootDrive_, &directory));
  EXPECT_EQ(directory, root_.substr(3) + "sub") << "after coming back";

  // A drive that is not there leaves the current one alone.
  const int missing = win32_test::missing_drive();
  if (missing >= 0) {
    platform::set_current_drive(missing);
    EXPECT_EQ(platform::current_drive(), rootDrive_);
  }
}

TEST_F(DriveTest, IsDirectoryResolvesDriveRelativeText) {
  const int missing = win32_test::missing_drive();
  // With Z missing (25) this is Z:. When every letter from D to Z is taken, ?: serves instead,
  // since a question mark is no drive letter and the expected answers stay false.
  const std::string absent =
      missing < 0 ? std::string("?:")
                  : std::string{static_cast<char>('A' + missing), ':'};
  // Text without a backslash after the colon starts from that drive's current directory, here
  // root_, so C:sub is the folder made in SetUp. Empty text counts as the current directory, and a
  // wildcard is no directory even though it would match entries.
  const struct {
    std::string path;
    bool directory;
  } inRoot[] = {
      {driveText_, true},  // the drive's current directory
      {driveText_ + "sub", true},
      {driveText_ + "a.txt", false},
      {driveText_ + "nosuch", false},
      {"", true},
      {"sub", true},
      {root_ + "sub", true},
      {root_ + "sub\\", true},
      {root_ + "a.txt", false},
      {root_ + "*", false},
      {driveText_ + "\\", true},
      {absent, false},
      {absent + "\\", false},
  };
  for (const auto& c : inRoot) {
    EXPECT_EQ(platform::is_directory(c.path), c.directory) << c.path;
  }
  // The same drive-relative text, from one level down.
  ASSERT_TRUE(SetCurrentDirectoryA((root_ + "sub").c_str()));
  // Now C:sub means sub\sub, which does not exist, while C:.. leads back up to root_.
  EXPECT_FALSE(platform::is_directory(driveText_ + "sub"));
  EXPECT_TRUE(platform::is_directory(driveText_ + ".."));
}

}  // namespace

// Separators doubled or at the end, "." and ".." are resolved as the
// system's full-path service resolves them; a path in the namespace forms
// (\\?\ or \\.\) is handed over as it is; a share that is not there
// names nothing.
TEST_F(DriveTest, EveryFormOfAFullPathIsTakenAsTheSystemTakesIt) {
  // root_ already ends in a backslash, so the first row has a doubled one inside the path. The row
  // ending in ..\a.txt resolves to the file in root_, which exists but is no directory.
  const struct {
    std::string path;
    bool directory;
  } cases[] = {
      {root_ + "\\sub", true},
      {root_ + "sub\\\\", true},
      {root_ + "sub\\\\\\", true},
      {root_ + "sub//", true},
      {root_ + ".\\sub", true},
      {root_ + "sub\\..\\sub\\.", true},
      {root_ + "sub\\\\..\\a.txt", false},
      {"\\\\?\\" + root_ + "sub", true},
      {"\\\\?\\" + root_ + "sub\\", true},
      {"\\\\?\\" + root_ + "a.txt", false},
      {"\\\\.\\" + root_ + "sub", true},
      {"\\\\nosuch-quorv\\share\\sub", false},
      {"\\\\?\\UNC\\nosuch-quorv\\share\\sub", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::is_directory(c.path), c.directory) << c.path;
  }
  // Files are opened and folders listed through the same forms.
  for (const std::string& name :
       {root_ + "\\a.txt", root_ + "sub\\\\..\\a.txt",
        "\\\\?\\" + root_ + "a.txt", "\\\\.\\" + root_ + "a.txt"}) {
    uint32_t code = 99;
    platform::FileHandle* file = win32_test::open_with_code(name, false, &code);
    EXPECT_NE(file, nullptr) << name;
    EXPECT_EQ(code, 0u) << name;
    platform::close_file(file);
  }
  // A set makes the order of the entries irrelevant. The search that goes through sub and back up
  // has to list root_ itself; listing sub would miss a.txt.
  const std::set<std::string> listed = {".", "..", "a.txt", "sub"};
  for (const std::string& search :
       {root_ + "\\*", root_ + "sub\\\\..\\*", "\\\\?\\" + root_ + "*",
        "\\\\.\\" + root_ + "*"}) {
    EXPECT_EQ(win32_test::names_found(search), listed) << search;
  }
}
