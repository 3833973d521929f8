// Expected output of the tool: line matching, the tool's fixed texts, and a
// model of the walk order so that expectations follow the order in which
// the tool meets directory entries.
#ifndef QUORV_TESTS_E2E_EXPECT_H_
#define QUORV_TESTS_E2E_EXPECT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

// ---- Lines -----------------------------------------------------------------

// One expected output line, without its "\n": the exact text, or an
// ECMAScript regular expression for the parts that vary from run to run
// (times and rates).
struct Line {
  bool pattern = false;
  bool optional = false;
  std::string text;
};
using Lines = std::vector<Line>;

Line Exact(std::string text);
Line Pattern(std::string regex);
Line Optional(Line line);
void Append(Lines* to, const Lines& more);

std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// `text` as a regular expression that matches exactly it.
std::string Quote(const std::string& text);

// `output` cut at each "\n" (it must end with one, or be empty) against
// `expected`, line by line.
testing::AssertionResult LinesMatch(const std::string& output,
                                    const Lines& expected);

// The zero-time note, the time line and the rate agree with each other and
// with the summary's counts (the run report's rules; no timing bounds).
testing::AssertionResult TimesAreConsistent(const std::string& output);

// A completed run: status 0, nothing on standard error, the lines match and
// the times are consistent.
testing::AssertionResult Completed(const RunResult& result,
                                   const Lines& expected);
// The same with the exit status that /rc gives.
testing::AssertionResult CompletedWithStatus(const RunResult& result,
                                             int status, const Lines& expected);
// A fatal end: status 100, nothing on standard error, the lines match.
testing::AssertionResult EndedFatally(const RunResult& result,
                                      const Lines& expected);

// ---- The tool's texts ------------------------------------------------------

// What the tool adds to an error line for errno `error` on POSIX: the
// system's own name and text, " (EIO: Input/output error)". Empty for 0 (a
// failure the tool found itself) and for the Windows build, whose lines
// give the system's codes alone.
std::string SystemSays(int error);

Lines Banner();  // the two banner lines
Lines Usage();   // the usage text

// " Verify <root> (<pattern>)" and the other mode words.
std::string ModeHeader(const char* modeWord, const std::string& root,
                       const std::string& pattern);
std::string CompareHeader(const std::string& root1, const std::string& root2,
                          const std::string& pattern);
// The settings echo.
Lines Echo(int buffers, uint32_t sectorSize, bool stopOnErrors,
           uint64_t minSize = 0, uint64_t maxSize = 0);
// `text` and spaces up to `columns` screen columns: name fields line up on
// screen, wide characters taking two columns and combining accents none.
std::string PadColumns(const std::string& text, size_t columns);
std::string DirLine(const std::string& directory);
// The size and name at the start of a file line: "%10d %-30s".
std::string FileStart(uint64_t size, const std::string& name);
// The in-place percentages written while a file of `size` bytes is read in
// chunks of `transfer` bytes, through the chunk that starts at `through`.
// The tool writes them only when its output is a terminal: empty unless an
// OutputOnTerminal is in scope (RunTool's output is a pipe).
std::string Progress(uint64_t size, uint64_t transfer,
                     uint64_t through = std::numeric_limits<uint64_t>::max());

// While one exists, expected lines are those of a run whose standard output
// is a terminal.
class OutputOnTerminal {
 public:
  OutputOnTerminal();
  ~OutputOnTerminal();
  OutputOnTerminal(const OutputOnTerminal&) = delete;
  OutputOnTerminal& operator=(const OutputOnTerminal&) = delete;

 private:
  bool previous_;
};
// Digits grouped by commas, right-aligned in 15 columns (wider if longer).
std::string Grouped(uint64_t value);
uint64_t RoundUp(uint64_t size, uint32_t sectorSize);

inline constexpr const char* kAllOk = " *** All files are ok ***";
inline constexpr const char* kAllSame = " *** All files are the same ***";
inline constexpr const char* kNoFiles = " *** No files found ***";
// After the outcome, when a stop left something unchecked.
inline constexpr const char* kStoppedEarly =
    " *** Stopped at the first problem: the rest was not checked (/e checks "
    "every file) ***";
inline constexpr const char* kCancelled =
    " *** Cancelled: the rest was not checked ***";

struct Counts {
  uint32_t directories = 0;
  uint32_t files = 0;
  uint32_t dots = 0;
  uint64_t bytes = 0;
  // A stop left something unchecked: the tails end their outcome with the
  // stop's line (kStoppedEarly, or kCancelled when `cancelled`).
  bool stoppedEarly = false;
  bool cancelled = false;
};

// From the zero-time note to the time line, for each mode. `outcome` is
// the list of verdict lines (kAllOk, " *** 1 files failed ...", ...).
Lines VerifyTail(const std::string& root, const Counts& counts,
                 const std::vector<std::string>& outcome);
Lines SeekTail(const std::string& root, const Counts& counts,
               const std::vector<std::string>& outcome);
Lines ListTail(const std::string& root, const Counts& counts, bool withBytes);
Lines CompareTail(const std::string& root1, const std::string& root2,
                  const Counts& counts,
                  const std::vector<std::string>& outcome);

// ---- The walk --------------------------------------------------------------

// Directory order is the system's (EnumerationOrder), so expectations for
// a tree are built by visiting it in that order with the walk's rules: the "
// Dir= " line, dot-named and unentered directories counted, subdirectories
// walked where they are listed, and each directory's pass run at its first
// file.
struct WalkModel {
  bool listDirectories = true;
  bool recurse = true;
  // The pass of one directory: `hostDir` on this machine, `shownDir` as the
  // tool writes it (final separator included). May set *stop.
  std::function<void(const std::string& hostDir, const std::string& shownDir,
                     Lines* out, bool* stop)>
      pass;
  // Directories that cannot be enumerated (host path -> the "*** Error"
  // line the tool gives for them).
  std::map<std::string, std::string> unreadable;
};

struct WalkCounts {
  uint32_t directories = 0;
  uint32_t dots = 0;
  // The stop came before an entry that still had its check to come: a
  // subdirectory to enter or a folder's first file. A pass that stops with
  // files left says so itself.
  bool entriesLeft = false;
};

void ModelWalk(const WalkModel& model, const std::string& hostDir,
               const std::string& shownDir, Lines* out, WalkCounts* counts,
               bool* stop);

// The regular files of `hostDir` in the order the tool meets them.
std::vector<std::string> FilesInOrder(const std::string& hostDir);

}  // namespace e2e

#endif  // QUORV_TESTS_E2E_EXPECT_H_
