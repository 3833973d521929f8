// /rc: the exit status tells what the run found, as bits that add up, and
// the summary ends with it; without /rc the same run prints the same lines
// and ends with 0.
#include <cerrno>
#include <regex>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace e2e {
namespace {

constexpr int64_t kTime = 1600000000;

// One entry of a case's tree. Files named alike in t1 and t2 get the same time unless secondsLater
// sets them apart.
struct File {
  std::string path;  // below the temporary folder; a folder ends with "/"
  std::string text;
  int secondsLater = 0;
};

// A failure to inject into the tool. A suffix such as "t2/a.txt" picks one side of a compare,
// while ".bad" takes in p.bad and q.bad alike.
struct Fault {
  std::string suffix;
  std::string op;
  int error = 0;
};

// One row of the table: the tree to build, the command line, and what the run with /rc must return
// and print. The same row also serves the run without /rc, which is held against the first.
struct StatusCase {
  const char* label;
  std::vector<File> tree;
  std::vector<std::string> args;  // "t1" and "t2" are folders of the tree
  Fault fault;                    // none when `op` is empty
  // The sum of the bits that the last line of `tail` spells out: 36 is 4 (failed to read or open)
  // plus 32 (not all checked).
  int status;
  // The summary from its outcome lines on, the time line left out; the
  // status line last.
  std::vector<std::string> tail;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StatusCase; without it a failure would show the raw bytes of the struct.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.label; }

const char* const kFailedVerify = " *** 1 files failed to verify ***";
const char* const kUnopened = " *** 1 files could not be accessed ***";
const char* const kFailedCompare = " *** 1 files failed to compare ***";
const char* const kPath2Unopened =
    " *** 1 files path2 could not be accessed ***";
const char* const kDates = " *** 1 files had different dates ***";

// Each bit has a case that yields it alone, and the stopping cases add 32 to another.
// CompareEverythingAtOnce gathers four: d.txt differs (1), m.txt is missing (2), r.bad cannot be
// read (4) and t.txt is 10 seconds later (8), which makes 15. Its "2 files failed to compare" are
// d.txt and r.bad.
const StatusCase kCases[] = {
    {"VerifyClean",
     {{"t1/a.txt", "0123456789"}, {"t1/sub/b.txt", "0123456789"}},
     {"t1"},
     {},
     0,
     {kAllOk, "Exit status 0 (every file checked and fine)"}},
    {"VerifyNoFile",
     {{"t1/sub/", ""}},
     {"t1"},
     {},
     32,
     {kNoFiles, "Exit status 32 (32 not all checked)"}},
    // Two failing files in one folder: whichever comes first stops the run
    // with the other left.
    {"VerifyReadFailureStops",
     {{"t1/p.bad", "0123456789"}, {"t1/q.bad", "0123456789"}},
     {"t1"},
     {".bad", "read", EIO},
     36,
     {kFailedVerify, kStoppedEarly,
      "Exit status 36 (4 failed to read or open, 32 not all checked)"}},
    {"VerifyReadFailuresKeepGoing",
     {{"t1/p.bad", "0123456789"}, {"t1/q.bad", "0123456789"}},
     {"t1", "/e"},
     {".bad", "read", EIO},
     4,
     {" *** 2 files failed to verify ***",
      "Exit status 4 (4 failed to read or open)"}},
    // The only file fails: the stop leaves nothing unchecked.
    {"VerifyLastFileFails",
     {{"t1/p.bad", "0123456789"}},
     {"t1"},
     {".bad", "read", EIO},
     4,
     {kFailedVerify, "Exit status 4 (4 failed to read or open)"}},
    {"VerifyOpenFailure",
     {{"t1/a.txt", "0123456789"}, {"t1/p.bad", "0123456789"}},
     {"t1"},
     {".bad", "open", EACCES},
     4,
     {kUnopened, "Exit status 4 (4 failed to read or open)"}},
    {"SeekClean",
     {{"t1/a.txt", "0123456789"}},
     {"t1", "/f", "x"},
     {},
     0,
     {kAllOk, "Exit status 0 (every file checked and fine)"}},
    {"SeekOpenFailure",
     {{"t1/a.txt", "0123456789"}, {"t1/p.bad", "0123456789"}},
     {"t1", "/f", "x", "/e"},
     {".bad", "open", EACCES},
     4,
     {kUnopened, "Exit status 4 (4 failed to read or open)"}},
    {"ListClean",
     {{"t1/a.txt", "0123456789"}},
     {"t1", "/d"},
     {},
     0,
     {"Exit status 0 (every file checked and fine)"}},
    {"ListNoFile",
     {{"t1/sub/", ""}},
     {"t1", "/d"},
     {},
     32,
     {"Exit status 32 (32 not all checked)"}},
    {"ListOpenedFailure",
     {{"t1/a.txt", "0123456789"}, {"t1/p.bad", "0123456789"}},
     {"t1", "/do"},
     {".bad", "open", EACCES},
     4,
     {"Exit status 4 (4 failed to read or open)"}},
    {"CompareClean",
     {{"t1/a.txt", "0123456789"}, {"t2/a.txt", "0123456789"}},
     {"t1", "t2"},
     {},
     0,
     {kAllSame, "Exit status 0 (every file checked and fine)"}},
    {"CompareNoFile",
     {{"t1/sub/", ""}, {"t2/sub/", ""}},
     {"t1", "t2"},
     {},
     32,
     {kNoFiles, "Exit status 32 (32 not all checked)"}},
    {"CompareSizesDiffer",
     {{"t1/a.txt", "0123456789"}, {"t2/a.txt", "01234567890"}},
     {"t1", "t2"},
     {},
     1,
     {kFailedCompare, "Exit status 1 (1 differ)"}},
    {"CompareContentsDifferStops",
     {{"t1/p.txt", "0123456789"},
      {"t1/q.txt", "0123456789"},
      {"t2/p.txt", "0123X56789"},
      {"t2/q.txt", "0123X56789"}},
     {"t1", "t2"},
     {},
     33,
     {kFailedCompare, kStoppedEarly,
      "Exit status 33 (1 differ, 32 not all checked)"}},
    {"CompareContentsDifferKeepGoing",
     {{"t1/p.txt", "0123456789"},
      {"t1/q.txt", "0123456789"},
      {"t2/p.txt", "0123X56789"},
      {"t2/q.txt", "0123X56789"}},
     {"t1", "t2", "/e"},
     {},
     1,
     {" *** 2 files failed to compare ***", "Exit status 1 (1 differ)"}},
    {"CompareMissingInPath2",
     {{"t1/a.txt", "0123456789"}, {"t2/", ""}},
     {"t1", "t2"},
     {},
     2,
     {kPath2Unopened, "Exit status 2 (2 missing in path2)"}},
    {"ComparePath2Unopened",
     {{"t1/a.txt", "0123456789"}, {"t2/a.txt", "0123456789"}},
     {"t1", "t2"},
     {"t2/a.txt", "open", EACCES},
     4,
     {kPath2Unopened, "Exit status 4 (4 failed to read or open)"}},
    {"ComparePath2ReadFailure",
     {{"t1/a.txt", "0123456789"}, {"t2/a.txt", "0123456789"}},
     {"t1", "t2"},
     {"t2/a.txt", "read", EIO},
     4,
     {kFailedCompare, "Exit status 4 (4 failed to read or open)"}},
    {"CompareDatesDiffer",
     {{"t1/a.txt", "0123456789"}, {"t2/a.txt", "0123456789", 10}},
     {"t1", "t2"},
     {},
     8,
     {kAllSame, kDates, "Exit status 8 (8 dates differ)"}},
    {"CompareOnlyInPath2",
     {{"t1/a.txt", "0123456789"},
      {"t2/a.txt", "0123456789"},
      {"t2/extra.txt", "0123456789"}},
     {"t1", "t2", "/x"},
     {},
     16,
     {" *** 1 entries only in path2 ***", "Exit status 16 (16 only in path2)"}},
    {"CompareEverythingAtOnce",
     {{"t1/d.txt", "0123456789"},
      {"t1/m.txt", "0123456789"},
      {"t1/r.bad", "0123456789"},
      {"t1/t.txt", "0123456789"},
      {"t2/d.txt", "0123X56789"},
      {"t2/r.bad", "0123456789"},
      {"t2/t.txt", "0123456789", 10}},
     {"t1", "t2", "/e"},
     {"t1/r.bad", "read", EIO},
     15,
     {" *** 2 files failed to compare ***", kPath2Unopened, kDates,
      "Exit status 15 (1 differ, 2 missing in path2, 4 failed to read or "
      "open, 8 dates differ)"}},
};

class ExitStatusTest : public E2eTest,
                       public testing::WithParamInterface<StatusCase> {
 protected:
  // A path ending in "/" makes a folder without files, which is how the NoFile cases and the empty
  // t2 of CompareMissingInPath2 come about. Paths must not be empty, as back() is read unchecked.
  void MakeTree(const StatusCase& c) {
    for (const File& file : c.tree) {
      if (file.path.back() == '/') {
        MakeDirs(Host(file.path));
        continue;
      }
      WriteFile(Host(file.path), file.text);
      // Set explicitly because files written one after the other could get different times, and a
      // clean compare would then report dates.
      SetComparedTime(Host(file.path), kTime + file.secondsLater, 0);
    }
  }

  // Only the exact words "t1" and "t2" become real folders; options and their values, such as "/f"
  // and "x", pass through as they are.
  std::vector<std::string> Args(const StatusCase& c) const {
    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
      args.push_back(arg == "t1" || arg == "t2" ? Arg(arg) : arg);
    }
    return args;
  }
};

// The lines from the summary's counts line on.
std::string SummaryTail(const std::string& out) {
  // The pattern takes the counts line with its line end, so the suffix begins at the first outcome
  // line. Matching (^|\n) in front keeps it to whole lines, wherever they stand in the output.
  static const std::regex counts(
      R"((^|\n)(Compared|Verified|Seeked|Listed) \d+ directories [^\n]*\n)");
  std::smatch found;
  // Without a counts line the whole output is returned, so the failed match that follows shows
  // everything the tool printed.
  if (!std::regex_search(out, found, counts)) return out;
  return found.suffix();
}

// What varies from run to run made one: the zero-time note and the
// figures with their field widths.
std::string WithoutTimes(const std::string& out) {
  // Removed together with its line end, since one of two equal runs may print the note and the
  // other not.
  static const std::regex note(R"(\*\*\* Time is 0 sec, [^\n]*\n)");
  // The leading spaces belong to the match because figures are padded to a width: "     500 bytes"
  // and "   1,500 bytes" both become "# bytes". Every other number is flattened as well, so the
  // comparison is of wording and line order; the figures of the outcome lines are checked through
  // `tail`.
  static const std::regex figures(R"( *[0-9][0-9,.]*)");
  return std::regex_replace(std::regex_replace(out, note, ""), figures, "#");
}

TEST_P(ExitStatusTest, StatusAndSummaryTellWhatWasFound) {
  const StatusCase& c = GetParam();
  // The macro returns from the function it stands in, so it has to be used in the test body
  // itself; here it also comes before any file is written.
  if (!c.fault.op.empty()) SKIP_WITHOUT_FAULTS();
  MakeTree(c);
  const std::vector<EnvVar> env =
      c.fault.op.empty()
          ? std::vector<EnvVar>{}
          : FaultEnv(c.fault.suffix, c.fault.op, 0, c.fault.error);
  std::vector<std::string> args = Args(c);
  const RunResult plain = Run(args, env);
  // The option is added only after the plain run, so both runs see the same tree, arguments and
  // faults and differ in /rc alone.
  args.push_back("/rc");
  const RunResult bits = Run(args, env);

  Lines tail;
  // Everything but the last line, which is the status line; the time line goes between the two
  // because its figures vary. For ListClean the loop adds nothing, and the time line is expected
  // first.
  for (size_t i = 0; i + 1 < c.tail.size(); ++i) {
    tail.push_back(Exact(c.tail[i]));
  }
  tail.push_back(Pattern(R"( \d+\.\d{3} seconds .*)"));
  tail.push_back(Exact(c.tail.back()));
  EXPECT_TRUE(bits.exited);
  EXPECT_EQ(bits.status, c.status);
  EXPECT_EQ(bits.err, "");
  EXPECT_TRUE(LinesMatch(SummaryTail(bits.out), tail));

  // Without /rc: status 0 and the same lines, the status line aside.
  EXPECT_EQ(plain.status, 0);
  const std::string statusLine = c.tail.back() + "\n";
  // An assertion that ends the test, because with a shorter output the subtraction below would
  // wrap around and substr would throw.
  ASSERT_GE(bits.out.size(), statusLine.size());
  EXPECT_EQ(bits.out.substr(bits.out.size() - statusLine.size()), statusLine);
  EXPECT_EQ(
      WithoutTimes(plain.out),
      WithoutTimes(bits.out.substr(0, bits.out.size() - statusLine.size())));
}

INSTANTIATE_TEST_SUITE_P(Cases, ExitStatusTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<StatusCase>& info) {
                           // The label becomes part of the test's name, so labels must be unique
                           // and made of letters, digits and underscores.
                           return std::string(info.param.label);
                         });

}  // namespace
}  // namespace e2e
