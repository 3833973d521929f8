// Drive letters: roots on mapped drives, each drive's current directory,
// drive-relative paths, and the current drive kept across a resolution.
// Windows only; two spare letters are pointed at this case's folders.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace e2e {
namespace {

constexpr int64_t kSeconds = 1500000000;

class WindowsDriveTest : public E2eTest {
 protected:
  void SetUp() override {
    if (!target_.windows()) GTEST_SKIP() << "drive letters are Windows only";
    const std::vector<Target::SpareDrive>& spares = target_.SpareDrives();
    if (spares.size() < 2) {
      GTEST_SKIP() << "needs two spare drive letters (QUORV_TEST_SPARE_DRIVES)";
    }
    x_ = spares[0].drive;
    y_ = spares[1].drive;
    // X: holds data/ and work/; Y: holds at its root what data/ holds, and
    // so does work/sub/, all with the same times.
    for (const char* tree : {"x/data/", "y/", "x/work/sub/"}) {
      WritePattern(Host(std::string(tree) + "a.txt"), 10);
      WritePattern(Host(std::string(tree) + "sub/b.txt"), 20);
      SetComparedTime(Host(std::string(tree) + "a.txt"), kSeconds, 0);
      SetComparedTime(Host(std::string(tree) + "sub/b.txt"), kSeconds, 0);
    }
    WritePattern(Host("x/work/readme"), 5);
    WritePattern(Host("x/work/readme.txt"), 6);
    WritePattern(Host("x/work/notes.txt"), 7);
    PointLink(spares[0].link, Host("x"));
    PointLink(spares[1].link, Host("y"));
  }

  // `text` with the letters X and Y (either case) before a colon made the
  // spare drives' letters, in the same case.
  std::string Drives(const std::string& text) const {
    const auto upper = [](char c) {
      return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    };
    std::string out = text;
    for (size_t i = 0; i + 1 < out.size(); ++i) {
      if (out[i + 1] != ':') continue;
      char letter;
      if (upper(out[i]) == 'X') {
        letter = upper(x_[0]);
      } else if (upper(out[i]) == 'Y') {
        letter = upper(y_[0]);
      } else {
        continue;
      }
      out[i] = out[i] == upper(out[i])
                   ? letter
                   : static_cast<char>(std::tolower(letter));
    }
    return out;
  }

  // Runs the tool with the working folder `cwd` below the temporary folder:
  // "" keeps the fixtures' drive current, "x/work" makes X:\work current.
  RunResult RunIn(const std::string& cwd,
                  const std::vector<std::string>& args) const {
    RunRequest request;
    for (const std::string& arg : args) request.args.push_back(Drives(arg));
    request.cwd = Host(cwd);
    return RunTool(request);
  }

  std::string x_;
  std::string y_;
};

// ---- Resolution ------------------------------------------------------------

struct DriveCase {
  const char* arg;
  const char* cwd;       // see RunIn
  const char* root;      // as printed, with the letters X and Y
  const char* hostRoot;  // the folder behind it, below the temporary folder
  const char* pattern;
  std::vector<std::string> files;  // handled in the root, without recursion
  uint32_t directories;
  uint32_t dots;  // a drive's root lists no "." and ".."
};

class DriveResolutionTest : public WindowsDriveTest,
                            public testing::WithParamInterface<DriveCase> {};

TEST_P(DriveResolutionTest, ResolvesToRootAndPattern) {
  const DriveCase& c = GetParam();
  const std::string root = Drives(c.root);
  Lines expected = Banner();
  expected.push_back(Exact(ModeHeader("Verify", root, c.pattern)));
  Append(&expected, Echo(16, sector_, true));
  Counts counts{c.directories, 0, c.dots, 0};
  for (const std::string& name : FilesInOrder(Host(c.hostRoot))) {
    if (std::find(c.files.begin(), c.files.end(), name) == c.files.end()) {
      continue;
    }
    const uint64_t size =
        std::filesystem::file_size(Host(c.hostRoot) + "/" + name);
    expected.push_back(Exact(Fmt("%-64s", (root + name).c_str()) +
                             Progress(size, Transfer()) + "OK  "));
    ++counts.files;
    counts.bytes += RoundUp(size, sector_);
  }
  ASSERT_EQ(counts.files, c.files.size());
  Append(&expected, VerifyTail(root, counts, {kAllOk}));
  EXPECT_TRUE(Completed(RunIn(c.cwd, {c.arg, "/v1", "/-s"}), expected));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DriveResolutionTest,
    testing::Values(
        DriveCase{
            "X:\\data", "", "X:\\data\\", "x/data", "*.*", {"a.txt"}, 4, 2},
        // The letter keeps the case it was typed in.
        DriveCase{
            "x:\\data", "", "x:\\data\\", "x/data", "*.*", {"a.txt"}, 4, 2},
        DriveCase{
            "X:\\data\\", "", "X:\\data\\", "x/data", "*.*", {"a.txt"}, 4, 2},
        // A drive alone is its current directory: the root of a drive that
        // was never made current, whichever drive is current.
        DriveCase{"Y:", "", "Y:\\", "y", "*.*", {"a.txt"}, 2, 0},
        DriveCase{"Y:", "x/work", "Y:\\", "y", "*.*", {"a.txt"}, 2, 0},
        DriveCase{"X:data", "", "X:\\data\\", "x/data", "*.*", {"a.txt"}, 4, 2},
        // The current drive alone is the current directory.
        DriveCase{"X:",
                  "x/work",
                  "X:\\work\\",
                  "x/work",
                  "*.*",
                  {"notes.txt", "readme", "readme.txt"},
                  4,
                  2},
        // A relative directory stays relative, behind the current drive.
        DriveCase{"sub\\*.txt",
                  "x/work",
                  "X:sub\\",
                  "x/work/sub",
                  "*.txt",
                  {"a.txt"},
                  4,
                  2},
        DriveCase{"..\\data",
                  "x/work",
                  "X:..\\data\\",
                  "x/data",
                  "*.*",
                  {"a.txt"},
                  4,
                  2},
        // No directory typed: the current directory is put before the name.
        DriveCase{"readme",
                  "x/work",
                  "X:\\work\\",
                  "x/work",
                  "readme.*",
                  {"readme", "readme.txt"},
                  4,
                  2},
        DriveCase{"sub",
                  "x/work",
                  "X:\\work\\sub\\",
                  "x/work/sub",
                  "*.*",
                  {"a.txt"},
                  4,
                  2},
        // Separators doubled or at the end, "." and "..": found as the
        // system resolves them, printed as typed.
        DriveCase{"X:\\work\\\\sub",
                  "",
                  "X:\\work\\\\sub\\",
                  "x/work/sub",
                  "*.*",
                  {"a.txt"},
                  4,
                  2},
        DriveCase{"X:\\data\\\\",
                  "",
                  "X:\\data\\\\",
                  "x/data",
                  "*.*",
                  {"a.txt"},
                  4,
                  2},
        DriveCase{"X:\\work\\.\\sub\\..\\sub\\\\*.txt",
                  "",
                  "X:\\work\\.\\sub\\..\\sub\\\\",
                  "x/work/sub",
                  "*.txt",
                  {"a.txt"},
                  4,
                  2},
        DriveCase{"sub\\\\*.txt",
                  "x/work",
                  "X:sub\\\\",
                  "x/work/sub",
                  "*.txt",
                  {"a.txt"},
                  4,
                  2},
        // The namespace forms: handed to the system as they are, with the
        // root printed as typed.
        DriveCase{"\\\\?\\X:\\data",
                  "",
                  "\\\\?\\X:\\data\\",
                  "x/data",
                  "*.*",
                  {"a.txt"},
                  4,
                  2},
        DriveCase{"\\\\?\\X:\\work\\readme",
                  "x/data",
                  "\\\\?\\X:\\work\\",
                  "x/work",
                  "readme.*",
                  {"readme", "readme.txt"},
                  4,
                  2},
        DriveCase{"\\\\.\\X:\\data\\",
                  "",
                  "\\\\.\\X:\\data\\",
                  "x/data",
                  "*.*",
                  {"a.txt"},
                  4,
                  2}));

TEST_F(WindowsDriveTest, MissingPathIsFatal) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"X:\\nosuch\\x.txt"},
       R"(Error : \*\* path1 X:\\nosuch\\x\.txt not valid .*)"},
      // Relative to the current directory on the current drive.
      {{"nosuch\\x.txt"}, R"(Error : \*\* path1 nosuch\\x\.txt not valid .*)"},
      {{"X:\\data", "nosuch\\"}, R"(Error : \*\* path2 nosuch\\ not valid .*)"},
      {{"X:\\data", "Y:\\nosuch\\"},
       R"(Error : \*\* path2 Y:\\nosuch\\ not valid .*)"},
      // Shares that are not there, and a namespace form naming nothing.
      {{"\\\\nosuch-quorv\\share\\dir"},
       R"(Error : \*\* path1 \\\\nosuch-quorv\\share\\dir not valid .*)"},
      {{"\\\\?\\UNC\\nosuch-quorv\\share"},
       R"(Error : \*\* path1 \\\\\?\\UNC\\nosuch-quorv\\share not valid .*)"},
      {{"X:\\data", "\\\\nosuch-quorv"},
       R"(Error : \*\* path2 \\\\nosuch-quorv not valid .*)"},
      {{"\\\\?\\X:\\nosuch\\"},
       R"(Error : \*\* path1 \\\\\?\\X:\\nosuch\\ not valid .*)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    Lines expected = Banner();
    expected.push_back(Pattern(Drives(c.message)));
    EXPECT_TRUE(EndedFatally(RunIn("", c.args), expected));
  }
}

// ---- Compare runs across drives --------------------------------------------

struct DriveCompareCase {
  const char* path1;
  const char* path2;
  const char* cwd;
  const char* root1;
  const char* root2;
  const char* hostRoot1;
  uint32_t directories;
  uint32_t dots;
};

class DriveCompareTest : public WindowsDriveTest,
                         public testing::WithParamInterface<DriveCompareCase> {
};

TEST_P(DriveCompareTest, EveryFileIsTheSame) {
  const DriveCompareCase& c = GetParam();
  const std::string root1 = Drives(c.root1);
  const std::string root2 = Drives(c.root2);
  Lines expected = Banner();
  expected.push_back(Exact(CompareHeader(root1, root2, "*.*")));
  Append(&expected, Echo(16, sector_, true));
  Counts counts;
  WalkModel model;
  model.pass = [&](const std::string& hostDir, const std::string&, Lines* out,
                   bool*) {
    for (const std::string& name : FilesInOrder(hostDir)) {
      const uint64_t size = std::filesystem::file_size(hostDir + "/" + name);
      ++counts.files;
      counts.bytes += RoundUp(size, sector_);
      out->push_back(Exact(FileStart(size, name) + " " +
                           Progress(size, Transfer()) + "same"));
    }
  };
  WalkCounts walk;
  bool stop = false;
  ModelWalk(model, Host(c.hostRoot1), root1, &expected, &walk, &stop);
  counts.directories = walk.directories;
  counts.dots = walk.dots;
  EXPECT_EQ(counts.directories, c.directories);
  EXPECT_EQ(counts.dots, c.dots);
  EXPECT_EQ(counts.files, 2u);
  Append(&expected, CompareTail(root1, root2, counts, {kAllSame}));
  EXPECT_TRUE(Completed(RunIn(c.cwd, {c.path1, c.path2}), expected));
}

INSTANTIATE_TEST_SUITE_P(
    Drives, DriveCompareTest,
    testing::Values(
        DriveCompareCase{"X:\\data", "Y:\\", "", "X:\\data\\", "Y:\\", "x/data",
                         6, 4},
        // Walked from a drive's root, which lists no dot entries.
        DriveCompareCase{"Y:", "X:\\data", "", "Y:\\", "X:\\data\\", "y", 4, 2},
        // Resolving Y: makes it current for a moment; "sub" must still be
        // found on X:, which Y:\sub would answer too.
        DriveCompareCase{"Y:", "sub", "x/work", "Y:\\", "X:\\work\\sub\\", "y",
                         4, 2},
        // Tree 1 is walked relative to X:'s current directory after Y: was
        // resolved, so X:\work must still be X:'s current directory.
        DriveCompareCase{"sub\\", "Y:", "x/work", "X:sub\\", "Y:\\",
                         "x/work/sub", 6, 4}));

// ---- Shares ----------------------------------------------------------------

struct ShareCase {
  const char* arg;   // with \\S for the share
  const char* root;  // as printed, the same way
  const char* hostRoot;
  const char* pattern;
  std::vector<std::string> files;
};

class ShareTest : public WindowsDriveTest,
                  public testing::WithParamInterface<ShareCase> {
 protected:
  void SetUp() override {
    WindowsDriveTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const Target::SpareDrive* share = target_.SpareShare();
    if (share == nullptr) {
      GTEST_SKIP()
          << "needs a share mapped to a folder (QUORV_TEST_SPARE_SHARE)";
    }
    share_ = share->drive;
    PointLink(share->link, Host("x"));
  }

  // `text` with "\\S" made the share.
  std::string Shares(const std::string& text) const {
    std::string out = text;
    const size_t at = out.find("\\\\S");
    if (at != std::string::npos) out.replace(at, 3, share_);
    return Drives(out);
  }

  std::string share_;  // "\\server\share"
};

// A share is a root without a drive letter; the header and every line show
// it as typed.
TEST_P(ShareTest, IsWalkedAsARoot) {
  const ShareCase& c = GetParam();
  const std::string root = Shares(c.root);
  Lines expected = Banner();
  expected.push_back(Exact(ModeHeader("Verify", root, c.pattern)));
  Append(&expected, Echo(16, sector_, true));
  Counts counts{4, 0, 2, 0};
  for (const std::string& name : FilesInOrder(Host(c.hostRoot))) {
    if (std::find(c.files.begin(), c.files.end(), name) == c.files.end()) {
      continue;
    }
    const uint64_t size =
        std::filesystem::file_size(Host(c.hostRoot) + "/" + name);
    expected.push_back(Exact(Fmt("%-64s", (root + name).c_str()) +
                             Progress(size, Transfer()) + "OK  "));
    ++counts.files;
    counts.bytes += RoundUp(size, sector_);
  }
  ASSERT_EQ(counts.files, c.files.size());
  Append(&expected, VerifyTail(root, counts, {kAllOk}));
  EXPECT_TRUE(Completed(RunIn("", {Shares(c.arg), "/v1", "/-s"}), expected));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ShareTest,
    testing::Values(
        ShareCase{"\\\\S\\data", "\\\\S\\data\\", "x/data", "*.*", {"a.txt"}},
        ShareCase{"\\\\S\\work\\readme",
                  "\\\\S\\work\\",
                  "x/work",
                  "readme.*",
                  {"readme", "readme.txt"}},
        ShareCase{
            "\\\\S\\data\\\\", "\\\\S\\data\\\\", "x/data", "*.*", {"a.txt"}},
        ShareCase{"\\\\S\\work\\..\\data",
                  "\\\\S\\work\\..\\data\\",
                  "x/data",
                  "*.*",
                  {"a.txt"}}));

// The \\?\UNC form of a share, against a drive: every file the same.
TEST_F(WindowsDriveTest, ShareComparesWithADrive) {
  const Target::SpareDrive* share = target_.SpareShare();
  if (share == nullptr) {
    GTEST_SKIP() << "needs a share mapped to a folder (QUORV_TEST_SPARE_SHARE)";
  }
  PointLink(share->link, Host("x"));
  const std::string root1 =
      "\\\\?\\UNC\\" + share->drive.substr(2) + "\\data\\";
  const std::string root2 = Drives("Y:\\");
  Lines expected = Banner();
  expected.push_back(Exact(CompareHeader(root1, root2, "*.*")));
  Append(&expected, Echo(16, sector_, true));
  Counts counts;
  WalkModel model;
  model.pass = [&](const std::string& hostDir, const std::string&, Lines* out,
                   bool*) {
    for (const std::string& name : FilesInOrder(hostDir)) {
      const uint64_t size = std::filesystem::file_size(hostDir + "/" + name);
      ++counts.files;
      counts.bytes += RoundUp(size, sector_);
      out->push_back(Exact(FileStart(size, name) + " " +
                           Progress(size, Transfer()) + "same"));
    }
  };
  WalkCounts walk;
  bool stop = false;
  ModelWalk(model, Host("x/data"), root1, &expected, &walk, &stop);
  counts.directories = walk.directories;
  counts.dots = walk.dots;
  EXPECT_EQ(counts.files, 2u);
  Append(&expected, CompareTail(root1, root2, counts, {kAllSame}));
  EXPECT_TRUE(Completed(RunIn("", {root1.substr(0, root1.size() - 1), root2}),
                        expected));
}

// Roots are compared without regard to case, the drive letter included.
TEST_F(WindowsDriveTest, SameRootInAnotherCaseIsADuplicate) {
  const std::string root1 = Drives("x:\\data\\");
  const std::string root2 = Drives("X:\\DATA\\");
  Lines expected = Banner();
  expected.push_back(Exact("** Warning ** Path names are duplicated " + root1));
  expected.push_back(Exact(CompareHeader(root1, root2, "*.*")));
  Append(&expected, Echo(16, sector_, true));
  expected.push_back(Exact(DirLine(root1)));
  expected.push_back(
      Exact(FileStart(10, "a.txt") + " " + Progress(10, Transfer()) + "same"));
  expected.push_back(Exact(DirLine(root1 + "sub\\")));
  expected.push_back(
      Exact(FileStart(20, "b.txt") + " " + Progress(20, Transfer()) + "same"));
  Append(&expected,
         CompareTail(root1, root2, {6, 2, 4, 2 * RoundUp(10, sector_)},
                     {kAllSame}));
  EXPECT_TRUE(Completed(RunIn("", {"x:\\data", "X:\\DATA"}), expected));
}

}  // namespace
}  // namespace e2e
