// Nothing in a tree is passed over in silence: hidden folders are walked,
// a folder swapped for a link after its parent was listed is refused, a run
// that runs out of memory ends with the fatal message, a deep tree is
// walked whole under a low descriptor limit (and files opened ahead give
// way there), and directories too large to be kept in memory are still
// read whole.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "e2e_fixture.h"
#include "sanitizers.h"

namespace e2e {
namespace {

using Limits = std::vector<std::pair<int, uint64_t>>;

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos;
       end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class WholeTreeTest : public E2eTest {
 protected:
  RunResult RunLimited(std::vector<std::string> args, Limits limits,
                       std::vector<EnvVar> env = {}) const {
    RunRequest request;
    request.args = std::move(args);
    request.cwd = tmp_.path();
    request.env = std::move(env);
    request.limits = std::move(limits);
    return RunTool(request);
  }

  // The run's output is `head`, then the blocks of report lines in some
  // order (the order the system lists the folders in), then `tail`.
  testing::AssertionResult CompletedWithBlocks(
      const RunResult& result, const std::vector<std::string>& head,
      std::vector<std::vector<std::string>> blocks, const Lines& tail) const {
    if (!result.exited || result.status != 0 || !result.err.empty()) {
      return testing::AssertionFailure()
             << "status " << result.status << ", stderr " << result.err;
    }
    const std::vector<std::string> lines = SplitLines(result.out);
    size_t reported = 0;
    for (const auto& block : blocks) reported += block.size();
    if (lines.size() < head.size() + reported ||
        !std::equal(head.begin(), head.end(), lines.begin())) {
      return testing::AssertionFailure() << "head differs:\n" << result.out;
    }
    const std::vector<std::string> middle(
        lines.begin() + static_cast<long>(head.size()),
        lines.begin() + static_cast<long>(head.size() + reported));
    std::vector<size_t> order(blocks.size());
    std::iota(order.begin(), order.end(), 0);
    bool found = false;
    do {
      std::vector<std::string> joined;
      for (size_t i : order) {
        joined.insert(joined.end(), blocks[i].begin(), blocks[i].end());
      }
      found = joined == middle;
    } while (!found && std::next_permutation(order.begin(), order.end()));
    if (!found) {
      return testing::AssertionFailure() << "reports differ:\n" << result.out;
    }
    const std::vector<std::string> rest(
        lines.begin() + static_cast<long>(head.size() + reported), lines.end());
    return LinesMatch(Joined(rest), tail);
  }
};

// ---- Hidden folders --------------------------------------------------------

struct HiddenCase {
  const char* name;
  bool compare;
  const char* faultPath;  // verify: the fault that damages the tree
  const char* faultOp;
};

class HiddenFolderTest : public WholeTreeTest,
                         public testing::WithParamInterface<HiddenCase> {};

// A damaged and a missing file in .config/app: each is reported, and the
// summary cannot say that all files are fine.
TEST_P(HiddenFolderTest, DamagedAndMissingFilesAreReported) {
  const HiddenCase& c = GetParam();
  if (!c.compare) SKIP_WITHOUT_FAULTS();
  WriteFile(Host("t1/top.txt"), "top\n");
  WriteFile(Host("t1/.config/app/settings.db"), "settings-data");
  WriteFile(Host("t1/.config/app/keys"), "key");
  const std::string root1 = Root("t1");
  const std::string root2 = Root("t2");
  const std::string settings = root1 + target_.Rel(".config/app/settings.db");
  const std::string keys = root1 + target_.Rel(".config/app/keys");
  // t1, .config and app, each with "." and "..".
  Counts counts{9, 3, 7, 3 * RoundUp(1, sector_)};
  std::vector<std::vector<std::string>> blocks;
  std::vector<std::string> outcome;
  RunResult result;
  if (c.compare) {
    // The copy: settings.db damaged at byte 7 with its time kept, keys lost.
    WriteFile(Host("t2/top.txt"), "top\n");
    WriteFile(Host("t2/.config/app/settings.db"), "settingX-data");
    for (const char* name : {"top.txt", ".config/app/settings.db"}) {
      SetComparedTime(Host(std::string("t1/") + name), 1700000000, 0);
      SetComparedTime(Host(std::string("t2/") + name), 1700000000, 0);
    }
    blocks = {
        {"** " + settings + " starting at 7 files differ"},
        {"*** path2 " + root2 + target_.Rel(".config/app/keys") + " no match"}};
    counts.files = 2;
    counts.bytes = 2 * RoundUp(1, sector_);
    outcome = {" *** 1 files failed to compare ***",
               " *** 1 files path2 could not be accessed ***"};
    result = Run({Arg("t1"), Arg("t2"), "/v3", "/e"});
  } else if (std::string(c.faultOp) == "read") {
    blocks = {{"", "Read Error " + settings,
               "***  Error 23 Read ERROR_CRC                " + SystemSays(EIO),
               "    starting at offset 0 - rest of file skipped"}};
    outcome = {" *** 1 files failed to verify ***"};
    result = Run({Arg("t1"), "/v3", "/e"}, FaultEnv(c.faultPath, "read", 0, 0));
  } else {
    blocks = {
        {"*** path1 " + keys + " cannot be accessed",
         "*** Error 2 Open ERROR_FILE_NOT_FOUND     " + SystemSays(ENOENT)}};
    counts.bytes = 2 * RoundUp(1, sector_);  // keys was never opened
    outcome = {" *** 1 files could not be accessed ***"};
    result =
        Run({Arg("t1"), "/v3", "/e"}, FaultEnv(c.faultPath, "vanish", 0, 0));
  }
  const std::vector<std::string> head = {
      c.compare ? CompareHeader(root1, root2, "*.*")
                : ModeHeader("Verify", root1, "*.*")};
  const Lines tail = c.compare ? CompareTail(root1, root2, counts, outcome)
                               : VerifyTail(root1, counts, outcome);
  EXPECT_TRUE(CompletedWithBlocks(result, head, blocks, tail));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HiddenFolderTest,
    testing::Values(HiddenCase{"CompareDamagedAndMissing", true, "", ""},
                    HiddenCase{"VerifyReadFailure", false, "/settings.db",
                               "read"},
                    HiddenCase{"VerifyVanished", false, "/keys", "vanish"}),
    [](const testing::TestParamInfo<HiddenCase>& info) {
      return std::string(info.param.name);
    });

// ---- A folder swapped for a link -------------------------------------------

struct SwapCase {
  const char* name;
  bool compare;
  const char* linkTarget;  // relative to fix/
};

class SwappedFolderTest : public WholeTreeTest,
                          public testing::WithParamInterface<SwapCase> {};

// fix/a is a folder when fix/ is listed and a link when the walk enters it
// (the fault library swaps it at that moment): it is refused with code 5,
// and nothing the link leads to is walked.
TEST_P(SwappedFolderTest, IsRefusedNotEntered) {
  const SwapCase& c = GetParam();
  SKIP_WITHOUT_FAULTS();
  MakeDirs(Host("fix/a"));
  WriteFile(Host("fix/f.txt"), "file\n");
  WriteFile(Host("outside/secret.txt"), "secret\n");
  WriteFile(Host("copy/f.txt"), "file\n");
  MakeDirs(Host("copy/a"));
  SetComparedTime(Host("fix/f.txt"), 1700000000, 0);
  SetComparedTime(Host("copy/f.txt"), 1700000000, 0);
  std::vector<EnvVar> env = FaultEnv("/fix/a", "tolink", 0, 0);
  env.emplace_back("QUORV_FAULT_TARGET", c.linkTarget);
  std::vector<std::string> args = {Arg("fix")};
  if (c.compare) args.push_back(Arg("copy"));
  args.insert(args.end(), {"/v3", "/e"});
  const RunResult result = Run(args, env);

  const std::string root = Root("fix");
  Lines expected = {Exact(c.compare ? CompareHeader(root, Root("copy"), "*.*")
                                    : ModeHeader("Verify", root, "*.*")),
                    Exact("*** path1 " + root + "a/ cannot be accessed"),
                    // The system's word for a link opened as a folder.
                    Exact("*** Error 5 Open ERROR_ACCESS_DENIED      " +
                          SystemSays(ENOTDIR))};
  // fix with "." and "..", and a, counted when it was met.
  const Counts counts{4, 1, 2, RoundUp(1, sector_)};
  const std::vector<std::string> outcome = {
      c.compare ? " *** 1 files path1 could not be accessed ***"
                : " *** 1 files could not be accessed ***"};
  Append(&expected, c.compare ? CompareTail(root, Root("copy"), counts, outcome)
                              : VerifyTail(root, counts, outcome));
  EXPECT_TRUE(Completed(result, expected));
  struct stat info;
  EXPECT_EQ(lstat(Host("fix/a").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the swap did not happen";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwappedFolderTest,
    testing::Values(SwapCase{"VerifyLinkOutOfTheTree", false, "../outside"},
                    SwapCase{"VerifyLinkToTheParent", false, ".."},
                    SwapCase{"CompareLinkOutOfTheTree", true, "../outside"},
                    SwapCase{"CompareLinkToTheParent", true, ".."}),
    [](const testing::TestParamInfo<SwapCase>& info) {
      return std::string(info.param.name);
    });

// ---- Out of memory ---------------------------------------------------------

// Under an address-space limit the run ends with the fatal "cannot
// allocate" message and status 100 wherever memory runs out, never with an
// abort. The limit is found where a small tree just completes; a tree with
// a large directory listing then needs more than that.
TEST_F(WholeTreeTest, OutOfMemoryEndsWithTheFatalMessage) {
#ifdef QUORV_TEST_ASAN
  GTEST_SKIP() << "AddressSanitizer needs more address space than any limit";
#endif
#ifdef QUORV_TEST_TSAN
  GTEST_SKIP() << "ThreadSanitizer needs more address space than any limit";
#endif
  if (RunnerIsUsed()) GTEST_SKIP() << "a limit would apply to the runner";
  WriteFile(Host("small/a.txt"), "a");
  const std::string longName(200, 'n');
  for (int i = 0; i < 20000; ++i) {
    WriteFile(Host(Fmt("large/%05d", i) + longName), "");
  }
  const auto completes = [&](uint64_t mebibytes) {
    const RunResult run =
        RunLimited({Arg("small"), "/v3"}, {{RLIMIT_AS, mebibytes << 20}});
    return run.exited && run.status == 0 &&
           run.out.find(kAllOk) != std::string::npos;
  };
  uint64_t low = 1;      // fails
  uint64_t high = 1024;  // completes
  ASSERT_TRUE(completes(high));
  ASSERT_FALSE(completes(low));
  while (high - low > 1) {
    const uint64_t middle = (low + high) / 2;
    (completes(middle) ? high : low) = middle;
  }

  const RunResult result =
      RunLimited({Arg("large"), "/v3"}, {{RLIMIT_AS, (high + 2) << 20}});
  ASSERT_TRUE(result.exited) << "ended by signal " << result.status;
  EXPECT_EQ(result.status, 100);
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> lines = SplitLines(result.out);
  ASSERT_EQ(lines.size(), 2u) << result.out;
  EXPECT_EQ(lines[0], ModeHeader("Verify", Root("large"), "*.*"));
  unsigned long long size = 0;
  char end = 0;
  EXPECT_EQ(sscanf(lines[1].c_str(), "Error : ** cannot allocate %llu bytes%c",
                   &size, &end),
            1)
      << lines[1];
  EXPECT_GT(size, 0u);
}

// ---- Deep trees ------------------------------------------------------------

// A chain of one-letter folders as deep as the path limit allows, a file in
// each, walked whole with 64 descriptors: descriptors do not grow with the
// depth.
TEST_F(WholeTreeTest, DeepTreeIsWalkedWholeUnderALowDescriptorLimit) {
  if (target_.windows()) GTEST_SKIP() << "POSIX descriptor limits";
  const std::string root = Root("fix");
  // The deepest folder's search text (folder and "*.*") fits PATH_MAX.
  const size_t depth = (PATH_MAX - 3 - root.size()) / 2;
  ASSERT_GT(depth, 1000u);
  MakeDirs(Host("fix"));
  int fd = open(Host("fix").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (size_t level = 0;; ++level) {
    const int file = openat(fd, "f", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, "x", 1), 1);
    close(file);
    if (level == depth) break;
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
    const int child = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(child, 0);
    fd = child;
  }
  close(fd);
  std::string deepest = root;
  for (size_t level = 0; level < depth; ++level) deepest += "d/";
  // One level more would be refused for its path length.
  ASSERT_LE(deepest.size() + 3, static_cast<size_t>(PATH_MAX));
  ASSERT_GT(deepest.size() + 2 + 3, static_cast<size_t>(PATH_MAX));

  const RunResult result =
      RunLimited({Arg("fix"), "/v3"}, {{RLIMIT_NOFILE, 64}});
  const uint32_t folders = static_cast<uint32_t>(depth) + 1;
  const Counts counts{3 * folders, folders, 2 * folders,
                      folders * RoundUp(1, sector_)};
  Lines expected = {Exact(ModeHeader("Verify", root, "*.*"))};
  Append(&expected, VerifyTail(root, counts, {kAllOk}));
  EXPECT_TRUE(Completed(result, expected));
}

// Files opened ahead of their turn give way where descriptors are few:
// with room for the files of one turn but not for those ahead, every file
// is still checked, and none is reported as one that cannot be opened.
struct FewDescriptorsCase {
  bool compare;
  bool uncached;  // /-c
};

class FewDescriptorsTest
    : public WholeTreeTest,
      public testing::WithParamInterface<FewDescriptorsCase> {};

TEST_P(FewDescriptorsTest, EveryFileIsStillChecked) {
  if (target_.windows()) GTEST_SKIP() << "POSIX descriptor limits";
  const FewDescriptorsCase& c = GetParam();
  const uint32_t files = 40;
  for (uint32_t i = 0; i < files; ++i) {
    for (const char* tree : {"t1/", "t2/"}) {
      const std::string path = Host(tree + Fmt("f%02u.bin", i));
      WritePattern(path, 3000);
      SetComparedTime(path, 1600000000, 0);
    }
  }
  std::vector<std::string> args = {Arg("t1")};
  if (c.compare) args.push_back(Arg("t2"));
  args.push_back("/v3");
  if (c.uncached) args.push_back("/-c");
  // The folder, "." and "..".
  const Counts counts{3, files, 2, files * RoundUp(3000, sector_)};
  Lines expected;
  if (c.compare) {
    expected.push_back(Exact(CompareHeader(Root("t1"), Root("t2"), "*.*")));
    Append(&expected, CompareTail(Root("t1"), Root("t2"), counts, {kAllSame}));
  } else {
    expected.push_back(Exact(ModeHeader("Verify", Root("t1"), "*.*")));
    Append(&expected, VerifyTail(Root("t1"), counts, {kAllOk}));
  }
  // Standard streams, the two listings of the folder and one pair leave
  // room for a few more, far fewer than the files a folder opens ahead.
  EXPECT_TRUE(Completed(RunLimited(args, {{RLIMIT_NOFILE, 12}}), expected));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FewDescriptorsTest,
    testing::Values(FewDescriptorsCase{false, false},
                    FewDescriptorsCase{false, true},
                    FewDescriptorsCase{true, false},
                    FewDescriptorsCase{true, true}),
    [](const testing::TestParamInfo<FewDescriptorsCase>& info) {
      return std::string(info.param.compare ? "Compare" : "Verify") +
             (info.param.uncached ? "Uncached" : "");
    });

// ---- Directories too large to keep -----------------------------------------

// A folder with more entries, and one with more bytes of names, than a
// listing keeps in memory: every file is still checked, as the walk and
// its pass read them for themselves.
TEST_F(WholeTreeTest, FoldersPastTheListingLimitsAreReadWhole) {
  if (target_.windows()) GTEST_SKIP() << "the POSIX listing limits";
  // 65,537 entries with "." and "..".
  for (int i = 0; i < 65535; ++i) WriteFile(Host(Fmt("many/%05d", i)), "");
  // 16,450 names of 255 bytes: more than 4 MiB.
  const std::string pad(250, 'p');
  for (int i = 0; i < 16450; ++i) {
    WriteFile(Host(Fmt("long/%05d", i) + pad), "");
  }
  const RunResult result = Run({Arg(""), "/v3"});
  const std::string root = Root("");
  // The top, many and long, each with "." and "..".
  const Counts counts{9, 65535 + 16450, 6, 0};
  Lines expected = {Exact(ModeHeader("Verify", root, "*.*"))};
  Append(&expected, VerifyTail(root, counts, {kAllOk}));
  EXPECT_TRUE(Completed(result, expected));
}

}  // namespace
}  // namespace e2e
