/*
 * Builds the lines a run of the tool should print and judges a finished run against them. The
 * builders return Lines, in which fixed text is exact and measured times are patterns; Completed
 * and EndedFatally then check how the process ended before they match its output. For a completed
 * run with a time line, TimesAreConsistent also recomputes the printed figures from each other.
 * ModelWalk predicts the order of folders and the counts by walking the same tree on the host. The
 * state shared between calls is g_outputOnTerminal, which OutputOnTerminal sets for a scope and
 * Progress reads.
 */
#include "expect.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string_view>

#include "cli/command_line.h"

namespace e2e {
namespace {

// The line ends are dropped, and a final one adds no empty line: "a\n\nb\n" gives "a", "" and "b".
// An unterminated last line is kept, so LinesMatch has to look for the missing line end itself.
std::vector<std::string> SplitLines(const std::string& output) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = output.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(output.substr(start, end - start));
  }
  if (start < output.size()) lines.push_back(output.substr(start));
  return lines;
}

// Control characters made visible, so that "\b" in a failure message shows.
std::string Visible(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    // Plain char may be signed; without the cast the bytes of UTF-8 names would be negative, fall
    // below 0x20 and be shown as escapes.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\b') {
      shown += "\\b";
    } else if (c == '\\') {
      // Doubled so that a backslash followed by "b" in the output cannot be taken for a backspace.
      shown += "\\\\";
    } else if (byte < 0x20 || byte == 0x7f) {
      shown += Fmt("\\x%02x", byte);
    } else {
      shown += c;
    }
  }
  return shown;
}

// A pattern is shown between ~/ and / and not passed through Visible, which would double the
// backslashes of the expression.
std::string Describe(const Line& line) {
  std::string text =
      line.pattern ? Fmt("~/%s/", line.text.c_str()) : Visible(line.text);
  return line.optional ? Fmt("[optional] %s", text.c_str()) : text;
}

bool Matches(const Line& line, const std::string& actual) {
  if (!line.pattern) return line.text == actual;
  // regex_match has to cover the whole line, so a pattern needs its own ".*" to allow for a rest.
  return std::regex_match(actual, std::regex(line.text));
}

// Matches the output from line i against the expectation from j by backtracking. An optional line
// is first used and, if the rest then fails, skipped: with an optional A and a required A expected
// and a single A printed, the first attempt runs out of output and the second succeeds. Both sides
// must be used up together, so surplus output fails.
bool MatchFrom(const std::vector<std::string>& actual, size_t i,
               const Lines& expected, size_t j) {
  if (j == expected.size()) return i == actual.size();
  const Line& line = expected[j];
  const bool here = i < actual.size() && Matches(line, actual[i]);
  if (here && MatchFrom(actual, i + 1, expected, j + 1)) return true;
  return line.optional && MatchFrom(actual, i, expected, j + 1);
}

// Goes forward once and never back, unlike MatchFrom, so with optional lines the place it names
// can differ from where the best match would break off. It only words the failure and does not
// decide it.
std::string Dump(const std::vector<std::string>& actual,
                 const Lines& expected) {
  std::ostringstream text;
  // The first place where the two part, taking optional lines when they fit.
  size_t i = 0;
  size_t j = 0;
  while (j < expected.size()) {
    if (i < actual.size() && Matches(expected[j], actual[i])) {
      ++i;
      ++j;
    } else if (expected[j].optional) {
      ++j;
    } else {
      break;
    }
  }
  text << "\nfirst difference at output line " << i + 1 << ":\n  expected "
       << (j < expected.size() ? Describe(expected[j]) : "<end of output>")
       << "\n  actual   "
       << (i < actual.size() ? Fmt("\"%s\"", Visible(actual[i]).c_str())
                             : std::string("<end of output>"))
       << "\n--- expected\n";
  for (const Line& line : expected) text << "  " << Describe(line) << "\n";
  text << "--- actual\n";
  for (const std::string& line : actual) text << "  " << Visible(line) << "\n";
  return text.str();
}

// Skips whatever is not a digit, so "      1,234" gives 1234 and text without digits gives 0. A
// decimal point would be skipped too, which is why the callers capture seconds and milliseconds as
// separate groups.
uint64_t Digits(const std::string& text) {
  uint64_t value = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9')
      value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

testing::AssertionResult Clean(const RunResult& result, int status) {
  // Checked first because `status` holds the signal's number when the process did not exit.
  if (!result.exited) {
    return testing::AssertionFailure()
           << "killed by signal " << result.status << "\nstdout:\n"
           << Visible(result.out) << "\nstderr:\n"
           << result.err;
  }
  if (result.status != status) {
    return testing::AssertionFailure()
           << "exit status " << result.status << ", expected " << status
           << "\nstdout:\n"
           << Visible(result.out) << "\nstderr:\n"
           << result.err;
  }
  if (result.foreignLineEnds) {
    return testing::AssertionFailure()
           << "a line end on standard output is not the target's\nstdout:\n"
           << Visible(result.out);
  }
  // A runner such as Wine writes its own chatter there.
  if (!RunnerIsUsed() && !result.err.empty()) {
    return testing::AssertionFailure() << "standard error not empty:\n"
                                       << result.err;
  }
  return testing::AssertionSuccess();
}

}  // namespace

// The flags of Line are `pattern` and then `optional`; Exact leaves both off, and Optional sets
// the second on a copy of either kind.
Line Exact(std::string text) { return Line{false, false, std::move(text)}; }
Line Pattern(std::string regex) { return Line{true, false, std::move(regex)}; }
Line Optional(Line line) {
  line.optional = true;
  return line;
}
void Append(Lines* to, const Lines& more) {
  to->insert(to->end(), more.begin(), more.end());
}

// Formats in two passes: the first call writes nothing and returns the length, the second fills a
// buffer of that size.
std::string Fmt(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  // The first vsnprintf uses up its argument list, so the second pass needs a copy taken
  // beforehand.
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  // One byte more for the terminating null that vsnprintf writes, removed again below. A negative
  // length, which means a format error, ends as an empty string.
  std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.pop_back();
  return text;
}

// Makes text literal for use inside a Pattern: "a (1).txt" becomes "a \(1\)\.txt".
std::string Quote(const std::string& text) {
  std::string quoted;
  for (const char c : text) {
    if (std::string_view(R"(\^$.|?*+()[]{})").find(c) !=
        std::string_view::npos) {
      quoted += '\\';
    }
    quoted += c;
  }
  return quoted;
}

testing::AssertionResult LinesMatch(const std::string& output,
                                    const Lines& expected) {
  const std::vector<std::string> actual = SplitLines(output);
  // Tested before the match, since SplitLines gives the same lines with or without the final line
  // end. Empty output passes here and matches only if every expected line is optional.
  if (!output.empty() && output.back() != '\n') {
    return testing::AssertionFailure()
           << "output does not end with a line end" << Dump(actual, expected);
  }
  if (MatchFrom(actual, 0, expected, 0)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << Dump(actual, expected);
}

// No test can know how long a run takes, so this checks how the printed figures relate. One pass
// over the output collects the zero-time note, the time line and the totals, and the rules follow
// once all are known. Times are held in milliseconds, so "1.250" is 1 * 1000 + 250; the seek
// average is read the same way but stands for microseconds.
testing::AssertionResult TimesAreConsistent(const std::string& output) {
  static const std::regex zeroNote(
      R"(\*\*\* Time is 0 sec, \.0(\d+) assumed \*\*\*)");
  static const std::regex rateLine(
      R"( (\d+)\.(\d{3}) seconds \(( *[0-9,]+) (bytes|dirnames)/sec\)  clock = (\d+)\.(\d{3}) secs)");
  static const std::regex seekLine(
      R"( (\d+)\.(\d{3}) seconds \((\d+)\.(\d{3}) avg\)  clock = (\d+)\.(\d{3}) secs)");
  // A listing may print its counts with or without bytes; the form with bytes matches this
  // expression and the other one countSummary, so each line falls into one branch.
  static const std::regex bytesSummary(
      R"((?:Verified|Compared|Audited|Listed) (\d+) directories (\d+) files, ( *[0-9,]+) bytes \(\d+ \.dot Dirs\))");
  static const std::regex countSummary(
      R"((Listed|Seeked) (\d+) directories (\d+) files \(\d+ \.dot Dirs\))");

  bool zero = false;
  uint64_t note = 0;
  bool timed = false;
  bool seek = false;
  bool dirnames = false;
  uint64_t processing = 0;
  uint64_t wall = 0;
  std::string rateText;
  uint64_t average = 0;
  bool haveBytes = false;
  uint64_t bytes = 0;
  uint64_t directories = 0;
  uint64_t files = 0;
  for (const std::string& line : SplitLines(output)) {
    std::smatch m;
    if (std::regex_match(line, m, zeroNote)) {
      if (zero) return testing::AssertionFailure() << "two zero-time notes";
      zero = true;
      note = Digits(m[1]);
    } else if (std::regex_match(line, m, rateLine)) {
      timed = true;
      dirnames = m[4] == "dirnames";
      processing = Digits(m[1]) * 1000 + Digits(m[2]);
      rateText = m[3];
      wall = Digits(m[5]) * 1000 + Digits(m[6]);
    } else if (std::regex_match(line, m, seekLine)) {
      timed = true;
      seek = true;
      processing = Digits(m[1]) * 1000 + Digits(m[2]);
      average = Digits(m[3]) * 1000 + Digits(m[4]);
      wall = Digits(m[5]) * 1000 + Digits(m[6]);
    } else if (std::regex_match(line, m, bytesSummary)) {
      haveBytes = true;
      directories = Digits(m[1]);
      files = Digits(m[2]);
      bytes = Digits(m[3]);
    } else if (std::regex_match(line, m, countSummary)) {
      directories = Digits(m[2]);
      files = Digits(m[3]);
    }
  }
  if (!timed) return testing::AssertionFailure() << "no time line";

  // What counts as "something processed" for the zero-time rule. A seek
  // summary shows no byte total, so there only a note that is present is
  // checked.
  const bool processed =
      dirnames ? directories + files != 0 : (haveBytes ? bytes != 0 : true);
  if (zero) {
    if (!processed) {
      return testing::AssertionFailure()
             << "zero-time note although nothing was processed";
    }
    // The two forms the note may take. With a clock of at most 2 ms both figures are 25; above
    // that the processing time equals the clock and the note is half of it, rounded down: a clock
    // of 41 ms goes with 41 and ".020".
    const bool shortRun = wall <= 2 && processing == 25 && note == 25;
    const bool longRun = wall > 2 && processing == wall && note == wall / 2;
    if (!shortRun && !longRun) {
      return testing::AssertionFailure()
             << "zero-time note .0" << note << " with processing time "
             << processing << " ms and clock " << wall << " ms";
    }
  } else {
    if (processing == 0 && processed && !seek) {
      return testing::AssertionFailure()
             << "processing time 0 without the zero-time note";
    }
    // Applies only without the note, because a short run with it shows 25 ms of processing against
    // a clock of 2 ms or less.
    if (processing > wall) {
      return testing::AssertionFailure()
             << "processing time " << processing << " ms exceeds the clock "
             << wall << " ms";
    }
  }
  if (seek) {
    // Three per file, and a run without files counts as one file, which also keeps the divisor
    // from being zero.
    const uint64_t positionings = (files == 0 ? 1 : files) * 3;
    // Milliseconds become microseconds, cut to 32 bits before the division: 25 ms over two files
    // is 25000 / 6 = 4166, printed as "4.166 avg". Beyond 4,294,967 ms the expected value wraps.
    const auto expected = static_cast<uint32_t>(
        static_cast<uint32_t>(processing * 1000) / positionings);
    if (average != expected) {
      return testing::AssertionFailure()
             << "average " << average << " us, expected " << expected;
    }
    return testing::AssertionSuccess();
  }
  const uint64_t amount = dirnames ? directories + files : bytes;
  // Multiplied before dividing to keep the precision: 20,000 bytes in 25 ms are 800,000 per
  // second. A processing time of 0 stands for a rate of 0.
  const uint64_t rate = processing == 0 ? 0 : amount * 1000 / processing;
  // The captured text includes its leading spaces, so the width is compared along with the number.
  if (rateText != Grouped(rate)) {
    return testing::AssertionFailure()
           << "rate text \"" << rateText << "\", expected \"" << Grouped(rate)
           << "\" (" << amount << " over " << processing << " ms)";
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult Completed(const RunResult& result,
                                   const Lines& expected) {
  return CompletedWithStatus(result, 0, expected);
}

testing::AssertionResult CompletedWithStatus(const RunResult& result,
                                             int status,
                                             const Lines& expected) {
  // The end of the process is judged before its output, so a crash is reported as such and not as
  // a missing line.
  testing::AssertionResult clean = Clean(result, status);
  if (!clean) return clean;
  testing::AssertionResult lines = LinesMatch(result.out, expected);
  if (!lines) return lines;
  for (const Line& line : expected) {
    // The figures are checked only when the expectation holds a time line as a pattern, as the
    // tails built below do; otherwise TimesAreConsistent would fail for want of one.
    if (line.pattern && line.text.find(" seconds ") != std::string::npos) {
      return TimesAreConsistent(result.out);
    }
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult EndedFatally(const RunResult& result,
                                      const Lines& expected) {
  // A fatal end is exit status 100, and its output is matched without any check of times.
  testing::AssertionResult clean = Clean(result, 100);
  if (!clean) return clean;
  return LinesMatch(result.out, expected);
}

// ---- Texts -----------------------------------------------------------------

namespace {

// Expected lines must not carry a line end, because SplitLines has removed those of the output.
std::string WithoutLineEnd(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

Line BytesTimeLine() {
  return Pattern(
      R"( \d+\.\d{3} seconds \( *[0-9,]+ bytes/sec\)  clock = \d+\.\d{3} secs)");
}

// Whether the note comes depends on the measured time, so it is optional; its figure is left to
// TimesAreConsistent.
Line ZeroTimeNote() {
  return Optional(Pattern(R"(\*\*\* Time is 0 sec, \.0\d+ assumed \*\*\*)"));
}

void AddOutcome(Lines* lines, const std::vector<std::string>& outcome) {
  for (const std::string& text : outcome) lines->push_back(Exact(text));
}

void AddStop(Lines* lines, const Counts& counts) {
  // `cancelled` only chooses the wording and has no effect unless stoppedEarly is set as well.
  if (!counts.stoppedEarly) return;
  lines->push_back(Exact(counts.cancelled ? kCancelled : kStoppedEarly));
}

}  // namespace

// The result starts with a space, as in " (EIO: Input/output error)", so it can be appended
// straight to a message; it is empty for error 0 and for a Windows target.
std::string SystemSays(int error) {
  if (error == 0 || Target::Get().windows()) return "";
  // As glibc names and words them; written out, so that a change of
  // either shows.
  static const std::map<int, const char*> kSaid = {
      {EPERM, "EPERM: Operation not permitted"},
      {ENOENT, "ENOENT: No such file or directory"},
      {EIO, "EIO: Input/output error"},
      {ENXIO, "ENXIO: No such device or address"},
      {ENOMEM, "ENOMEM: Cannot allocate memory"},
      {EACCES, "EACCES: Permission denied"},
      {EBUSY, "EBUSY: Device or resource busy"},
      {ENOTDIR, "ENOTDIR: Not a directory"},
      {EISDIR, "EISDIR: Is a directory"},
      {EINVAL, "EINVAL: Invalid argument"},
      {ENFILE, "ENFILE: Too many open files in system"},
      {EMFILE, "EMFILE: Too many open files"},
      {ENAMETOOLONG, "ENAMETOOLONG: File name too long"},
      {ELOOP, "ELOOP: Too many levels of symbolic links"},
      {EOVERFLOW, "EOVERFLOW: Value too large for defined data type"},
  };
  const auto said = kSaid.find(error);
  // An error outside the table does not stop the test here; its number goes into the expected
  // text, where the mismatch shows it.
  if (said == kSaid.end())
    return Fmt(" (errno %d not in the cases' table)", error);
  return Fmt(" (%s)", said->second);
}

Lines Banner() {
  return {Exact(WithoutLineEnd(kBannerLine)),
          Exact(WithoutLineEnd(kNoticeLine))};
}

Lines Usage() {
  Lines lines = Banner();
  // Each element is one line of output. Literals split over two source lines are joined by the
  // compiler, so a forgotten comma would merge two expected lines.
  for (const char* text : {
           "",
           " Syntax: Quorv path1 [path2] [options]",
           "         path1 = [drive:][path][filename]",
           "         path2 = compare path1 to this path",
           " Notes : Subdirs from path1 must exist in path2",
           "         If path2 is omitted, a verify of data only is performed",
           " Options: (Press any key to interrupt command after the current "
           "file)",
           " /log      = log msgs to logfile = Quorv.LOG",
           " /loga     = log msgs append ...",
           " /log.file = log with new logfile name (file= any name)",
           " /loga.file= log append ...",
           " /min #    = minimum size file to process",
           " /max #    = maximum size file to process",
           " /buf 16   = set # buffers",
           " /-c       = do not use cache /c = cache (default)",
           " /d        = directories only (no file opens)   BENCHMARK ONLY",
           " /do       = directories only (with file opens) BENCHMARK ONLY",
           " /e        = errors ok, keep processing even if files do not "
           "compare",
           " /v0       = verbose list : v0= all(def), v1= no dirs, v2=no "
           "files, v3=no list",
           " /-s       = do not process subdirectories.  /s = process "
           "(default)",
           " /-t       = do not compare date & time      /t = compare "
           "(default)",
       }) {
    lines.push_back(Exact(text));
  }
  return lines;
}

std::string ModeHeader(const char* modeWord, const std::string& root,
                       const std::string& pattern) {
  return Fmt(" %s %s (%s)", modeWord, root.c_str(), pattern.c_str());
}

std::string CompareHeader(const std::string& root1, const std::string& root2,
                          const std::string& pattern) {
  return Fmt(" Compare %s to %s (%s)", root1.c_str(), root2.c_str(),
             pattern.c_str());
}

// A size limit of 0 stands for none and adds no line.
Lines Echo(int buffers, uint32_t sectorSize, bool stopOnErrors,
           uint64_t minSize, uint64_t maxSize) {
  Lines lines = {
      Exact(Fmt("Buffers=%d Sectorsize=%u  %s", buffers, sectorSize,
                stopOnErrors ? "Stop on Errors" : "Do not Stop on Errors"))};
  if (minSize != 0) {
    lines.push_back(Exact(Fmt("Minimum file size = %llu",
                              static_cast<unsigned long long>(minSize))));
  }
  if (maxSize != 0) {
    lines.push_back(Exact(Fmt("Maximum file size = %llu",
                              static_cast<unsigned long long>(maxSize))));
  }
  return lines;
}

std::string PadColumns(const std::string& text, size_t columns) {
  // Enough of the rule for the names the suite uses: a byte outside UTF-8
  // is a column, as is each character, but a combining accent none and
  // CJK, fullwidth forms and emoji two.
  size_t used = 0;
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte gives the length of the character. Bytes from 0x80 to 0xc1 cannot start one;
    // they get length 1 here and are turned away below.
    const size_t length = lead >= 0xf0   ? 4
                          : lead >= 0xe0 ? 3
                          : lead >= 0xc2 ? 2
                                         : 1;
    uint32_t value = lead;
    bool valid = length == 1 || at + length <= text.size();
    for (size_t i = 1; valid && i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      valid = (next & 0xC0) == 0x80;
      // On the first round the length bits of the lead byte are masked off, then each byte adds
      // six bits: for C3 A9, 0xC3 & 0x1F is 3, and 3 << 6 | 0x29 gives 0xE9.
      value = (i == 1 ? lead & (0x7F >> length) : value) << 6 | (next & 0x3F);
    }
    // Only one byte is passed over, so a valid character right after a broken one is still
    // recognised.
    if (!valid || (length == 1 && lead >= 0x80)) {
      ++used;
      ++at;
      continue;
    }
    if (value < 0x300 || value > 0x36F) ++used;
    if ((value >= 0x3000 && value <= 0x9FFF) ||
        (value >= 0xFF00 && value <= 0xFF60) || value >= 0x1F300) {
      ++used;
    }
    at += length;
  }
  // Text that is already wide enough comes back whole; nothing is cut.
  return used < columns ? text + std::string(columns - used, ' ') : text;
}

std::string DirLine(const std::string& directory) {
  return " Dir= " + PadColumns(directory, 72);
}

// The size is right-aligned in ten columns and the name padded to 30, so size 100 is preceded by
// seven spaces.
std::string FileStart(uint64_t size, const std::string& name) {
  return Fmt("%10llu ", static_cast<unsigned long long>(size)) +
         PadColumns(name, 30);
}

namespace {

bool g_outputOnTerminal = false;

}  // namespace

// The earlier value is kept and restored by the destructor, so scopes can be nested; the flag must
// be set before the expected lines are built, as Progress reads it then.
OutputOnTerminal::OutputOnTerminal() : previous_(g_outputOnTerminal) {
  g_outputOnTerminal = true;
}

OutputOnTerminal::~OutputOnTerminal() { g_outputOnTerminal = previous_; }

// Models the percentages shown at the start of each read, up to and including offset `through`. A
// figure appears once it is at least 10 above the last one shown, not at round tens: with size
// 1000 and reads of 80 bytes, 0, 16 and 32 come first. An empty file shows none, and `transfer`
// must not be 0 or the loop would not end.
std::string Progress(uint64_t size, uint64_t transfer, uint64_t through) {
  std::string text;
  if (!g_outputOnTerminal) return text;
  int64_t next = -1;
  for (uint64_t offset = 0; offset < size && offset <= through;
       offset += transfer) {
    // Past 22,000,000 bytes the total is divided first.
    const uint64_t percent =
        offset < 22000000 ? offset * 100 / size : offset / (size / 100);
    // Compared as signed because `next` starts at -1 to let 0% through; unsigned, it would be the
    // largest value and nothing would be shown.
    if (static_cast<int64_t>(percent) >= next) {
      text += Fmt("%3d%%\b\b\b\b", static_cast<int>(percent));
      next = static_cast<int64_t>(percent) + 10;
    }
  }
  return text;
}

std::string Grouped(uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    const size_t remaining = digits.size() - i;
    // A comma goes in where a multiple of three digits remains, except in front: 1234567 becomes
    // "1,234,567", then padded with six spaces to 15 columns. Longer results keep their length.
    if (i > 0 && remaining % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  if (grouped.size() < 15) grouped.insert(0, 15 - grouped.size(), ' ');
  return grouped;
}

// With sectors of 512 bytes, 513 becomes 1024, while 512 and 0 stay as they are. The sector size
// must not be 0.
uint64_t RoundUp(uint64_t size, uint32_t sectorSize) {
  return (size + sectorSize - 1) / sectorSize * sectorSize;
}

Lines VerifyTail(const std::string& root, const Counts& counts,
                 const std::vector<std::string>& outcome) {
  Lines lines;
  // Without bytes the note is not even optional, in line with TimesAreConsistent, which rejects it
  // when nothing was processed.
  if (counts.bytes != 0) lines.push_back(ZeroTimeNote());
  lines.push_back(Exact("Verified " + root));
  lines.push_back(
      Exact(Fmt("Verified %u directories %u files, %s bytes (%u .dot Dirs)",
                counts.directories, counts.files, Grouped(counts.bytes).c_str(),
                counts.dots)));
  AddOutcome(&lines, outcome);
  AddStop(&lines, counts);
  lines.push_back(BytesTimeLine());
  return lines;
}

Lines SeekTail(const std::string& root, const Counts& counts,
               const std::vector<std::string>& outcome) {
  Lines lines;
  // The byte count is not printed for a seek; it serves here only to tell whether the note may
  // come.
  if (counts.bytes != 0) lines.push_back(ZeroTimeNote());
  lines.push_back(Exact("Seeked " + root));
  lines.push_back(Exact(Fmt("Seeked %u directories %u files (%u .dot Dirs)",
                            counts.directories, counts.files, counts.dots)));
  AddOutcome(&lines, outcome);
  AddStop(&lines, counts);
  lines.push_back(Pattern(
      R"( \d+\.\d{3} seconds \(\d+\.\d{3} avg\)  clock = \d+\.\d{3} secs)"));
  return lines;
}

Lines ListTail(const std::string& root, const Counts& counts, bool withBytes) {
  // A listing always counts its top directory, so the note may come.
  Lines lines = {ZeroTimeNote(), Exact("Directory List " + root)};
  if (withBytes) {
    lines.push_back(
        Exact(Fmt("Listed %u directories %u files, %s bytes (%u .dot Dirs)",
                  counts.directories, counts.files,
                  Grouped(counts.bytes).c_str(), counts.dots)));
  } else {
    lines.push_back(Exact(Fmt("Listed %u directories %u files (%u .dot Dirs)",
                              counts.directories, counts.files, counts.dots)));
  }
  AddStop(&lines, counts);
  lines.push_back(Pattern(
      R"( \d+\.\d{3} seconds \( *[0-9,]+ dirnames/sec\)  clock = \d+\.\d{3} secs)"));
  return lines;
}

Lines CompareTail(const std::string& root1, const std::string& root2,
                  const Counts& counts,
                  const std::vector<std::string>& outcome) {
  Lines lines;
  if (counts.bytes != 0) lines.push_back(ZeroTimeNote());
  lines.push_back(
      Exact(Fmt("Compared %s to %s", root1.c_str(), root2.c_str())));
  lines.push_back(
      Exact(Fmt("Compared %u directories %u files, %s bytes (%u .dot Dirs)",
                counts.directories, counts.files, Grouped(counts.bytes).c_str(),
                counts.dots)));
  AddOutcome(&lines, outcome);
  AddStop(&lines, counts);
  lines.push_back(BytesTimeLine());
  return lines;
}

// ---- The walk --------------------------------------------------------------

void ModelWalk(const WalkModel& model, const std::string& hostDir,
               const std::string& shownDir, Lines* out, WalkCounts* counts,
               bool* stop) {
  // Each folder entered counts itself here, even one that then proves unreadable, so the caller
  // must not count it as well.
  ++counts->directories;
  if (model.listDirectories) out->push_back(Exact(DirLine(shownDir)));
  const auto unreadable = model.unreadable.find(hostDir);
  if (unreadable != model.unreadable.end()) {
    out->push_back(Exact("*** path1 " + shownDir + " cannot be accessed"));
    out->push_back(Exact(unreadable->second));
    return;
  }
  // The files of a folder are handled in one pass, made when the first file comes up. Subfolders
  // listed before that file are therefore walked ahead of the pass and the others after it.
  bool passDone = false;
  for (const Entry& entry : EnumerationOrder(hostDir)) {
    // A dot-named directory counts as one; only "." and ".." are not
    // entered. A link to a directory is listed like a directory that is not
    // entered.
    const bool dotEntry = entry.name == "." || entry.name == "..";
    // After a stop the loop only looks for work left over: a folder that would have been entered,
    // or a file whose pass has not run. A stop inside a subfolder reaches its parents through the
    // shared flag, and they go through the same test.
    if (*stop) {
      const bool entered = entry.directory && !dotEntry && model.recurse;
      if (entered || (entry.file && !passDone)) counts->entriesLeft = true;
      if (counts->entriesLeft) break;
      continue;
    }
    // Tells by the first character, so ".", ".." and ".hidden" all count as dot folders, while
    // dot-named files do not.
    if ((entry.directory || entry.linkedDirectory) && entry.name[0] == '.') {
      ++counts->dots;
    }
    if (entry.linkedDirectory ||
        (entry.directory && (dotEntry || !model.recurse))) {
      // Counted here because no call of ModelWalk will do it for a folder that is not entered.
      ++counts->directories;
    } else if (entry.directory) {
      const Target& target = Target::Get();
      // The shown path gets no separator in front of the name, so shownDir must already end with
      // one; the host path gets its "/" here.
      ModelWalk(model, hostDir + "/" + entry.name,
                shownDir + entry.name + target.separator(), out, counts, stop);
    } else if (entry.file && !passDone) {
      passDone = true;
      model.pass(hostDir, shownDir, out, stop);
    }
  }
}

// Takes its order from EnumerationOrder, as ModelWalk does, so file lines built from it follow the
// order of the walk.
std::vector<std::string> FilesInOrder(const std::string& hostDir) {
  std::vector<std::string> names;
  for (const Entry& entry : EnumerationOrder(hostDir)) {
    if (entry.file) names.push_back(entry.name);
  }
  return names;
}

}  // namespace e2e
