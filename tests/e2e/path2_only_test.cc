// /x: a compare also reports the entries that only path2 holds, one line
// per file or folder (a folder once, not its contents), selected by the
// pattern, /s, /min and /max as path1's files are, and counted in the
// summary. Checked line by line on small trees, and as a set against what
// `diff -rq` and `rclone check` find on one damaged copy.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "copy_damage.h"
#include "e2e_fixture.h"

namespace e2e {
namespace {

constexpr int64_t kSeconds = 1600000000;

class Path2OnlyTest : public E2eTest {
 protected:
  void File(const std::string& rel, uint64_t size) {
    WritePattern(Host(rel), size);
    SetComparedTime(Host(rel), kSeconds, 0);
  }
  std::string Root1() const { return Root("t1"); }
  std::string Root2() const { return Root("t2"); }
};

// Relative paths (with "/") of the "not in path1" lines of a run's output,
// folders with a final "/".
std::set<std::string> OnlyInPath2(const std::string& output,
                                  const std::string& root2, char separator) {
  std::set<std::string> found;
  std::istringstream lines(output);
  const std::string head = "*** path2 " + root2;
  const std::string tail = " not in path1";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(head, 0) != 0 || line.size() < head.size() + tail.size() ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
      continue;
    }
    std::string rel =
        line.substr(head.size(), line.size() - head.size() - tail.size());
    std::replace(rel.begin(), rel.end(), separator, '/');
    found.insert(rel);
  }
  return found;
}

struct SelectionCase {
  const char* label;
  std::vector<std::string> options;  // after the two paths
  const char* pattern;               // of path1; "*.*" when typed without
  uint64_t minSize;
  uint64_t maxSize;
  bool recurse;
  std::vector<std::string> extras;  // expected, in any order
};

class SelectionTest : public Path2OnlyTest,
                      public testing::WithParamInterface<SelectionCase> {};

// path1 holds two files and no folder; path2 holds them and files of
// several names and sizes, and a folder with a file in it.
TEST_P(SelectionTest, ExtrasAreSelectedAsPathOnesFilesAre) {
  const SelectionCase& c = GetParam();
  File("t1/a.txt", 10);
  File("t1/b.log", 2000);
  File("t2/a.txt", 10);
  File("t2/b.log", 2000);
  File("t2/c.txt", 5);
  File("t2/d.log", 300);
  File("t2/e.txt", 3000);
  File("t2/newdir/f.txt", 1);
  auto selected = [&](const std::string& name, uint64_t size) {
    const std::string pattern = c.pattern;
    if (pattern != "*.*" && name.size() >= 4 &&
        name.substr(name.size() - 4) != pattern.substr(1)) {
      return false;
    }
    return (c.minSize == 0 || size >= c.minSize) &&
           (c.maxSize == 0 || size <= c.maxSize);
  };
  Lines expected = Banner();
  expected.push_back(Exact(CompareHeader(Root1(), Root2(), c.pattern)));
  Append(&expected, Echo(16, sector_, true, c.minSize, c.maxSize));
  Counts counts;
  WalkModel model;
  model.recurse = c.recurse;
  model.pass = [&](const std::string& hostDir, const std::string&, Lines* out,
                   bool*) {
    for (const std::string& name : FilesInOrder(hostDir)) {
      const uint64_t size = std::filesystem::file_size(hostDir + "/" + name);
      if (!selected(name, size)) continue;
      ++counts.files;
      counts.bytes += RoundUp(size, sector_);
      out->push_back(Exact(FileStart(size, name) + " same"));
    }
  };
  WalkCounts walk;
  bool stop = false;
  ModelWalk(model, Host("t1"), Root1(), &expected, &walk, &stop);
  counts.directories = walk.directories;
  counts.dots = walk.dots;
  // The folder's own extras follow its files, in path2's listing order;
  // under a pattern, which a folder's name need not match, the files first
  // and then the folders, from a second listing.
  const bool everyName = std::string(c.pattern) == "*.*";
  for (const bool folders : {false, true}) {
    for (const Entry& entry : EnumerationOrder(Host("t2"))) {
      if (!everyName && entry.directory != folders) continue;
      if (everyName && folders) break;
      const std::string shown = entry.directory ? entry.name + "/" : entry.name;
      if (std::find(c.extras.begin(), c.extras.end(), shown) ==
          c.extras.end()) {
        continue;
      }
      expected.push_back(
          Exact("*** path2 " + Root2() + target_.Rel(entry.name) +
                (entry.directory ? std::string(1, target_.separator()) : "") +
                " not in path1"));
    }
  }
  Append(&expected, CompareTail(Root1(), Root2(), counts,
                                {Fmt(" *** %zu entries only in path2 ***",
                                     c.extras.size())}));
  std::vector<std::string> args = {
      std::string(c.pattern) == "*.*"
          ? Arg("t1")
          : Arg("t1") + target_.separator() + c.pattern,
      Arg("t2"), "/x"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  EXPECT_TRUE(Completed(Run(args), expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionTest,
    testing::Values(
        SelectionCase{"all",
                      {},
                      "*.*",
                      0,
                      0,
                      true,
                      {"c.txt", "d.log", "e.txt", "newdir/"}},
        // Without subfolders walked, no folder is reported either.
        SelectionCase{"no_subfolders",
                      {"/-s"},
                      "*.*",
                      0,
                      0,
                      false,
                      {"c.txt", "d.log", "e.txt"}},
        // Folders are walked whatever the pattern: reported all the same.
        SelectionCase{
            "pattern", {}, "*.txt", 0, 0, true, {"c.txt", "e.txt", "newdir/"}},
        SelectionCase{"pattern_no_subfolders",
                      {"/-s"},
                      "*.txt",
                      0,
                      0,
                      false,
                      {"c.txt", "e.txt"}},
        SelectionCase{"minimum",
                      {"/min", "100"},
                      "*.*",
                      100,
                      0,
                      true,
                      {"d.log", "e.txt", "newdir/"}},
        SelectionCase{"maximum",
                      {"/max", "1000", "/-s"},
                      "*.*",
                      0,
                      1000,
                      false,
                      {"c.txt", "d.log"}}),
    [](const testing::TestParamInfo<SelectionCase>& info) {
      return std::string(info.param.label);
    });

// Without /x a copy with extra entries prints what it always printed; with
// it, the same lines and, after each folder's, its extras, and the count.
TEST_F(Path2OnlyTest, WithoutTheOptionNothingChanges) {
  CopyDamage damage(tmp_.path());
  damage.Build();
  const RunResult plain = Run({Arg("t1"), Arg("t2"), "/e", "/-t"});
  const RunResult extra = Run({Arg("t1"), Arg("t2"), "/e", "/-t", "/x"});
  ASSERT_TRUE(plain.exited && extra.exited);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(extra.status, 0);
  EXPECT_EQ(plain.out.find("not in path1"), std::string::npos);
  EXPECT_EQ(plain.out.find("only in path2"), std::string::npos);
  // Everything but the extras' lines and their count is the plain run's
  // (times aside).
  auto kept = [](const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      if (line.find("not in path1") != std::string::npos ||
          line.find("entries only in path2") != std::string::npos ||
          line.find("seconds (") != std::string::npos ||
          line.find("Time is 0 sec") != std::string::npos) {
        continue;
      }
      lines.push_back(line);
    }
    return lines;
  };
  EXPECT_EQ(kept(plain.out), kept(extra.out));
  const std::set<std::string> extras =
      OnlyInPath2(extra.out, Root2(), target_.separator());
  EXPECT_NE(
      extra.out.find(Fmt(" *** %zu entries only in path2 ***", extras.size())),
      std::string::npos);
  EXPECT_EQ(extras, damage.OnlyInCopy());
}

// Extras never stop the run: after the first folder's extras, the next
// folder's file is compared all the same.
TEST_F(Path2OnlyTest, ExtrasDoNotStopTheRun) {
  File("t1/s1/a.txt", 10);
  File("t1/s2/b.txt", 20);
  File("t2/s1/a.txt", 10);
  File("t2/s2/b.txt", 20);
  std::string first;
  for (const Entry& entry : EnumerationOrder(Host("t1"))) {
    if (entry.directory && entry.name[0] != '.') {
      first = entry.name;
      break;
    }
  }
  const std::string second = first == "s1" ? "s2" : "s1";
  File("t2/" + first + "/extra.txt", 5);
  const RunResult run = Run({Arg("t1"), Arg("t2"), "/x"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  const std::string extra = "*** path2 " + Root2() + first +
                            target_.separator() + "extra.txt not in path1\n";
  const std::string secondFile =
      FileStart(second == "s1" ? 10 : 20, second == "s1" ? "a.txt" : "b.txt") +
      " same\n";
  const size_t extraAt = run.out.find(extra);
  ASSERT_NE(extraAt, std::string::npos) << run.out;
  EXPECT_NE(run.out.find(secondFile, extraAt), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" *** 1 entries only in path2 ***"),
            std::string::npos);
}

// A name matches as the system opens it: exactly on POSIX, whatever the
// letter case on Windows (and under Wine, which opens host files so).
TEST_F(Path2OnlyTest, NamesMatchAsTheSystemMatchesThem) {
  File("t1/Name.txt", 10);
  File("t2/name.txt", 10);
  const RunResult run = Run({Arg("t1"), Arg("t2"), "/x", "/v2"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  const bool extra =
      run.out.find("*** path2 " + Root2() + "name.txt not in path1\n") !=
      std::string::npos;
  const bool missing = run.out.find("*** path2 " + Root2() +
                                    "Name.txt no match\n") != std::string::npos;
  if (target_.windows()) {
    EXPECT_FALSE(extra) << run.out;
    EXPECT_FALSE(missing) << run.out;
    EXPECT_NE(run.out.find(kAllSame), std::string::npos) << run.out;
  } else {
    EXPECT_TRUE(extra) << run.out;
    EXPECT_TRUE(missing) << run.out;
  }
}

// A path2 folder that cannot be listed is reported as such, and counted.
TEST_F(Path2OnlyTest, FolderOfPathTwoThatCannotBeListed) {
  if (target_.windows()) GTEST_SKIP() << "POSIX permissions";
  File("t1/sub/a.txt", 10);
  File("t2/sub/a.txt", 10);
  tmp_.Chmod("t2/sub", 0);
  const RunResult run = RunUnprivileged({Arg("t1"), Arg("t2"), "/x", "/e"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0);
  const std::string folder = Root2() + "sub/";
  EXPECT_NE(run.out.find("*** path2 " + folder + "a.txt\n*** Error 5 "),
            std::string::npos)
      << run.out;
  EXPECT_NE(
      run.out.find("*** path2 " + folder + " cannot be accessed\n*** Error 5 "),
      std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(" *** 2 files path2 could not be accessed ***"),
            std::string::npos)
      << run.out;
}

// The extras are the entries `diff -rq` says only the copy holds.
TEST_F(Path2OnlyTest, ExtrasAreDiffsOnlyInLines) {
  if (!HaveProgram("diff")) GTEST_SKIP() << "diff is not installed";
  CopyDamage damage(tmp_.path());
  damage.Build();
  const RunResult run = Run({Arg("t1"), Arg("t2"), "/e", "/x", "/v2"});
  ASSERT_TRUE(run.exited);
  RunRequest request;
  request.cwd = tmp_.path();
  const RunResult diff = RunProgram({"diff", "-rq", "t1", "t2"}, request);
  ASSERT_TRUE(diff.exited);
  ASSERT_EQ(diff.status, 1) << diff.err;
  EXPECT_EQ(OnlyInPath2(run.out, Root2(), target_.separator()),
            DiffOnlyIn(diff.out, tmp_.path(), "t2"));
}

// rclone compares files only: with the copy as its source, its "+" lines
// (only in the source) are the files of the extras, and of the folders
// among them.
TEST_F(Path2OnlyTest, ExtrasHoldRclonesPlusLines) {
  if (!HaveProgram("rclone")) GTEST_SKIP() << "rclone is not installed";
  CopyDamage damage(tmp_.path());
  damage.Build();
  const RunResult run = Run({Arg("t1"), Arg("t2"), "/e", "/x", "/v2"});
  ASSERT_TRUE(run.exited);
  const std::set<std::string> files = damage.FilesBelow(
      OnlyInPath2(run.out, Root2(), target_.separator()), "t2");
  const std::map<std::string, char> classes = RcloneClasses(tmp_.path());
  std::set<std::string> plus;
  for (const auto& [path, mark] : classes) {
    if (mark == '+') plus.insert(path);
  }
  EXPECT_FALSE(plus.empty());
  EXPECT_EQ(files, plus);
}

}  // namespace
}  // namespace e2e
