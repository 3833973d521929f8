// Verify runs and the two benchmark modes (directory list and seek) on
// trees that complete without failures.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace e2e {
namespace {

enum class Mode { kVerify, kList, kListOpen, kSeek };

struct View {
  Mode mode = Mode::kVerify;
  bool listDirectories = true;
  bool listFiles = true;
  bool recurse = true;
  int buffers = 16;
  uint64_t minSize = 0;
  uint64_t maxSize = 0;
  // Folders that cannot be listed: host path -> the tool's "*** Error" line.
  std::map<std::string, std::string> unreadable;
};

class VerifyTest : public E2eTest {
 protected:
  // The lines of the walk over `rel` for a run seen through `view`, with
  // the counts the summary must show.
  Lines Walk(const std::string& rel, const View& view, Counts* counts) const {
    WalkModel model;
    model.listDirectories = view.listDirectories;
    model.recurse = view.recurse;
    model.unreadable = view.unreadable;
    model.pass = [&](const std::string& hostDir, const std::string& shownDir,
                     Lines* out, bool*) {
      for (const std::string& name : FilesInOrder(hostDir)) {
        const uint64_t size = std::filesystem::file_size(hostDir + "/" + name);
        if ((view.minSize != 0 && size < view.minSize) ||
            (view.maxSize != 0 && size > view.maxSize)) {
          continue;
        }
        ++counts->files;
        if (view.mode != Mode::kList) counts->bytes += RoundUp(size, sector_);
        if (!view.listFiles) continue;
        const std::string full = shownDir + name;
        if (view.mode == Mode::kList) {
          out->push_back(Exact(Fmt("%-78s", full.c_str())));
          continue;
        }
        std::string line = view.listDirectories ? FileStart(size, name)
                                                : Fmt("%-64s", full.c_str());
        if (view.mode == Mode::kVerify) {
          line += Progress(size, Transfer(view.buffers)) + "OK  ";
        } else if (view.mode == Mode::kSeek) {
          line += "Seek";
        }
        out->push_back(Exact(line));
      }
    };
    Lines lines;
    WalkCounts walk;
    bool stop = false;
    ModelWalk(model, Host(rel), target_.Root(Host(rel)), &lines, &walk, &stop);
    counts->directories = walk.directories;
    counts->dots = walk.dots;
    return lines;
  }

  // A whole run over `rel` with the default settings but for `view`.
  Lines WholeRun(const std::string& rel, const View& view,
                 const std::string& pattern = "*.*") const {
    const std::string root = Root(rel);
    const char* word = view.mode == Mode::kSeek     ? "Seek"
                       : view.mode == Mode::kVerify ? "Verify"
                                                    : "Directory list";
    Lines lines;
    if (view.listFiles) Append(&lines, Banner());
    lines.push_back(Exact(ModeHeader(word, root, pattern)));
    if (view.listFiles) {
      Append(&lines,
             Echo(view.buffers, sector_, true, view.minSize, view.maxSize));
    }
    Counts counts;
    Append(&lines, Walk(rel, view, &counts));
    const std::vector<std::string> outcome = {counts.files ? kAllOk : kNoFiles};
    switch (view.mode) {
      case Mode::kVerify:
        Append(&lines, VerifyTail(root, counts, outcome));
        break;
      case Mode::kSeek:
        Append(&lines, SeekTail(root, counts, outcome));
        break;
      case Mode::kList:
        Append(&lines, ListTail(root, counts, false));
        break;
      case Mode::kListOpen:
        Append(&lines, ListTail(root, counts, true));
        break;
    }
    return lines;
  }

  // The model's counts, to pin them to the numbers worked out by hand.
  Counts CountsOf(const std::string& rel, const View& view = {}) const {
    Counts counts;
    Walk(rel, view, &counts);
    return counts;
  }
};

TEST_F(VerifyTest, TopFolderWithOneFileAndTwoEmptySubfolders) {
  WriteFile(Host("fix/a.txt"), "0123456789");
  MakeDirs(Host("fix/s1"));
  MakeDirs(Host("fix/s2"));
  const Counts counts = CountsOf("fix");
  // Three directories entered, each listing "." and "..".
  EXPECT_EQ(counts.directories, 9u);
  EXPECT_EQ(counts.dots, 6u);
  EXPECT_EQ(counts.files, 1u);
  EXPECT_TRUE(Completed(Run({Arg("fix")}), WholeRun("fix", {})));
}

class VerifyTreeTest : public VerifyTest {
 protected:
  VerifyTreeTest() {
    WritePattern(Host("fix/a.txt"), 10);
    WritePattern(Host("fix/sub/b.bin"), Transfer() + 1);
  }
};

struct ViewCase {
  std::vector<std::string> options;
  View view;
};

class VerbosityTest : public VerifyTreeTest,
                      public testing::WithParamInterface<ViewCase> {};

TEST_P(VerbosityTest, ListsWhatTheOptionsAskFor) {
  std::vector<std::string> args = GetParam().options;
  args.push_back(Arg("fix"));
  EXPECT_TRUE(Completed(Run(args), WholeRun("fix", GetParam().view)));
}

View MakeView(Mode mode, bool listDirectories, bool listFiles) {
  View view;
  view.mode = mode;
  view.listDirectories = listDirectories;
  view.listFiles = listFiles;
  return view;
}

INSTANTIATE_TEST_SUITE_P(
    Options, VerbosityTest,
    testing::Values(
        ViewCase{{}, MakeView(Mode::kVerify, true, true)},
        ViewCase{{"/v0"}, MakeView(Mode::kVerify, true, true)},
        ViewCase{{"/v1"}, MakeView(Mode::kVerify, false, true)},
        ViewCase{{"/v2"}, MakeView(Mode::kVerify, true, false)},
        ViewCase{{"/V3"}, MakeView(Mode::kVerify, false, false)},
        ViewCase{{"/v3", "/v1"}, MakeView(Mode::kVerify, false, true)},
        ViewCase{{"/d"}, MakeView(Mode::kList, false, false)},
        ViewCase{{"/d", "/v0"}, MakeView(Mode::kList, true, true)},
        ViewCase{{"/v0", "/d"}, MakeView(Mode::kList, true, true)},
        ViewCase{{"/do"}, MakeView(Mode::kListOpen, false, false)},
        ViewCase{{"/do", "/v0"}, MakeView(Mode::kListOpen, true, true)},
        ViewCase{{"/v1", "/do"}, MakeView(Mode::kListOpen, false, true)},
        ViewCase{{"/f", "x"}, MakeView(Mode::kSeek, true, true)},
        ViewCase{{"/f", "x", "/v1"}, MakeView(Mode::kSeek, false, true)},
        ViewCase{{"/v2", "/f", "x"}, MakeView(Mode::kSeek, true, false)}));

TEST_F(VerifyTreeTest, SeekAndListRunsIgnoreASecondPath) {
  MakeDirs(Host("other"));
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"/f", "x"}, std::vector<std::string>{"/d"}}) {
    std::vector<std::string> args = {Arg("fix"), Arg("other")};
    args.insert(args.end(), options.begin(), options.end());
    const bool seek = options[0] == "/f";
    EXPECT_TRUE(Completed(
        Run(args), WholeRun("fix", seek ? MakeView(Mode::kSeek, true, true)
                                        : MakeView(Mode::kList, false, false))))
        << options[0];
  }
}

TEST_F(VerifyTreeTest, NoRecursionCountsSubfoldersWithoutEnteringThem) {
  MakeDirs(Host("fix/s2"));
  WriteFile(Host("fix/s3/c.txt"), "c");
  View view;
  view.recurse = false;
  const Counts counts = CountsOf("fix", view);
  EXPECT_EQ(counts.directories, 6u);  // fix, its "." and "..", 3 subfolders
  EXPECT_EQ(counts.dots, 2u);
  EXPECT_EQ(counts.files, 1u);
  EXPECT_TRUE(Completed(Run({Arg("fix"), "/-s"}), WholeRun("fix", view)));
}

TEST_F(VerifyTreeTest, DotNamedFolderIsCountedAndWalked) {
  WriteFile(Host("fix/.cache/c.txt"), "c");
  const Counts counts = CountsOf("fix");
  EXPECT_EQ(counts.directories, 9u);  // fix, sub, .cache, their dot entries
  EXPECT_EQ(counts.dots, 7u);         // the six dot entries and .cache
  EXPECT_EQ(counts.files, 3u);        // .cache/c.txt is checked too
  EXPECT_TRUE(Completed(Run({Arg("fix")}), WholeRun("fix", {})));
}

// A listing run hands folders to threads that list them ahead of the walk,
// within bounds: how many listings they keep, how many descriptors of
// folders they hold. This tree goes past both: a folder of more subfolders
// than the listings kept, each with something below, and a chain deeper
// than the descriptors held. Its lines must be the walk's, in the walk's
// order, and stay so under a descriptor limit that one descriptor per
// folder listed ahead would break.
class ListAheadTest : public VerifyTest {
 protected:
  ListAheadTest() {
    for (int i = 0; i < 700; ++i) {
      const std::string folder = Fmt("fix/wide/w%03d", i);
      if (i % 3 == 0) {
        WriteFile(Host(folder + "/f.txt"), "f");
      } else {
        MakeDirs(Host(folder + (i % 3 == 1 ? "/.d/e" : "/s")));
      }
    }
    std::string chain = "fix/deep";
    for (int level = 0; level < 40; ++level) {
      chain += "/d";
      WriteFile(Host(chain + "/x.txt"), "x");
      MakeDirs(Host(chain + "/side"));
    }
    WriteFile(Host("fix/top.txt"), "t");
  }

  RunResult RunWithDescriptors(const std::vector<std::string>& args,
                               uint64_t descriptors) const {
    RunRequest request;
    request.args = args;
    request.cwd = tmp_.path();
    request.limits = {{RLIMIT_NOFILE, descriptors}};
    return RunTool(request);
  }

  const View view_ = MakeView(Mode::kList, true, true);
};

TEST_F(ListAheadTest, WideAndDeepTreeIsListedInTheWalksOrder) {
  const Counts counts = CountsOf("fix", view_);
  // fix, wide, deep, the 700 w*, 233 .d with their 233 e, 233 s, 40 d and
  // 40 side: each with its two dot entries; and the 233 .d themselves.
  const unsigned entered = 3 + 700 + 3 * 233 + 80;
  EXPECT_EQ(counts.directories, 3u * entered);
  EXPECT_EQ(counts.dots, 2u * entered + 233);
  EXPECT_EQ(counts.files, 1u + 234 + 40);
  const Lines expected = WholeRun("fix", view_);
  EXPECT_TRUE(Completed(Run({Arg("fix"), "/d", "/v0"}), expected));
  if (RunnerIsUsed()) return;  // a limit would apply to the runner
  EXPECT_TRUE(
      Completed(RunWithDescriptors({Arg("fix"), "/d", "/v0"}, 64), expected));
}

TEST_F(ListAheadTest, FoldersThatCannotBeOpenedAreReportedInTheirTurn) {
  if (target_.windows()) GTEST_SKIP() << "POSIX permissions";
  const std::string denied =
      "*** Error 5 Open ERROR_ACCESS_DENIED      " + SystemSays(EACCES);
  View view = view_;
  // The first folders of the walk, one far into the wide folder, and one
  // deep in the chain, where only the threads ahead open them first.
  for (const char* rel :
       {"fix/wide/w000", "fix/wide/w601", "fix/deep/d/d/d/d/d/d/d/d/d/d/d"}) {
    tmp_.Chmod(rel, 0);
    view.unreadable[Host(rel)] = denied;
  }
  EXPECT_TRUE(Completed(RunUnprivileged({Arg("fix"), "/d", "/v0"}),
                        WholeRun("fix", view)));
}

TEST_F(ListAheadTest, FolderFailingToOpenIsReportedWithTheSystemsWord) {
  SKIP_WITHOUT_FAULTS();
  View view = view_;
  const std::string rel = "fix/deep/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d";
  view.unreadable[Host(rel)] =
      "*** Error 23 Open ERROR_CRC                " + SystemSays(EIO);
  EXPECT_TRUE(Completed(
      Run({Arg("fix"), "/d", "/v0"}, FaultEnv("/" + rel, "opendir", 0, EIO)),
      WholeRun("fix", view)));
}

TEST_F(VerifyTest, TreeWithoutFilesReportsNoFiles) {
  MakeDirs(Host("empty"));
  MakeDirs(Host("nested/s/t"));
  for (const char* rel : {"empty", "nested"}) {
    SCOPED_TRACE(rel);
    const RunResult result = Run({Arg(rel)});
    EXPECT_TRUE(Completed(result, WholeRun(rel, {})));
    // Nothing was timed, so no note and a zero rate.
    EXPECT_NE(result.out.find("\n 0.000 seconds (              0 bytes/sec)"),
              std::string::npos);
  }
  EXPECT_EQ(CountsOf("nested").directories, 9u);
}

struct WindowCase {
  std::vector<std::string> options;
  uint64_t minSize;
  uint64_t maxSize;
};

class SizeWindowTest : public VerifyTest,
                       public testing::WithParamInterface<WindowCase> {
 protected:
  SizeWindowTest() {
    WriteFile(Host("fix/z0"), "");
    WritePattern(Host("fix/f5"), 5);
    WritePattern(Host("fix/f10"), 10);
    WritePattern(Host("fix/f100"), 100);
  }
};

TEST_P(SizeWindowTest, OnlyFilesInsideTheWindowAreHandled) {
  std::vector<std::string> args = GetParam().options;
  args.push_back(Arg("fix"));
  View view;
  view.minSize = GetParam().minSize;
  view.maxSize = GetParam().maxSize;
  EXPECT_TRUE(Completed(Run(args), WholeRun("fix", view)));
}

INSTANTIATE_TEST_SUITE_P(
    Options, SizeWindowTest,
    testing::Values(WindowCase{{}, 0, 0},  // the 0-byte file: no percentage
                    WindowCase{{"/min", "1"}, 1, 0},
                    WindowCase{{"/min", "5"}, 5, 0},
                    WindowCase{{"/max", "10"}, 0, 10},
                    WindowCase{{"/min", "5", "/max", "10"}, 5, 10},
                    WindowCase{{"/min", "10", "/max", "10"}, 10, 10},
                    WindowCase{{"/min", "101"}, 101, 0}));

struct ChunkCase {
  const char* name;
  uint64_t size;
  const char* progress;  // with 16 x 512-byte transfers
};

class ChunkTest : public VerifyTest,
                  public testing::WithParamInterface<std::vector<std::string>> {
};

// Percentages worked out by hand for 8192-byte transfers, on a terminal.
TEST_P(ChunkTest, PercentagesFollowTheChunks) {
  // Wine draws a console on a terminal with escape sequences of its own:
  // there the lines are read from a pipe, without percentages.
  const bool onTerminal = !target_.windows();
  if (Transfer() != 8192) GTEST_SKIP() << "worked out for 512-byte sectors";
  const ChunkCase cases[] = {
      {"one-byte", 1, "  0%\b\b\b\b"},
      {"transfer", 8192, "  0%\b\b\b\b"},
      {"transfer-plus-one", 8193, "  0%\b\b\b\b 99%\b\b\b\b"},
      {"three-and-a-bit", 3 * 8192 + 100,
       "  0%\b\b\b\b 33%\b\b\b\b 66%\b\b\b\b 99%\b\b\b\b"},
      {"odd", 1000, "  0%\b\b\b\b"},
  };
  Counts counts;
  for (const ChunkCase& c : cases) {
    WritePattern(Host(std::string("fix/") + c.name), c.size);
    counts.bytes += RoundUp(c.size, sector_);
  }
  const std::string root = Root("fix");
  Lines expected = Banner();
  expected.push_back(Exact(ModeHeader("Verify", root, "*.*")));
  Append(&expected, Echo(16, sector_, true));
  expected.push_back(Exact(DirLine(root)));
  for (const std::string& name : FilesInOrder(Host("fix"))) {
    for (const ChunkCase& c : cases) {
      if (name == c.name) {
        expected.push_back(Exact(FileStart(c.size, name) +
                                 (onTerminal ? c.progress : "") + "OK  "));
      }
    }
  }
  counts.directories = 3;
  counts.dots = 2;
  counts.files = 5;
  Append(&expected, VerifyTail(root, counts, {kAllOk}));
  std::vector<std::string> args = GetParam();
  args.push_back(Arg("fix"));
  EXPECT_TRUE(
      Completed(onTerminal ? RunOnTerminal(args) : Run(args), expected));
}

// Without the cache the last chunk of a size that is no sector multiple
// must still read.
INSTANTIATE_TEST_SUITE_P(Cache, ChunkTest,
                         testing::Values(std::vector<std::string>{},
                                         std::vector<std::string>{"/-c"}));

TEST_F(VerifyTest, PastTwentyTwoMillionBytesThePercentageDividesFirst) {
  if (target_.windows()) {
    GTEST_SKIP() << "Wine draws a console on a terminal with escape "
                    "sequences of its own";
  }
  if (sector_ != 512) GTEST_SKIP() << "worked out for 512-byte sectors";
  // 5,120,000-byte chunks; at 25,600,000 the total is divided first:
  // 25,600,000 / 320,000 = 80, where multiplying first gives 79.
  const uint64_t size = 32000099;
  WriteSparse(Host("fix/big.bin"), size);
  const std::string root = Root("fix");
  Lines expected = Banner();
  expected.push_back(Exact(ModeHeader("Verify", root, "*.*")));
  Append(&expected, Echo(10000, sector_, true));
  expected.push_back(Exact(DirLine(root)));
  expected.push_back(Exact(FileStart(size, "big.bin") +
                           "  0%\b\b\b\b 15%\b\b\b\b 31%\b\b\b\b 47%\b\b\b\b"
                           " 63%\b\b\b\b 80%\b\b\b\b 96%\b\b\b\bOK  "));
  Append(&expected,
         VerifyTail(root, {3, 1, 2, RoundUp(size, sector_)}, {kAllOk}));
  EXPECT_TRUE(
      Completed(RunOnTerminal({Arg("fix"), "/buf", "10000"}), expected));
}

TEST_F(VerifyTest, FileOverFourGibibytesIsReadWhole) {
  // Percentages on a terminal; Wine draws a console there with escape
  // sequences of its own, so the Windows tool writes to a pipe.
  const bool onTerminal = !target_.windows();
  std::optional<OutputOnTerminal> terminal;
  if (onTerminal) terminal.emplace();
  const uint64_t size = (uint64_t{1} << 32) + 1000;
  WriteSparse(Host("fix/big.bin"), size);
  View view;
  view.buffers = 10000;
  const Lines expected = WholeRun("fix", view);
  // The size field holds all ten digits, and the percentages run through
  // the whole file rather than its low 32 bits of size.
  const std::string& fileLine = expected[5].text;
  EXPECT_EQ(fileLine.rfind("4294968296 big.bin", 0), 0u) << fileLine;
  if (onTerminal) {
    EXPECT_NE(fileLine.find(" 90%\b\b\b\bOK  "), std::string::npos) << fileLine;
  }
  const std::vector<std::string> args = {Arg("fix"), "/buf", "10000"};
  EXPECT_TRUE(
      Completed(onTerminal ? RunOnTerminal(args) : Run(args), expected));
}

TEST_F(VerifyTest, NamesWithFormatCharactersArePrintedAsTheyAre) {
  WritePattern(Host("fix/100% %s %d %n.txt"), 20);
  if (target_.windows()) {
    // A Windows name holds neither a backslash nor a control character,
    // and Wine shows a host name that is not UTF-8 under another name.
    WritePattern(Host("fix/d%s%n/%% %x.bin"), 30);
  } else {
    WritePattern(Host("fix/d%s%n/back\\slash %%"), 30);
    WritePattern(Host("fix/caf\xe9 \x01.bin"), 40);  // not UTF-8, a control
  }
  for (const char* verbosity : {"/v0", "/v1"}) {
    SCOPED_TRACE(verbosity);
    View view;
    view.listDirectories = verbosity[2] == '0';
    EXPECT_TRUE(Completed(Run({Arg("fix"), verbosity}), WholeRun("fix", view)));
  }
}

// Links to files are files, links to folders are counted but never
// entered, and FIFOs, sockets, devices and dangling links are not listed.
TEST_F(VerifyTest, LinksAndSpecialFilesFollowTheEnumerationRules) {
  if (target_.windows()) GTEST_SKIP() << "POSIX file kinds";
  WritePattern(Host("fix/a.txt"), 10);
  WritePattern(Host("fix/sub/b.txt"), 20);
  ASSERT_EQ(symlink("a.txt", Host("fix/to-file").c_str()), 0);
  ASSERT_EQ(symlink("sub", Host("fix/to-dir").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", Host("fix/dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(Host("fix/fifo").c_str(), 0644), 0);
  const Counts counts = CountsOf("fix");
  EXPECT_EQ(counts.directories, 7u);  // fix, sub, their dot entries, to-dir
  EXPECT_EQ(counts.files, 3u);        // a.txt, to-file, b.txt
  EXPECT_TRUE(Completed(Run({Arg("fix")}), WholeRun("fix", {})));
}

TEST_F(VerifyTest, SeekRunPositionsEveryFileWithoutReading) {
  // Sizes 1 and 0: the position before the start is refused and ignored.
  WriteFile(Host("fix/z0"), "");
  WritePattern(Host("fix/s1"), 1);
  WritePattern(Host("fix/s2"), 2);
  WritePattern(Host("fix/sub/s3"), 3 * Transfer() + 7);
  MakeDirs(Host("empty"));
  View view;
  view.mode = Mode::kSeek;
  for (const char* rel : {"fix", "empty"}) {
    SCOPED_TRACE(rel);
    const RunResult result = Run({Arg(rel), "/f", "-"});
    EXPECT_TRUE(Completed(result, WholeRun(rel, view)));
    if (std::string(rel) == "empty") {
      EXPECT_NE(result.out.find("\n 0.000 seconds (0.000 avg)  clock = "),
                std::string::npos);
    }
  }
}

TEST_F(VerifyTest, SizeWindowBoundsAreSixtyFourBits) {
  const uint64_t bound = (uint64_t{1} << 32) + 1;
  WriteSparse(Host("fix/big.bin"), bound + 10);
  WritePattern(Host("fix/small.bin"), 100);
  View view;
  view.buffers = 10000;
  view.minSize = bound;
  EXPECT_TRUE(Completed(
      Run({Arg("fix"), "/buf", "10000", "/min", std::to_string(bound)}),
      WholeRun("fix", view)));
}

struct GroupingCase {
  uint64_t size;  // a multiple of 4096, so any sector size keeps it
  const char* bytesText;
};

class DigitGroupingTest : public VerifyTest,
                          public testing::WithParamInterface<GroupingCase> {};

// A listing with opens counts the bytes without reading them, so totals of
// any size come from sparse files.
TEST_P(DigitGroupingTest, ByteTotalIsGroupedInThrees) {
  WriteSparse(Host("fix/big"), GetParam().size);
  const std::string root = Root("fix");
  Lines expected = Banner();
  expected.push_back(Exact(ModeHeader("Directory list", root, "*.*")));
  Append(&expected, Echo(16, sector_, true));
  expected.push_back(Exact(DirLine(root)));
  expected.push_back(Exact(FileStart(GetParam().size, "big")));
  expected.push_back(
      Optional(Pattern(R"(\*\*\* Time is 0 sec, \.0\d+ assumed \*\*\*)")));
  expected.push_back(Exact("Directory List " + root));
  expected.push_back(
      Exact(Fmt("Listed 3 directories 1 files, %s bytes (2 .dot Dirs)",
                GetParam().bytesText)));
  expected.push_back(Pattern(
      R"( \d+\.\d{3} seconds \( *[0-9,]+ dirnames/sec\)  clock = \d+\.\d{3} secs)"));
  EXPECT_TRUE(Completed(Run({Arg("fix"), "/do", "/v0"}), expected));
}

INSTANTIATE_TEST_SUITE_P(
    Totals, DigitGroupingTest,
    testing::Values(GroupingCase{4096, "          4,096"},
                    // Over 2^31: the size field is unsigned.
                    GroupingCase{2999996416, "  2,999,996,416"},
                    GroupingCase{1236992, "      1,236,992"},
                    // Twelve digits fill the field exactly.
                    GroupingCase{107374182400, "107,374,182,400"},
                    // Longer totals widen the field instead of losing digits.
                    GroupingCase{1099511627776, "1,099,511,627,776"}));

struct PathCase {
  const char* arg;    // typed, relative to the working folder
  bool absoluteRoot;  // the root is the working folder's path + `root`
  const char* root;   // with "/" separators
  const char* pattern;
  std::vector<std::string> files;  // handled, in fix/ or fix/my.dir/
  uint32_t directories;
  // Where Windows, matching names without regard to case, handles others.
  std::optional<std::vector<std::string>> windowsFiles = std::nullopt;
};

class PathArgumentTest : public VerifyTest,
                         public testing::WithParamInterface<PathCase> {
 protected:
  PathArgumentTest() {
    WritePattern(Host("fix/a.txt"), 10);
    WritePattern(Host("fix/b.log"), 20);
    WritePattern(Host("fix/my.dir/c.txt"), 30);
  }
};

// Each path argument names a root and a pattern; without recursion the
// pass of the root alone shows which files the pattern takes.
TEST_P(PathArgumentTest, ResolvesToRootAndPattern) {
  const PathCase& c = GetParam();
  const std::string root = c.absoluteRoot ? target_.Root(Host(c.root))
                                          : target_.RelativeRoot(c.root);
  const std::string hostRoot = Host(c.root);
  const std::vector<std::string>& files =
      target_.windows() && c.windowsFiles ? *c.windowsFiles : c.files;
  Lines expected = Banner();
  expected.push_back(Exact(ModeHeader("Verify", root, c.pattern)));
  Append(&expected, Echo(16, sector_, true));
  Counts counts{c.directories, 0, 2, 0};
  for (const std::string& name : FilesInOrder(hostRoot)) {
    if (std::find(files.begin(), files.end(), name) == files.end()) {
      continue;
    }
    const uint64_t size = std::filesystem::file_size(hostRoot + "/" + name);
    expected.push_back(Exact(Fmt("%-64s", (root + name).c_str()) +
                             Progress(size, Transfer()) + "OK  "));
    ++counts.files;
    counts.bytes += RoundUp(size, sector_);
  }
  Append(&expected,
         VerifyTail(root, counts, {counts.files ? kAllOk : kNoFiles}));
  EXPECT_TRUE(Completed(Run({target_.Rel(c.arg), "/v1", "/-s"}), expected));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PathArgumentTest,
    testing::Values(
        // No directory typed: the working folder's path is put before it.
        PathCase{"fix", true, "fix", "*.*", {"a.txt", "b.log"}, 4},
        PathCase{"fix/*.txt", false, "fix/", "*.txt", {"a.txt"}, 4},
        // A name without extension takes every extension.
        PathCase{"fix/a", false, "fix/", "a.*", {"a.txt"}, 4},
        PathCase{"fix/b.*", false, "fix/", "b.*", {"b.log"}, 4},
        PathCase{"fix/a.txt", false, "fix/", "a.txt", {"a.txt"}, 4},
        // Names are matched case-sensitively, on Windows without regard
        // to case.
        PathCase{"fix/A*", false, "fix/", "A*.*", {}, 4, {{"a.txt"}}},
        // A directory whose name has a dot is walked itself.
        PathCase{"fix/my.dir", false, "fix/my.dir/", "*.*", {"c.txt"}, 3},
        PathCase{"fix/my.dir/", false, "fix/my.dir/", "*.*", {"c.txt"}, 3},
        // fix.old does not exist: fix is walked for *.old.
        PathCase{"fix.old", true, "fix", "*.old", {}, 4}));

}  // namespace
}  // namespace e2e
