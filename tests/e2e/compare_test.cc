// Compare runs: tree 1 against tree 2 by relative path, size, contents and
// the compared time (see SetComparedTime).
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace e2e {
namespace {

// The tests build two small trees on the host, predict the complete output of a compare run as a
// list of lines, then run the program and match the two. The prediction is put together in output
// order: Head, then the walk of tree 1, then CompareTail. The callback handed to Walk does two
// jobs at once, appending the lines for one file and adding to the shared Counts, so CompareTail
// may only be called once the walk has filled them. The trees must be finished before the walk
// too, because it reads names and sizes from disk. Faults for read and open errors are passed to
// the run through FaultEnv, so they affect the program and not the model.
constexpr int64_t kSeconds = 1600000000;
// The nanosecond part is not zero and not a multiple of 100, so DatesTest can step to a
// neighbouring time at either resolution.
constexpr long kNanoseconds = 123456789;

// Holds what the suites below share: builders that keep both trees alike except for one chosen
// detail, and formatters for the expected lines. The formatters rely on the target's paths, sector
// size and transfer size, which come from the base fixture.
class CompareTest : public E2eTest {
 protected:
  // The same file in both trees, with the same compared time.
  void Mirror(const std::string& rel, uint64_t size) {
    // Both copies come from the same call with the same size. The tests depend on this giving
    // equal bytes, as a mirrored file is expected to compare as the same.
    for (const char* tree : {"t1/", "t2/"}) {
      WritePattern(Host(tree + rel), size);
    }
    // Set last, because writing a file updates its modification time. The two writes happen at
    // different moments and would otherwise leave the twins with different times.
    SameTimes(rel);
  }
  // Gives both copies one fixed time. Call it after the last write to either copy, and before any
  // SetComparedTime that is meant to make them differ, since it would undo that.
  void SameTimes(const std::string& rel) {
    for (const char* tree : {"t1/", "t2/"}) {
      SetComparedTime(Host(tree + rel), kSeconds, kNanoseconds);
    }
  }
  // Changes one byte of tree 2's copy, keeping its time.
  void Spoil(const std::string& rel, uint64_t offset) {
    // The pattern must not already hold '#' at this offset, or the copies would stay equal and the
    // test would expect a difference that is not there.
    PutByte(Host("t2/" + rel), offset, '#');
    SameTimes(rel);
  }

  std::string Root1() const { return Root("t1"); }
  std::string Root2() const { return Root("t2"); }
  // Tests pass rel with "/", so it goes through target_.Rel to match how the program under test
  // prints a path on its platform.
  std::string Name2(const std::string& rel) const {
    return Root2() + target_.Rel(rel);
  }

  // Builds the lines before the walk. The arguments have to mirror the options of the run: stop is
  // false when /e is given, minSize follows /min and buffers follows /buf. Without the listing
  // both the banner and the echoed settings disappear, and only the compare header stays.
  Lines Head(bool listing = true, bool stop = true, uint64_t minSize = 0,
             int buffers = 16) const {
    Lines lines;
    if (listing) Append(&lines, Banner());
    lines.push_back(Exact(CompareHeader(Root1(), Root2(), "*.*")));
    if (listing) Append(&lines, Echo(buffers, sector_, stop, minSize));
    return lines;
  }

  // The start of a compared file's line: "%10d %-30s ".
  static std::string Start(uint64_t size, const std::string& name) {
    return FileStart(size, name) + " ";
  }
  // The percentages depend on the transfer size, so buffers must be the number the run was given,
  // or its default of 16.
  std::string SameLine(const std::string& name, uint64_t size,
                       int buffers = 16) const {
    return Start(size, name) + Progress(size, Transfer(buffers)) + "same";
  }
  // The percentages end at the start of the transfer that holds the difference, while the message
  // names the exact byte. With T bytes a transfer, offset 2T + 50 gives progress up to 2T, and
  // offset T - 1 gives progress up to 0.
  std::string DifferLine(const std::string& name, uint64_t size,
                         uint64_t offset, int buffers = 16) const {
    const uint64_t transfer = Transfer(buffers);
    return Start(size, name) +
           Progress(size, transfer, offset / transfer * transfer) +
           Fmt("** starting at %llu files differ",
               static_cast<unsigned long long>(offset));
  }

  // Per file of tree 1: the relative path (with "/"), the entry name, and
  // the size; appends the file's lines and may stop the run.
  using FileLines =
      std::function<void(const std::string& rel, const std::string& name,
                         uint64_t size, Lines* out, bool* stop)>;

  // The walk of tree 1 with `fileLines` for each file, and the counts.
  Lines Walk(const FileLines& fileLines, Counts* counts,
             bool listDirectories = true) const {
    // ModelWalk calls pass for a folder, and pass hands its files to fileLines. The lambda
    // captures by reference, which holds because the model is used only inside this call.
    WalkModel model;
    model.listDirectories = listDirectories;
    model.pass = [&](const std::string& hostDir, const std::string&, Lines* out,
                     bool* stop) {
      // Turns the host folder into a prefix relative to tree 1: t1 itself gives "", t1/sub gives
      // "sub/". The + 1 skips the separator after the root, which would otherwise lead every
      // relative path.
      const std::string relDir =
          hostDir == Host("t1") ? ""
                                : hostDir.substr(Host("t1").size() + 1) + "/";
      // The order has to be the one in which the program meets the files, because the expected
      // lines are matched in sequence and a stop decides which files are never reached.
      for (const std::string& name : FilesInOrder(hostDir)) {
        // Tested before a file and not after it, so a stop at the last file of a folder does not
        // count as leaving early here. Only a file that is really left over sets stoppedEarly.
        if (*stop) {
          counts->stoppedEarly = true;
          break;
        }
        // The size is taken from tree 1 on disk at this moment, so a test that changes a file must
        // do so before it calls Walk.
        fileLines(relDir + name, name,
                  std::filesystem::file_size(hostDir + "/" + name), out, stop);
      }
    };
    Lines lines;
    WalkCounts walk;
    bool stop = false;
    ModelWalk(model, Host("t1"), Root1(), &lines, &walk, &stop);
    // These fields are overwritten, while files and bytes are added up by the callback. A Counts
    // object therefore serves one walk and should start out empty.
    counts->directories = walk.directories;
    counts->dots = walk.dots;
    // Either sign is enough: pass saw a file left in the current folder, or the walk itself had
    // entries left elsewhere. Plain assignment would lose what pass recorded.
    counts->stoppedEarly = counts->stoppedEarly || walk.entriesLeft;
    return lines;
  }

  // The walk of a tree 1 that holds one file, whose lines are `line`; a
  // stop ends the walk before the entries that follow the file.
  Lines OneFileWalk(const std::string& line, bool stops, Counts* counts,
                    bool listDirectories = true) const {
    // The callback ignores the names and gives the same line for whatever file it gets, so this
    // fits only a tree 1 with a single file.
    return Walk(
        [&](const std::string&, const std::string&, uint64_t size, Lines* out,
            bool* stop) {
          Compared(counts, size);
          out->push_back(Exact(line));
          *stop = stops;
        },
        counts, listDirectories);
  }

  // Counts a compared file.
  void Compared(Counts* counts, uint64_t size) const {
    // Called for files whose pair could be opened and was judged, including those that differ or
    // fail while being read. A file that could not be opened on either side, or that lies outside
    // the size window, must not be counted.
    ++counts->files;
    // Bytes are counted in whole sectors: with a sector of 512, a file of 700 bytes adds 1024.
    counts->bytes += RoundUp(size, sector_);
  }
};

// The parameter holds the extra options, which are appended after the two paths.
class IdenticalTreesTest
    : public CompareTest,
      public testing::WithParamInterface<std::vector<std::string>> {};

// Options that leave a compare of identical trees as it is: an empty seek
// argument is no seek run, and reading past the cache finds the same bytes.
TEST_P(IdenticalTreesTest, EveryFileIsTheSame) {
  Mirror("a.txt", 10);
  // An empty file has no data to read, yet it must still get its line and be counted as compared.
  Mirror("z.bin", 0);
  // One byte more than a transfer leaves a last chunk of a single byte, the smallest one that
  // still needs a second read.
  Mirror("sub/b.bin", Transfer() + 1);
  Mirror("sub/deeper/c.txt", 3 * Transfer() + 5);
  Counts counts;
  Lines expected = Head();
  Append(&expected, Walk(
                        [&](const std::string&, const std::string& name,
                            uint64_t size, Lines* out, bool*) {
                          Compared(&counts, size);
                          out->push_back(Exact(SameLine(name, size)));
                        },
                        &counts));
  // The expected lines and counts come from the same model, so fixed numbers are checked as well:
  // a walk that missed a folder would be noticed here. The root, sub and sub/deeper give three
  // directories each, hence nine.
  EXPECT_EQ(counts.directories, 9u);
  EXPECT_EQ(counts.files, 4u);
  Append(&expected, CompareTail(Root1(), Root2(), counts, {kAllSame}));
  std::vector<std::string> args = {Arg("t1"), Arg("t2")};
  args.insert(args.end(), GetParam().begin(), GetParam().end());
  EXPECT_TRUE(Completed(Run(args), expected));
}

INSTANTIATE_TEST_SUITE_P(Options, IdenticalTreesTest,
                         testing::Values(std::vector<std::string>{},
                                         std::vector<std::string>{"/f", ""},
                                         std::vector<std::string>{"/-c"},
                                         std::vector<std::string>{"/-t"}));

TEST_F(CompareTest, TreeComparedWithItselfWarnsAndFindsEveryFileTheSame) {
  Mirror("a.txt", 10);
  Mirror("sub/b.bin", 2 * Transfer());
  Counts counts;
  // Head cannot be used here, because the warning comes between the banner and the compare header.
  Lines expected = Banner();
  expected.push_back(
      Exact("** Warning ** Path names are duplicated " + Root1()));
  // Tree 1's root stands on both sides of the header and again in the tail. The copies that Mirror
  // put in tree 2 play no part in this run.
  expected.push_back(Exact(CompareHeader(Root1(), Root1(), "*.*")));
  Append(&expected, Echo(16, sector_, true));
  Append(&expected, Walk(
                        [&](const std::string&, const std::string& name,
                            uint64_t size, Lines* out, bool*) {
                          Compared(&counts, size);
                          out->push_back(Exact(SameLine(name, size)));
                        },
                        &counts));
  Append(&expected, CompareTail(Root1(), Root1(), counts, {kAllSame}));
  EXPECT_TRUE(Completed(Run({Arg("t1"), Arg("t1")}), expected));
}

TEST_F(CompareTest, FilesMissingInTreeTwoAreReportedAndTheRunGoesOn) {
  // The files without a twin lie on both sides of b.txt in name, and the outcome must add up to
  // two. That shows that a missing file neither ends the run nor hides the files around it.
  WritePattern(Host("t1/a.txt"), 10);
  Mirror("b.txt", 20);
  WritePattern(Host("t1/c.txt"), 30);
  Counts counts;
  Lines expected = Head();
  Append(&expected,
         Walk(
             [&](const std::string& rel, const std::string& name, uint64_t size,
                 Lines* out, bool*) {
               if (name == "b.txt") {
                 Compared(&counts, size);
                 out->push_back(Exact(SameLine(name, size)));
               } else {
                 // A missing file gets this one line with no error line after it, is not passed to
                 // Compared and does not set the stop flag.
                 out->push_back(Exact("*** path2 " + Name2(rel) + " no match"));
               }
             },
             &counts));
  Append(&expected,
         CompareTail(Root1(), Root2(), counts,
                     {" *** 2 files path2 could not be accessed ***"}));
  EXPECT_TRUE(Completed(Run({Arg("t1"), Arg("t2")}), expected));
}

// The parameter is true when the run gets /e.
class MissingSubfolderTest : public CompareTest,
                             public testing::WithParamInterface<bool> {};

// Path not found (code 3) stops the run unless /e was given.
TEST_P(MissingSubfolderTest, StopsAtItsFirstFileUnlessErrorsAreOk) {
  const bool keepGoing = GetParam();
  // Tree 2 gets no sub folder at all. That makes the open fail with path not found, which is
  // treated more severely than a file missing from a folder that exists.
  WritePattern(Host("t1/sub/x.txt"), 10);
  WritePattern(Host("t1/sub/y.txt"), 10);
  // The model decides whether this folder is walked before or after sub. In a run that stops,
  // z.txt is therefore either compared or never reached, and the test holds in both cases.
  Mirror("other/z.txt", 10);
  Counts counts;
  uint32_t missing = 0;
  Lines expected = Head(true, !keepGoing);
  Append(&expected, Walk(
                        [&](const std::string& rel, const std::string& name,
                            uint64_t size, Lines* out, bool* stop) {
                          // With a start position of 0, rfind can only match at the beginning, so
                          // this asks whether rel starts with "sub/".
                          if (rel.rfind("sub/", 0) == 0) {
                            ++missing;
                            out->push_back(Exact("*** path2 " + Name2(rel)));
                            // POSIX reports ENOENT both for a missing file and for a missing
                            // folder on the way to it. The system text is therefore the one for
                            // ENOENT, although the program's own code is 3.
                            out->push_back(Exact(
                                "*** Error 3 Open ERROR_PATH_NOT_FOUND     " +
                                SystemSays(ENOENT)));
                            *stop = !keepGoing;
                          } else {
                            Compared(&counts, size);
                            out->push_back(Exact(SameLine(name, size)));
                          }
                        },
                        &counts));
  Append(&expected,
         CompareTail(
             Root1(), Root2(), counts,
             {Fmt(" *** %u files path2 could not be accessed ***", missing)}));
  // Makes sure the model itself took the intended path: both files of sub with /e, only the first
  // one without it.
  EXPECT_EQ(missing, keepGoing ? 2u : 1u);
  std::vector<std::string> args = {Arg("t1"), Arg("t2")};
  if (keepGoing) args.push_back("/e");
  EXPECT_TRUE(Completed(Run(args), expected));
}

INSTANTIATE_TEST_SUITE_P(Stop, MissingSubfolderTest, testing::Bool());

struct VerdictCase {
  bool datesToo;  // the times differ as well
  bool listing;   // false: /v2, so only the report lines show
};

// Pairs with different sizes are settled without reading their contents, and the run goes on
// without /e.
class SizesDifferTest : public CompareTest,
                        public testing::WithParamInterface<VerdictCase> {};

// Without the listing the verdict line brings its own size and name.
TEST_P(SizesDifferTest, ReportsTreeTwosSizeAndGoesOn) {
  const VerdictCase& c = GetParam();
  WritePattern(Host("t1/a.txt"), 10);
  WritePattern(Host("t2/a.txt"), 12);
  // The two copies were written by separate calls, so their times must be made equal before a case
  // can decide whether they differ.
  SameTimes("a.txt");
  if (c.datesToo) SetComparedTime(Host("t2/a.txt"), kSeconds + 1, 0);
  Mirror("b.txt", 20);
  Counts counts;
  Lines expected = Head(c.listing);
  Append(&expected, Walk(
                        [&](const std::string&, const std::string& name,
                            uint64_t size, Lines* out, bool*) {
                          // The pair counts as a compared file even though its sizes settle the
                          // matter.
                          Compared(&counts, size);
                          if (name == "a.txt") {
                            // The line says "same" although the file is counted below as failed.
                            // It carries no percentages, as no data is read, and it has the same
                            // form with and without the listing.
                            out->push_back(Exact(
                                Start(10, name) + "same ** sizes differ 12" +
                                (c.datesToo ? " ** dates differ" : "")));
                          } else if (c.listing) {
                            // An equal pair leaves no trace without the listing, but it has been
                            // counted above and so still shows up in the totals.
                            out->push_back(Exact(SameLine(name, size)));
                          }
                        },
                        &counts));
  // One file can add to both outcome lines: the size difference is a failure to compare, and the
  // time difference is counted separately after it.
  std::vector<std::string> outcome = {" *** 1 files failed to compare ***"};
  if (c.datesToo) outcome.push_back(" *** 1 files had different dates ***");
  Append(&expected, CompareTail(Root1(), Root2(), counts, outcome));
  std::vector<std::string> args = {Arg("t1"), Arg("t2")};
  if (!c.listing) args.push_back("/v2");
  EXPECT_TRUE(Completed(Run(args), expected));
}

INSTANTIATE_TEST_SUITE_P(Verdicts, SizesDifferTest,
                         testing::Values(VerdictCase{false, true},
                                         VerdictCase{true, true},
                                         VerdictCase{false, false},
                                         VerdictCase{true, false}));

// Sizes are given relative to the transfer size, so that the cases stay on the chunk boundaries
// whatever that size is for the target.
struct DifferenceCase {
  uint64_t chunks;  // size and offset in whole transfers plus bytes
  uint64_t extraBytes;
  uint64_t offsetChunks;
  int64_t offsetBytes;
};

class ContentDifferenceTest
    : public CompareTest,
      public testing::WithParamInterface<DifferenceCase> {};

TEST_P(ContentDifferenceTest, NamesTheFirstDifferingByte) {
  const DifferenceCase& c = GetParam();
  const uint64_t size = c.chunks * Transfer() + c.extraBytes;
  // The cast of a negative offsetBytes wraps around, and the unsigned addition wraps back. For {2,
  // 0, 1, -1} the result is T - 1, the last byte of the first chunk. It needs offsetChunks of at
  // least 1, or the offset would end up far beyond the file.
  const uint64_t offset =
      c.offsetChunks * Transfer() + static_cast<uint64_t>(c.offsetBytes);
  Mirror("d.bin", size);
  Spoil("d.bin", offset);
  // On a terminal the percentages run up to the chunk that differs.
  for (const bool onTerminal : {false, true}) {
    // Wine draws a console on a terminal with escape sequences of its own.
    if (onTerminal && target_.windows()) continue;
    // Both variants run under the same test parameter, so a failure message has to say which of
    // them it belongs to.
    SCOPED_TRACE(onTerminal ? "terminal" : "pipe");
    // Has to be in place before DifferLine is called below, because the expected percentages are
    // built under it. It goes away at the end of each loop pass.
    std::optional<OutputOnTerminal> terminal;
    if (onTerminal) terminal.emplace();
    Counts counts;
    Lines expected = Head();
    // The stop is true because the runs have no /e, where the first difference in contents ends
    // the walk.
    Append(&expected,
           OneFileWalk(DifferLine("d.bin", size, offset), true, &counts));
    Append(&expected, CompareTail(Root1(), Root2(), counts,
                                  {" *** 1 files failed to compare ***"}));
    const std::vector<std::string> args = {Arg("t1"), Arg("t2")};
    EXPECT_TRUE(
        Completed(onTerminal ? RunOnTerminal(args) : Run(args), expected));
  }
}

// With T for the transfer size, the last case is a file of T + 1 bytes whose difference lies at T,
// the only byte of its final chunk.
INSTANTIATE_TEST_SUITE_P(Offsets, ContentDifferenceTest,
                         testing::Values(DifferenceCase{0, 1000, 0, 700},
                                         DifferenceCase{0, 1, 0, 0},
                                         // In the short last chunk.
                                         DifferenceCase{2, 100, 2, 50},
                                         // On both sides of a chunk boundary.
                                         DifferenceCase{2, 0, 1, 0},
                                         DifferenceCase{2, 0, 1, -1},
                                         DifferenceCase{1, 1, 1, 0}));

TEST_F(CompareTest, DifferenceWithoutFileListingNamesTheFile) {
  Mirror("d.bin", 1000);
  Spoil("d.bin", 700);
  Counts counts;
  Lines expected = Head(false);
  // Here the line begins with the full path in tree 1 and has neither size nor percentages. The
  // verdict on differing sizes is not shortened like this: it keeps its size and name under /v2.
  Append(&expected,
         OneFileWalk("** " + Root1() + "d.bin starting at 700 files differ",
                     true, &counts));
  Append(&expected, CompareTail(Root1(), Root2(), counts,
                                {" *** 1 files failed to compare ***"}));
  EXPECT_TRUE(Completed(Run({Arg("t1"), Arg("t2"), "/v2"}), expected));
}

// The parameter is true when the run gets /e.
class DifferenceStopTest : public CompareTest,
                           public testing::WithParamInterface<bool> {};

TEST_P(DifferenceStopTest, StopsAfterTheFirstDifferenceUnlessErrorsAreOk) {
  const bool keepGoing = GetParam();
  // Every file differs, so the number of reports shows exactly where the run ended. The one in sub
  // makes a run with /e go on across folders and not just to the next file.
  for (const char* rel : {"p.bin", "q.bin", "sub/r.bin"}) {
    Mirror(rel, 1000);
    Spoil(rel, 700);
  }
  Counts counts;
  uint32_t failed = 0;
  Lines expected = Head(true, !keepGoing);
  Append(&expected, Walk(
                        [&](const std::string&, const std::string& name,
                            uint64_t size, Lines* out, bool* stop) {
                          Compared(&counts, size);
                          ++failed;
                          out->push_back(Exact(DifferLine(name, size, 700)));
                          *stop = !keepGoing;
                        },
                        &counts));
  // Fixed numbers guard the model: three differences when going on, otherwise only the first.
  EXPECT_EQ(failed, keepGoing ? 3u : 1u);
  Append(&expected,
         CompareTail(Root1(), Root2(), counts,
                     {Fmt(" *** %u files failed to compare ***", failed)}));
  std::vector<std::string> args = {Arg("t1"), Arg("t2")};
  if (keepGoing) args.push_back("/e");
  EXPECT_TRUE(Completed(Run(args), expected));
}

INSTANTIATE_TEST_SUITE_P(Stop, DifferenceStopTest, testing::Bool());

struct DateCase {
  std::vector<std::string> options;
  // Whether a.txt is expected to be reported. This is set by hand and not derived from options, so
  // the two must be kept in step.
  bool reported;
  // Must be false exactly when options contains /v2.
  bool listing;
};

class DatesTest : public CompareTest,
                  public testing::WithParamInterface<DateCase> {};

// One step of the compared time apart (a nanosecond natively, a 100 ns
// tick on Windows) is a different time; /-t does not look.
TEST_P(DatesTest, DifferingTimesAreReportedUnlessSwitchedOff) {
  const DateCase& c = GetParam();
  Mirror("a.txt", 10);
  Mirror("b.txt", 20);
  // Comes after Mirror, which would set the time back. In ticks of 100 ns, 123456789 falls into
  // tick 1234567 and 123456889 into tick 1234568, so one step is enough to be seen on Windows too.
  SetComparedTime(Host("t2/a.txt"), kSeconds,
                  kNanoseconds + target_.TimeStep());
  Counts counts;
  Lines expected = Head(c.listing);
  Append(
      &expected,
      Walk(
          [&](const std::string&, const std::string& name, uint64_t size,
              Lines* out, bool*) {
            Compared(&counts, size);
            const bool differs = name == "a.txt" && c.reported;
            if (c.listing) {
              // With the listing, the remark is added to the normal line with its percentages.
              // Without it, the line is made for this file alone and has no percentages, because
              // progress belongs to the listing.
              out->push_back(Exact(SameLine(name, size) +
                                   (differs ? " ** dates differ" : "")));
            } else if (differs) {
              out->push_back(Exact(Start(size, name) + "same ** dates differ"));
            }
          },
          &counts));
  // A different time is no failure to compare: the contents are equal, so the line for all files
  // being the same stays and the count of differing dates follows it.
  std::vector<std::string> outcome = {kAllSame};
  if (c.reported) outcome.push_back(" *** 1 files had different dates ***");
  Append(&expected, CompareTail(Root1(), Root2(), counts, outcome));
  std::vector<std::string> args = {Arg("t1"), Arg("t2")};
  args.insert(args.end(), c.options.begin(), c.options.end());
  EXPECT_TRUE(Completed(Run(args), expected));
}

// The case with /-t followed by /t shows that the later switch wins. With /v2 and /-t together,
// not a single line about a file is left.
INSTANTIATE_TEST_SUITE_P(
    Options, DatesTest,
    testing::Values(DateCase{{}, true, true}, DateCase{{"/t"}, true, true},
                    DateCase{{"/-t"}, false, true},
                    DateCase{{"/-t", "/t"}, true, true},
                    DateCase{{"/v2"}, true, false},
                    DateCase{{"/v2", "/-t"}, false, false}));

// One way for a read to fail in the middle of a file.
struct ReadFailureCase {
  int side;  // the tree whose read fails
  bool datesToo;
  bool listing;  // false: /v2
};

class CompareReadFailureTest
    : public CompareTest,
      public testing::WithParamInterface<ReadFailureCase> {};

TEST_P(CompareReadFailureTest, ReportsTheFailingSideAndStops) {
  SKIP_WITHOUT_FAULTS();
  const ReadFailureCase& c = GetParam();
  // Two transfers and a short rest. The fault at T + 5 then hits the second chunk, so there is one
  // good chunk before it and unread data after it.
  const uint64_t size = 2 * Transfer() + 10;
  Mirror("d.bin", size);
  Mirror("e.bin", 10);
  if (c.datesToo) SetComparedTime(Host("t2/d.bin"), kSeconds + 5, 0);
  const std::string tree = c.side == 1 ? "t1" : "t2";
  const std::string failing = Root(tree) + "d.bin";
  Counts counts;
  Lines expected = Head(c.listing);
  Append(&expected,
         Walk(
             [&](const std::string&, const std::string& name, uint64_t fileSize,
                 Lines* out, bool* stop) {
               Compared(&counts, fileSize);
               // The folder order decides whether e.bin comes before d.bin. If it does, it is
               // compared as usual; if not, the stop set below keeps the model from reaching it.
               if (name != "d.bin") {
                 if (c.listing) out->push_back(Exact(SameLine(name, fileSize)));
                 return;
               }
               // Without the listing the report's leading line end leaves
               // an empty line.
               out->push_back(
                   Exact(c.listing ? Start(size, name) +
                                         Progress(size, Transfer(), Transfer())
                                   : ""));
               // The path names the tree whose read failed, unlike the start of the line above,
               // which is the same for both sides.
               out->push_back(Exact("Read Error " + failing));
               out->push_back(
                   Exact("***  Error 23 Read ERROR_CRC                " +
                         SystemSays(EIO)));
               // The offset is the start of the failing chunk, T, and not T + 5, where the fault
               // was placed.
               out->push_back(Exact(
                   Fmt("    starting at offset %llu - rest of file skipped",
                       static_cast<unsigned long long>(Transfer()))));
               // The remark about dates gets a line of its own after the report. With equal times,
               // that line remains but is empty.
               out->push_back(Exact(c.datesToo ? " ** dates differ" : ""));
               *stop = true;
             },
             &counts));
  std::vector<std::string> outcome = {" *** 1 files failed to compare ***"};
  if (c.datesToo) outcome.push_back(" *** 1 files had different dates ***");
  Append(&expected, CompareTail(Root1(), Root2(), counts, outcome));
  std::vector<std::string> args = {Arg("t1"), Arg("t2")};
  if (!c.listing) args.push_back("/v2");
  // The fault path includes the tree, so only one of the two copies fails. The file in the other
  // tree has the same name and must be read without trouble.
  EXPECT_TRUE(Completed(
      Run(args, FaultEnv("/" + tree + "/d.bin", "read", Transfer() + 5, EIO)),
      expected));
}

INSTANTIATE_TEST_SUITE_P(Sides, CompareReadFailureTest,
                         testing::Values(ReadFailureCase{1, false, true},
                                         ReadFailureCase{2, false, true},
                                         ReadFailureCase{1, true, true},
                                         ReadFailureCase{2, true, false},
                                         ReadFailureCase{1, false, false}));

// The parameter is the number of the tree whose data ends early.
class ShortReadTest : public CompareTest,
                      public testing::WithParamInterface<int> {};

// A read that ends early is no data: the files differ at the first byte
// past the shorter read.
TEST_P(ShortReadTest, ComparesOnlyTheBytesBothReadsReturned) {
  SKIP_WITHOUT_FAULTS();
  const std::string tree = GetParam() == 1 ? "t1" : "t2";
  // The bytes on disk are equal. The difference at 700 comes only from the fault, which ends the
  // data of one copy there while the other delivers all 3000 bytes.
  Mirror("d.bin", 3000);
  Counts counts;
  Lines expected = Head();
  Append(&expected, OneFileWalk(DifferLine("d.bin", 3000, 700), true, &counts));
  Append(&expected, CompareTail(Root1(), Root2(), counts,
                                {" *** 1 files failed to compare ***"}));
  EXPECT_TRUE(Completed(Run({Arg("t1"), Arg("t2")},
                            FaultEnv("/" + tree + "/d.bin", "eof", 700, 0)),
                        expected));
}

INSTANTIATE_TEST_SUITE_P(Sides, ShortReadTest, testing::Values(1, 2));

// Reads of both files that end at the same early byte leave the rest of
// both unread: that is a failed read of tree 1's file where its data ended,
// not two equal files.
TEST_F(CompareTest, DataEndingAlikeInBothFilesIsAReadFailure) {
  SKIP_WITHOUT_FAULTS();
  const uint64_t size = 2 * Transfer() + 10;
  // Lies in the second chunk, so that the end of the data and the start of the chunk are different
  // numbers and the report shows which one is used.
  const uint64_t end = Transfer() + 700;
  Mirror("d.bin", size);
  Counts counts;
  Lines expected = Head();
  Append(&expected,
         Walk(
             [&](const std::string&, const std::string& name, uint64_t fileSize,
                 Lines* out, bool* stop) {
               Compared(&counts, fileSize);
               // Progress stops at the start of the chunk, T, but the offset reported below is T +
               // 700. That is unlike a read error, where both are the start of the chunk.
               out->push_back(Exact(Start(size, name) +
                                    Progress(size, Transfer(), Transfer())));
               out->push_back(Exact("Read Error " + Root1() + "d.bin"));
               // No text from the system follows, because no call failed with an error: the data
               // just ended before the size of the file was reached.
               out->push_back(
                   Exact("***  Error 38 Read ERROR ERROR_HANDLE_EOF   "));
               out->push_back(Exact(
                   Fmt("    starting at offset %llu - rest of file skipped",
                       static_cast<unsigned long long>(end))));
               out->push_back(Exact(""));
               *stop = true;
             },
             &counts));
  Append(&expected, CompareTail(Root1(), Root2(), counts,
                                {" *** 1 files failed to compare ***"}));
  // The fault's name suffix matches the file in both trees.
  EXPECT_TRUE(
      Completed(Run({Arg("t1"), Arg("t2")}, FaultEnv("/d.bin", "eof", end, 0)),
                expected));
}

// Both files of a pair are read ahead in long stretches on several threads
// and compared there; the pass still reports what a plain read in order
// meets first: the lowest chunk that fails or differs, tree 1's file before
// tree 2's in the same chunk, and a difference before a later failure.
struct AheadCase {
  const char* label;
  const char* faultPath;  // suffix; "/d.bin" holds in both trees
  uint64_t faultOffset;
  uint64_t spoilAt;  // 0: the contents are equal
  int failingSide;   // 0: the difference is reported
  bool uncached;     // /-c
};

// The faults and differences are placed megabytes into the file, so that a later stretch may well
// be finished before an earlier one. The expected report does not depend on that.
class CompareAheadTest : public CompareTest,
                         public testing::WithParamInterface<AheadCase> {};

TEST_P(CompareAheadTest, ReportsWhatAReadInOrderMeetsFirst) {
  SKIP_WITHOUT_FAULTS();
  const AheadCase& c = GetParam();
  const uint64_t size = 3 * 1024 * 1024 + 100;
  Mirror("d.bin", size);
  // Zero stands for no difference, so a case cannot place one at the very first byte.
  if (c.spoilAt != 0) Spoil("d.bin", c.spoilAt);
  Counts counts;
  Lines expected = Head();
  Lines file;
  if (c.failingSide == 0) {
    file.push_back(Exact(DifferLine("d.bin", size, c.spoilAt)));
  } else {
    // Rounded down to the start of the transfer, as both the percentages and the reported offset
    // use it. If a transfer were 65536 bytes, a fault at 1 MiB + 700 = 1049276 would be reported
    // at 1048576.
    const uint64_t chunk = c.faultOffset / Transfer() * Transfer();
    file.push_back(
        Exact(Start(size, "d.bin") + Progress(size, Transfer(), chunk)));
    file.push_back(Exact("Read Error " +
                         Root(c.failingSide == 1 ? "t1" : "t2") + "d.bin"));
    file.push_back(Exact("***  Error 23 Read ERROR_CRC                " +
                         SystemSays(EIO)));
    file.push_back(
        Exact(Fmt("    starting at offset %llu - rest of file skipped",
                  static_cast<unsigned long long>(chunk))));
    // The times are equal in all of these cases, so the line for the dates is empty.
    file.push_back(Exact(""));
  }
  Append(&expected, Walk(
                        [&](const std::string&, const std::string&,
                            uint64_t fileSize, Lines* out, bool* stop) {
                          Compared(&counts, fileSize);
                          Append(out, file);
                          *stop = true;
                        },
                        &counts));
  Append(&expected, CompareTail(Root1(), Root2(), counts,
                                {" *** 1 files failed to compare ***"}));
  std::vector<std::string> args = {Arg("t1"), Arg("t2")};
  if (c.uncached) args.push_back("/-c");
  // A fault is always passed, even in cases that expect a difference. Where none should strike,
  // the path ends in a name that does not exist in the trees.
  EXPECT_TRUE(Completed(
      Run(args, FaultEnv(c.faultPath, "read", c.faultOffset, EIO)), expected));
}

// BothTreesSameChunk gives a suffix without a tree, so both copies fail at the same place and tree
// 1 has to be named. DifferenceInTheLastChunk changes offset 3 MiB + 99, the last byte of the
// file, which no stretch may leave out.
INSTANTIATE_TEST_SUITE_P(
    Stretches, CompareAheadTest,
    testing::Values(AheadCase{"TreeTwoFarAhead", "/t2/d.bin", 1024 * 1024 + 700,
                              0, 2, false},
                    AheadCase{"BothTreesSameChunk", "/d.bin",
                              2 * 1024 * 1024 + 1, 0, 1, false},
                    AheadCase{"DifferenceBeforeFailure", "/t1/d.bin",
                              2 * 1024 * 1024, 1024 * 1024 + 3, 0, false},
                    AheadCase{"FailureBeforeDifference", "/t1/d.bin",
                              1024 * 1024 + 700, 2 * 1024 * 1024 + 9, 1, false},
                    AheadCase{"DifferenceInTheLastChunk", "/t2/nothing.bin", 0,
                              3 * 1024 * 1024 + 99, 0, false},
                    AheadCase{"UncachedTreeTwo", "/t2/d.bin",
                              3 * 1024 * 1024 + 50, 0, 2, true}),
    [](const testing::TestParamInfo<AheadCase>& info) {
      // The label becomes part of the test's name, so it must be unique within the suite and
      // consist of letters, digits and underscores.
      return std::string(info.param.label);
    });

// The next pairs of a folder are opened, and their first stretch read and
// compared, while an earlier pair is checked: what one of them meets is
// reported in its turn, exactly as when it is met there, and a stop still
// ends the run before the pairs after it.
struct PairAheadCase {
  const char* label;
  // What the fourth pair meets: "read" or "open" (with `error`) on the copy
  // in `tree`; "missing": tree 2 has no copy; "longer": tree 2's copy is
  // longer (and, with `error`, its reads fail: they are never made);
  // "spoiled": tree 2's copy differs at byte 700.
  const char* what;
  // Names the copy that meets the trouble. It selects the path in the expected report as well as
  // the one in the fault.
  const char* tree;
  // The errno for the fault; 0 means that no fault is set up and the case can run on any target.
  int error;
  bool keepGoing;  // /e
  bool uncached;   // /-c
};

class PairAheadTest : public CompareTest,
                      public testing::WithParamInterface<PairAheadCase> {};

TEST_P(PairAheadTest, MeetsItsFailureInItsTurn) {
  const PairAheadCase& c = GetParam();
  const std::string what = c.what;
  const bool faulty = c.error != 0;
  // Only cases with a fault need this support. Missing, longer and spoiled copies are made with
  // ordinary file operations and run everywhere.
  if (faulty) SKIP_WITHOUT_FAULTS();
  const uint64_t size = 3000;
  // There are far more files than the one that fails, so pairs are left to be opened ahead both
  // before and after its turn. The one in sub shows whether the run reaches the next folder.
  for (int i = 0; i < 24; ++i) Mirror(Fmt("f%02d.bin", i), size);
  Mirror("sub/g.bin", size);
  // Taken by position and not by name, since the order of the folder need not be that of the
  // names. Three good pairs come first, whatever the files are called.
  const std::string bad = FilesInOrder(Host("t1"))[3];
  if (what == "missing") std::filesystem::remove(Host("t2/" + bad));
  if (what == "longer") {
    // Replaces the copy with one that is a byte longer. The write changes its time, so both times
    // are set again and size remains the only difference.
    WritePattern(Host("t2/" + bad), size + 1);
    SameTimes(bad);
  }
  if (what == "spoiled") Spoil(bad, 700);
  const std::string failing = Root(c.tree) + bad;
  // Filled in by the callback when it comes to the bad pair, so it has no value until Walk has
  // returned.
  std::string outcome;
  Counts counts;
  Lines expected = Head(true, !c.keepGoing);
  Append(
      &expected,
      Walk(
          [&](const std::string& rel, const std::string& name,
              uint64_t fileSize, Lines* out, bool* stop) {
            // bad is a name in the top folder, where rel has no prefix, so comparing the two picks
            // exactly one file.
            if (rel != bad) {
              Compared(&counts, fileSize);
              out->push_back(Exact(SameLine(name, fileSize)));
              return;
            }
            if (what == "missing") {
              out->push_back(Exact("*** path2 " + Name2(rel) + " no match"));
              outcome = " *** 1 files path2 could not be accessed ***";
              return;
            }
            if (what == "open") {
              const bool one = std::string(c.tree) == "t1";
              out->push_back(
                  Exact((one ? "*** path1 " : "*** path2 ") + failing));
              // ENOTDIR counts as path not found, which stops the run unless /e is given. EACCES
              // counts as access denied, after which the run goes on even without /e.
              const bool notFound = c.error == ENOTDIR;
              out->push_back(Exact(
                  std::string(
                      notFound ? "*** Error 3 Open ERROR_PATH_NOT_FOUND     "
                               : "*** Error 5 Open ERROR_ACCESS_DENIED      ") +
                  SystemSays(c.error)));
              outcome = Fmt(" *** 1 files path%d could not be accessed ***",
                            one ? 1 : 2);
              *stop = notFound && !c.keepGoing;
              return;
            }
            // From here on the pair was opened, so it counts as compared. The cases above returned
            // before this, because one side could not be opened.
            Compared(&counts, fileSize);
            outcome = " *** 1 files failed to compare ***";
            if (what == "longer") {
              // The stop flag is left alone: a difference in size does not end the run, with or
              // without /e.
              out->push_back(
                  Exact(Start(size, name) +
                        Fmt("same ** sizes differ %llu",
                            static_cast<unsigned long long>(size + 1))));
            } else if (what == "spoiled") {
              out->push_back(Exact(DifferLine(name, size, 700)));
              *stop = !c.keepGoing;
            } else {
              // No percentages come after the name, because the fault at byte 100 is in the first
              // chunk. The offset reported below is 0 for the same reason.
              out->push_back(Exact(Start(size, name)));
              out->push_back(Exact("Read Error " + failing));
              out->push_back(
                  Exact("***  Error 23 Read ERROR_CRC                " +
                        SystemSays(EIO)));
              out->push_back(
                  Exact("    starting at offset 0 - rest of file skipped"));
              out->push_back(Exact(""));
              *stop = !c.keepGoing;
            }
          },
          &counts));
  Append(&expected, CompareTail(Root1(), Root2(), counts, {outcome}));
  std::vector<std::string> args = {Arg("t1"), Arg("t2")};
  if (c.keepGoing) args.push_back("/e");
  if (c.uncached) args.push_back("/-c");
  // Read through the cache, pairs are opened ahead while their data is
  // not cached yet: the main job, checking a copy just made elsewhere.
  if (!c.uncached) {
    DropFromCache(Host("t1"));
    DropFromCache(Host("t2"));
  }
  // For the longer copy the fault is placed on its reads, yet the expected line is still the one
  // about sizes. If the program read such a copy and reported what it met, this case would fail.
  const std::string op = what == "longer" ? "read" : what;
  EXPECT_TRUE(Completed(
      faulty ? Run(args, FaultEnv("/" + std::string(c.tree) + "/" + bad, op,
                                  100, c.error))
             : Run(args),
      expected));
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, PairAheadTest,
    testing::Values(
        PairAheadCase{"ReadTreeOne", "read", "t1", EIO, false, false},
        PairAheadCase{"ReadTreeOneGoingOnUncached", "read", "t1", EIO, true,
                      true},
        PairAheadCase{"ReadTreeTwoUncached", "read", "t2", EIO, false, true},
        PairAheadCase{"ReadTreeTwoGoingOn", "read", "t2", EIO, true, false},
        PairAheadCase{"OpenTreeOne", "open", "t1", EACCES, false, false},
        PairAheadCase{"OpenTreeTwoUncached", "open", "t2", EACCES, false, true},
        PairAheadCase{"PathNotFoundTreeTwoUncached", "open", "t2", ENOTDIR,
                      false, true},
        PairAheadCase{"PathNotFoundTreeTwoGoingOn", "open", "t2", ENOTDIR, true,
                      false},
        PairAheadCase{"MissingInTreeTwo", "missing", "t2", 0, false, false},
        PairAheadCase{"MissingInTreeTwoUncached", "missing", "t2", 0, false,
                      true},
        PairAheadCase{"LongerInTreeTwo", "longer", "t2", 0, false, false},
        PairAheadCase{"LongerUnreadableInTreeTwoUncached", "longer", "t2", EIO,
                      false, true},
        PairAheadCase{"Spoiled", "spoiled", "t2", 0, false, false},
        PairAheadCase{"SpoiledGoingOnUncached", "spoiled", "t2", 0, true,
                      true}),
    [](const testing::TestParamInfo<PairAheadCase>& info) {
      return std::string(info.param.label);
    });

TEST_F(CompareTest, SparseFilesOverFourGibibytesDifferPastFourGibibytes) {
  // Just past what 32 bits can hold, so a size or offset cut to 32 bits would show up as 1000 or
  // 100.
  const uint64_t size = (uint64_t{1} << 32) + 1000;
  const uint64_t offset = (uint64_t{1} << 32) + 100;
  for (const char* tree : {"t1/", "t2/"}) {
    // Sparse files take up hardly any disk space, and their holes read as zeros. Both copies are
    // therefore equal until Spoil changes one byte.
    WriteSparse(Host(std::string(tree) + "big.bin"), size);
  }
  Spoil("big.bin", offset);
  // The number 10000 has to agree in three places: here for the percentages, in Head for the
  // echoed settings, and in the /buf option of the run.
  const std::string line = DifferLine("big.bin", size, offset, 10000);
  // Checks the expected line itself against a literal, 4294967296 + 100. If the helpers cut the
  // offset short, the model could otherwise agree with a program that makes the same mistake.
  EXPECT_NE(line.find("** starting at 4294967396 files differ"),
            std::string::npos);
  Counts counts;
  Lines expected = Head(true, true, 0, 10000);
  Append(&expected, OneFileWalk(line, true, &counts));
  Append(&expected, CompareTail(Root1(), Root2(), counts,
                                {" *** 1 files failed to compare ***"}));
  EXPECT_TRUE(
      Completed(Run({Arg("t1"), Arg("t2"), "/buf", "10000"}), expected));
}

// Both opens come before the size window: a missing twin is reported even
// for a file the window leaves out.
TEST_F(CompareTest, FileOutsideTheWindowWithoutTwinIsStillNoMatch) {
  // The three files cover the combinations: small.txt is below the minimum and has no twin,
  // tiny.txt is below it with a twin, and big.txt is inside the window. tiny.txt gets no line and
  // is not counted.
  WritePattern(Host("t1/small.txt"), 10);
  Mirror("tiny.txt", 10);
  Mirror("big.txt", 200);
  Counts counts;
  Lines expected = Head(true, true, 100);
  Append(&expected,
         Walk(
             [&](const std::string& rel, const std::string& name, uint64_t size,
                 Lines* out, bool*) {
               if (name == "small.txt") {
                 out->push_back(Exact("*** path2 " + Name2(rel) + " no match"));
               } else if (name == "big.txt") {
                 Compared(&counts, size);
                 out->push_back(Exact(SameLine(name, size)));
               }
             },
             &counts));
  Append(&expected,
         CompareTail(Root1(), Root2(), counts,
                     {" *** 1 files path2 could not be accessed ***"}));
  EXPECT_TRUE(Completed(Run({Arg("t1"), Arg("t2"), "/min", "100"}), expected));
}

TEST_F(CompareTest, EmptyTreeFindsNoFiles) {
  MakeDirs(Host("t1"));
  MakeDirs(Host("t2"));
  Lines expected = Head();
  expected.push_back(Exact(DirLine(Root1())));
  // The values are in the order of the members of Counts, so a change there affects this line. The
  // leading 3 is the share of a single folder, the same as in the nine for three folders in
  // IdenticalTreesTest.
  Append(&expected, CompareTail(Root1(), Root2(), {3, 0, 2, 0}, {kNoFiles}));
  EXPECT_TRUE(Completed(Run({Arg("t1"), Arg("t2")}), expected));
}

// Tree 2's pattern is not used, and each path1 name is moved to tree 2 by
// cutting path1's root, whatever the lengths of the two roots.
TEST_F(CompareTest, PatternComesFromPathOne) {
  Mirror("a.txt", 10);
  Mirror("b.bin", 20);
  Mirror("sub/c.txt", 30);
  // A relative root, while tree 2 keeps its usual one. The two prefixes then differ in form, and a
  // name cut at the wrong length would not find its twin.
  const std::string root1 = target_.RelativeRoot("t1/");
  Lines expected = Banner();
  expected.push_back(Exact(CompareHeader(root1, Root2(), "*.txt")));
  Append(&expected, Echo(16, sector_, true));
  Counts counts;
  WalkModel model;
  // Walk always uses Root1() and takes in every file, so this test sets up the model itself with
  // the other root and a filter.
  model.pass = [&](const std::string& hostDir, const std::string&, Lines* out,
                   bool*) {
    for (const std::string& name : FilesInOrder(hostDir)) {
      // The length is checked first because substr throws when its start is past the end, which is
      // where size() - 4 would wrap to for a shorter name. b.bin is skipped without a line or a
      // count.
      if (name.size() < 4 || name.substr(name.size() - 4) != ".txt") continue;
      const uint64_t size = std::filesystem::file_size(hostDir + "/" + name);
      Compared(&counts, size);
      out->push_back(Exact(SameLine(name, size)));
    }
  };
  WalkCounts walk;
  bool stop = false;
  ModelWalk(model, Host("t1"), root1, &expected, &walk, &stop);
  // Copied by hand, as Walk does it. Nothing stops this run, so stoppedEarly keeps its initial
  // value.
  counts.directories = walk.directories;
  counts.dots = walk.dots;
  Append(&expected, CompareTail(root1, Root2(), counts, {kAllSame}));
  // Path two ends in *.bin, yet only .txt files are expected, including the one in sub.
  EXPECT_TRUE(Completed(Run({target_.Rel("t1/*.txt"),
                             target_.Arg(Host("t2")) + target_.Rel("/*.bin")}),
                        expected));
}

// A folder where tree 1 has a file opens as little as on Windows, where
// opening a directory as a file is access denied.
TEST_F(CompareTest, FolderInPlaceOfAFileCannotBeOpened) {
  WritePattern(Host("t1/a.txt"), 10);
  MakeDirs(Host("t2/a.txt"));
  Counts counts;
  Lines expected = Head();
  Append(&expected, Walk(
                        [&](const std::string& rel, const std::string&,
                            uint64_t, Lines* out, bool*) {
                          out->push_back(Exact("*** path2 " + Name2(rel)));
                          // The line ends without any text from the system, unlike the same error
                          // in UnreadableSideTest, where the open itself is refused.
                          out->push_back(Exact(
                              "*** Error 5 Open ERROR_ACCESS_DENIED      "));
                        },
                        &counts));
  Append(&expected,
         CompareTail(Root1(), Root2(), counts,
                     {" *** 1 files path2 could not be accessed ***"}));
  EXPECT_TRUE(Completed(Run({Arg("t1"), Arg("t2")}), expected));
}

class UnreadableSideTest : public CompareTest,
                           public testing::WithParamInterface<int> {};

TEST_P(UnreadableSideTest, NamesTheSideThatCannotBeOpened) {
  // A mode of 0 does not keep a file from being read on Windows, so the test would have nothing to
  // show there.
  if (target_.windows()) GTEST_SKIP() << "POSIX permissions";
  const int side = GetParam();
  Mirror("a.txt", 10);
  Mirror("b.txt", 20);
  // Done after both Mirror calls, since the files must still be writable while they are being
  // made.
  tmp_.Chmod(side == 1 ? "t1/a.txt" : "t2/a.txt", 0);
  Counts counts;
  Lines expected = Head();
  Append(
      &expected,
      Walk(
          [&](const std::string& rel, const std::string& name, uint64_t size,
              Lines* out, bool*) {
            if (name != "a.txt") {
              Compared(&counts, size);
              out->push_back(Exact(SameLine(name, size)));
              return;
            }
            // Access denied on either side does not stop the run, so b.txt must still be compared
            // in the ordinary way.
            out->push_back(Exact(side == 1 ? "*** path1 " + Root1() + rel
                                           : "*** path2 " + Name2(rel)));
            out->push_back(Exact("*** Error 5 Open ERROR_ACCESS_DENIED      " +
                                 SystemSays(EACCES)));
          },
          &counts));
  Append(&expected,
         CompareTail(
             Root1(), Root2(), counts,
             {Fmt(" *** 1 files path%d could not be accessed ***", side)}));
  // Root may read files whatever their mode, so the run has to give up such rights, or a.txt would
  // simply compare as the same.
  EXPECT_TRUE(Completed(RunUnprivileged({Arg("t1"), Arg("t2")}), expected));
}

INSTANTIATE_TEST_SUITE_P(Sides, UnreadableSideTest, testing::Values(1, 2));

}  // namespace
}  // namespace e2e
