// The line shapes of every mode against literal texts. Each case builds a
// small tree, runs the tool once with its standard output on a terminal
// and compares what it printed, byte for byte, with golden/<case>.txt: a
// head that describes the tree and the command (written from the case, so
// the two cannot drift apart), then the output. The Windows build's texts,
// of its redirected output on drive Q:, are kept in golden/windows/. The
// texts were made by the tool once and read line by line against the line
// formats (field widths, trailing spaces, the "same" and "OK  " endings,
// the difference and failure reports) before they were kept.
//
// Only what varies from run to run is normalised before the comparison
// (see Normalised): the times and the rate of the time line, and the
// zero-time note, whose presence depends on whether the timer saw a
// millisecond; TimesAreConsistent checks those on the raw output instead.
// Where a case shows one folder's listing order, which is the file
// system's, its names play the same part and are put in name order (see
// InNameOrder). Where a run stops at its first file, how many of the
// folders' "." and ".." entries the walk met before is the listing order's
// as well: those two counts of the summary are checked against the walk
// model and stand as <dirs> and <dots>. Control characters are written as \b or
// \xNN and a backslash as \\, so that a percentage and its backspaces stay
// visible.
//
// Rewriting: after a deliberate change of output, run the suite with
// QUORV_GOLDEN_UPDATE=1 to write the texts anew, then review every changed
// line (git diff) before committing them. Without the variable nothing is
// ever rewritten; the cases only compare.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "e2e_fixture.h"

#ifndef QUORV_GOLDEN_DIR
#error "QUORV_GOLDEN_DIR must name the folder of the golden texts"
#endif

namespace e2e {
namespace {

// The compared time every file gets, unless a case moves it.
constexpr int64_t kTime = 1600000000;

// One entry of a case's tree, below the test's temporary folder. A folder's
// path ends with "/"; folders above a file are made with it.
struct Item {
  std::string path{};
  std::string text{};      // a file's contents, when `size` is 0
  uint64_t size = 0;       // else a file of this many pattern bytes
  int64_t changedAt = -1;  // one pattern byte changed here
  int secondsLater = 0;    // compared time kTime + this
  bool locked = false;     // no permission bits; the run is unprivileged
};

// The fault library makes one operation fail on the path ending in suffix.
struct Fault {
  std::string suffix;
  std::string op;
  uint64_t offset = 0;
  int error = 0;
};

// Names in one folder that play the same part, so that only the file
// system's listing order tells them apart in the output.
struct SameParts {
  std::string folder;
  std::vector<std::string> names;  // of equal length
};

struct GoldenCase {
  std::string name{};  // golden/<name>.txt
  std::vector<Item> tree{};
  std::vector<std::string> args{};  // paths relative to the temporary folder
  std::optional<Fault> fault{};
  std::optional<SameParts> sameParts{};
  bool stops = false;          // the run stops at its first file
  std::string notOnWindows{};  // why the case cannot be made there
};

bool Printable(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c >= 0x20 && c < 0x7f; });
}

// Control characters as \b or \xNN, a backslash as \\.
std::string Escaped(const std::string& line) {
  std::string text;
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\b') {
      text += "\\b";
    } else if (c == '\\') {
      text += "\\\\";
    } else if (byte < 0x20 || byte == 0x7f) {
      text += Fmt("\\x%02x", byte);
    } else {
      text += c;
    }
  }
  return text;
}

std::string Head(const GoldenCase& c) {
  std::string head = "## quorv";
  for (const std::string& arg : c.args) head += " " + arg;
  head += "\n";
  for (const Item& item : c.tree) {
    head += "## " + Escaped(item.path) + ": ";
    if (item.path.back() == '/') {
      head += "folder";
    } else {
      const uint64_t size = item.size != 0 ? item.size : item.text.size();
      head += std::to_string(size) + " bytes";
      if (item.size == 0 && !item.text.empty() && Printable(item.text)) {
        head += " \"" + item.text + "\"";
      }
      if (item.changedAt >= 0) {
        head += ", byte " + std::to_string(item.changedAt) + " changed";
      }
      if (item.secondsLater != 0) {
        head += ", time " + std::to_string(item.secondsLater) + " s later";
      }
    }
    if (item.locked) head += ", no permissions (the run is unprivileged)";
    head += "\n";
  }
  if (c.fault) {
    head +=
        Fmt("## fault: %s of *%s at offset %llu fails with errno %d\n",
            c.fault->op.c_str(), c.fault->suffix.c_str(),
            static_cast<unsigned long long>(c.fault->offset), c.fault->error);
  }
  if (c.stops) head += "## the run stops at its first file\n";
  if (c.sameParts) {
    head += "## listed in name order:";
    for (const std::string& name : c.sameParts->names) head += " " + name;
    head += "\n";
  }
  head +=
      "## output (\\b and \\xNN for control characters; <time>, <rate> for "
      "times and rates; no zero-time note):\n";
  return head;
}

// The k-th of the same-part names the tool met becomes the k-th in name
// order, everywhere in the output.
std::string InNameOrder(const std::string& out, const std::string& hostFolder,
                        const SameParts& parts) {
  std::vector<std::string> met;
  for (const Entry& entry : EnumerationOrder(hostFolder)) {
    if (std::find(parts.names.begin(), parts.names.end(), entry.name) !=
        parts.names.end()) {
      met.push_back(entry.name);
    }
  }
  std::vector<std::string> sorted = met;
  std::sort(sorted.begin(), sorted.end());
  std::map<std::string, std::string> rename;
  for (size_t k = 0; k < met.size(); ++k) rename[met[k]] = sorted[k];
  std::string text;
  for (size_t i = 0; i < out.size();) {
    bool replaced = false;
    for (const auto& [from, to] : rename) {
      if (out.compare(i, from.size(), from) == 0) {
        text += to;
        i += from.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) text += out[i++];
  }
  return text;
}

// The counts of a walk from `hostDir` that stops at its first file.
WalkCounts CountsToFirstFile(const std::string& hostDir) {
  WalkModel model;
  model.pass = [](const std::string&, const std::string&, Lines*, bool* stop) {
    *stop = true;
  };
  Lines lines;
  WalkCounts counts;
  bool stop = false;
  ModelWalk(model, hostDir, "", &lines, &counts, &stop);
  return counts;
}

// `out` as the golden texts hold it; with `stopCounts`, the summary's
// folder counts are checked against them (a mismatch goes to *problem).
std::string Normalised(const std::string& out, const WalkCounts* stopCounts,
                       std::string* problem) {
  static const std::regex zeroNote(
      R"(\*\*\* Time is 0 sec, \.0\d+ assumed \*\*\*)");
  static const std::regex rateLine(
      R"( \d+\.\d{3} seconds \( *[0-9,]+ (bytes|dirnames)/sec\)  clock = \d+\.\d{3} secs)");
  static const std::regex seekLine(
      R"( \d+\.\d{3} seconds \(\d+\.\d{3} avg\)  clock = \d+\.\d{3} secs)");
  static const std::regex summary(
      R"(((?:Verified|Compared|Seeked|Listed) )(\d+)( directories \d+ files.* \()(\d+)( \.dot Dirs\)))");
  std::string text;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    start = end + 1;
    if (std::regex_match(line, zeroNote)) continue;
    std::smatch m;
    if (std::regex_match(line, m, rateLine)) {
      line = " <time> seconds (<rate> " + m[1].str() +
             "/sec)  clock = <time> secs";
    } else if (std::regex_match(line, seekLine)) {
      line = " <time> seconds (<time> avg)  clock = <time> secs";
    } else if (stopCounts != nullptr && std::regex_match(line, m, summary)) {
      const std::string dirs = std::to_string(stopCounts->directories);
      const std::string dots = std::to_string(stopCounts->dots);
      if (m[2].str() != dirs || m[4].str() != dots) {
        *problem += "the walk to the first file meets " + dirs +
                    " folders and " + dots + " dot entries: " + line + "\n";
      }
      line = m[1].str() + "<dirs>" + m[3].str() + "<dots>" + m[5].str();
    }
    text += Escaped(line) + "\n";
  }
  return text;
}

bool Rewriting() {
  const char* value = std::getenv("QUORV_GOLDEN_UPDATE");
  return value != nullptr && std::string(value) == "1";
}

class GoldenTest : public E2eTest,
                   public testing::WithParamInterface<GoldenCase> {
 protected:
  void Build(const GoldenCase& c) {
    for (const Item& item : c.tree) {
      if (item.path.back() == '/') {
        MakeDirs(Host(item.path.substr(0, item.path.size() - 1)));
      } else if (item.size != 0) {
        WritePattern(Host(item.path), item.size);
      } else {
        WriteFile(Host(item.path), item.text);
      }
      if (item.changedAt >= 0) {
        PutByte(Host(item.path), static_cast<uint64_t>(item.changedAt), '#');
      }
    }
    for (const Item& item : c.tree) {
      if (item.path.back() == '/') continue;
      SetComparedTime(Host(item.path), kTime + item.secondsLater, 0);
    }
    for (const Item& item : c.tree) {
      if (!item.locked) continue;
      std::string path = item.path;
      if (path.back() == '/') path.pop_back();
      tmp_.Chmod(path, 0);
    }
  }
};

TEST_P(GoldenTest, PrintsTheKeptText) {
  const GoldenCase& c = GetParam();
  if (sector_ != 512) {
    GTEST_SKIP() << "the golden texts are for 512-byte sectors; the "
                    "fixtures here lie on "
                 << sector_ << "-byte sectors";
  }
  if (c.fault) SKIP_WITHOUT_FAULTS();
  const bool locked = std::any_of(c.tree.begin(), c.tree.end(),
                                  [](const Item& item) { return item.locked; });
  if (target_.windows()) {
    if (locked) GTEST_SKIP() << "POSIX permissions";
    if (!c.notOnWindows.empty()) GTEST_SKIP() << c.notOnWindows;
    if (target_.RelativeRoot("") != "Q:") {
      GTEST_SKIP() << "the Windows texts are for fixtures on drive Q:";
    }
  }
  Build(c);
  RunRequest request;
  // Paths (not options) in the target's form.
  for (const std::string& arg : c.args) {
    request.args.push_back(arg[0] == '/' ? arg : target_.Rel(arg));
  }
  request.cwd = tmp_.path();
  request.unprivileged = locked;
  if (c.fault) {
    request.env =
        FaultEnv(c.fault->suffix, c.fault->op, c.fault->offset, c.fault->error);
  }
  // The texts are what a person sees: output on a terminal, percentages
  // included. Under Wine a terminal receives Wine's rendering of its
  // console, not the tool's bytes, so there the texts are those of
  // redirected output.
  request.outputOnTerminal = !target_.windows();
  const RunResult result = RunTool(request);
  ASSERT_TRUE(result.exited) << "killed by signal " << result.status;
  EXPECT_EQ(result.status, 0);
  if (!RunnerIsUsed()) {
    EXPECT_EQ(result.err, "");
  }
  EXPECT_FALSE(result.foreignLineEnds);
  EXPECT_TRUE(TimesAreConsistent(result.out));

  std::string out = result.out;
  if (c.sameParts) {
    out = InNameOrder(out, Host(c.sameParts->folder), *c.sameParts);
  }
  WalkCounts stopCounts;
  if (c.stops) {
    std::string top = c.args[0];
    if (top.back() == '/') top.pop_back();
    stopCounts = CountsToFirstFile(Host(top));
  }
  std::string problem;
  const std::string actual =
      Head(c) + Normalised(out, c.stops ? &stopCounts : nullptr, &problem);
  EXPECT_EQ(problem, "");
  // The Windows build's texts are its own: drive, separators, console.
  const std::string path = std::string(QUORV_GOLDEN_DIR) +
                           (target_.windows() ? "/windows/" : "/") + c.name +
                           ".txt";
  if (Rewriting()) {
    std::ofstream file(path, std::ios::binary);
    file << actual;
    ASSERT_TRUE(file.good()) << "cannot write " << path;
    GTEST_SKIP() << "rewrote " << path << ": review it before committing";
  }
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file.good()) << "no golden text " << path
                           << " (QUORV_GOLDEN_UPDATE=1 writes it)";
  const std::string expected((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
  EXPECT_EQ(expected, actual)
      << "the output differs from " << path
      << "; after a deliberate change, rewrite it with QUORV_GOLDEN_UPDATE=1 "
         "and review the difference";
}

const std::string kTen = "0123456789";

std::vector<GoldenCase> Cases() {
  return {
      // ---- verify ----------------------------------------------------------
      {.name = "verify_one_file",
       .tree = {{.path = "fix/a.txt", .text = kTen}},
       .args = {"fix/"}},
      {.name = "verify_nested_empty_file",
       .tree = {{.path = "fix/sub/empty.txt"}},
       .args = {"fix/"}},
      // /v1: no folder lines, so a file line holds the full name.
      {.name = "verify_nested_v1",
       .tree = {{.path = "fix/sub/empty.txt"}},
       .args = {"fix/", "/v1"}},
      // Percentages at each tenth the chunks pass: 8192-byte chunks.
      {.name = "verify_three_chunks",
       .tree = {{.path = "fix/big.bin", .size = 20000}},
       .args = {"fix/"}},
      {.name = "verify_v2",
       .tree = {{.path = "fix/sub/a.txt", .text = kTen}},
       .args = {"fix/", "/v2"}},
      {.name = "verify_v3",
       .tree = {{.path = "fix/sub/a.txt", .text = kTen}},
       .args = {"fix/", "/v3"}},
      // A name longer than its 30 columns widens the field.
      {.name = "verify_long_name",
       .tree = {{.path = "fix/a-name-longer-than-thirty-columns.txt",
                 .text = kTen}},
       .args = {"fix/"}},
      // A name is printed as it is, a conversion sign too; on a terminal a
      // control character in it shows as "?".
      {.name = "verify_odd_names",
       .tree = {{.path = "fix/sub/100%d\x01.txt", .text = kTen}},
       .args = {"fix/", "/v1"},
       .notOnWindows = "a Windows name holds no control character"},
      // Hidden folders are walked and still counted as dot folders.
      {.name = "verify_hidden_folder",
       .tree = {{.path = "fix/.hidden/a.txt", .text = kTen}},
       .args = {"fix/"}},
      {.name = "verify_size_window",
       .tree = {{.path = "fix/a.txt", .text = kTen}},
       .args = {"fix/", "/min", "11", "/max", "20"}},
      {.name = "verify_unreadable_file",
       .tree = {{.path = "fix/secret.txt", .text = kTen, .locked = true}},
       .args = {"fix/"}},
      {.name = "verify_unreadable_folder",
       .tree = {{.path = "fix/closed/in.txt", .text = kTen},
                {.path = "fix/closed/", .locked = true}},
       .args = {"fix/"}},
      {.name = "verify_read_failure",
       .tree = {{.path = "fix/a.txt", .size = 20000}},
       .args = {"fix/"},
       .fault = Fault{"fix/a.txt", "read", 8192, EIO},
       .stops = true},
      {.name = "verify_read_failure_v2",
       .tree = {{.path = "fix/a.txt", .size = 20000}},
       .args = {"fix/", "/v2"},
       .fault = Fault{"fix/a.txt", "read", 8192, EIO},
       .stops = true},
      {.name = "verify_data_ends_early",
       .tree = {{.path = "fix/a.txt", .size = 20000}},
       .args = {"fix/"},
       .fault = Fault{"fix/a.txt", "eof", 8192, 0},
       .stops = true},

      // ---- directory list and seek -----------------------------------------
      {.name = "list",
       .tree = {{.path = "fix/sub/a.txt", .text = kTen}},
       .args = {"fix/", "/d"}},
      {.name = "list_v0",
       .tree = {{.path = "fix/sub/a.txt", .text = kTen}},
       .args = {"fix/", "/d", "/v0"}},
      {.name = "list_opened_v0",
       .tree = {{.path = "fix/sub/a.txt", .text = kTen}},
       .args = {"fix/", "/do", "/v0"}},
      {.name = "seek",
       .tree = {{.path = "fix/sub/a.txt", .text = kTen}},
       .args = {"fix/", "/f", "x"}},
      {.name = "seek_v1",
       .tree = {{.path = "fix/sub/a.txt", .text = kTen}},
       .args = {"fix/", "/f", "x", "/v1"}},

      // ---- compare ---------------------------------------------------------
      {.name = "compare_same",
       .tree = {{.path = "fix/sub/a.txt", .text = kTen},
                {.path = "copy/sub/a.txt", .text = kTen}},
       .args = {"fix/", "copy/"}},
      {.name = "compare_same_v2",
       .tree = {{.path = "fix/sub/a.txt", .text = kTen},
                {.path = "copy/sub/a.txt", .text = kTen}},
       .args = {"fix/", "copy/", "/v2"}},
      {.name = "compare_sizes_differ",
       .tree = {{.path = "fix/a.txt", .text = kTen},
                {.path = "copy/a.txt", .text = kTen + "ab"}},
       .args = {"fix/", "copy/"}},
      {.name = "compare_sizes_differ_v2",
       .tree = {{.path = "fix/a.txt", .text = kTen},
                {.path = "copy/a.txt", .text = kTen + "ab"}},
       .args = {"fix/", "copy/", "/v2"}},
      {.name = "compare_sizes_and_dates_differ",
       .tree = {{.path = "fix/a.txt", .text = kTen},
                {.path = "copy/a.txt",
                 .text = kTen + "ab",
                 .secondsLater = 10}},
       .args = {"fix/", "copy/"}},
      {.name = "compare_dates_differ",
       .tree = {{.path = "fix/a.txt", .text = kTen},
                {.path = "copy/a.txt", .text = kTen, .secondsLater = 10}},
       .args = {"fix/", "copy/"}},
      {.name = "compare_dates_differ_v2",
       .tree = {{.path = "fix/a.txt", .text = kTen},
                {.path = "copy/a.txt", .text = kTen, .secondsLater = 10}},
       .args = {"fix/", "copy/", "/v2"}},
      {.name = "compare_dates_not_compared",
       .tree = {{.path = "fix/a.txt", .text = kTen},
                {.path = "copy/a.txt", .text = kTen, .secondsLater = 10}},
       .args = {"fix/", "copy/", "/-t"}},
      // The second chunk differs, after two percentages.
      {.name = "compare_contents_differ",
       .tree = {{.path = "fix/a.bin", .size = 20000},
                {.path = "copy/a.bin", .size = 20000, .changedAt = 9000}},
       .args = {"fix/", "copy/"},
       .stops = true},
      {.name = "compare_contents_differ_v2",
       .tree = {{.path = "fix/a.bin", .size = 20000},
                {.path = "copy/a.bin", .size = 20000, .changedAt = 9000}},
       .args = {"fix/", "copy/", "/v2"},
       .stops = true},
      {.name = "compare_contents_and_dates_differ",
       .tree = {{.path = "fix/a.bin", .size = 20000},
                {.path = "copy/a.bin",
                 .size = 20000,
                 .changedAt = 9000,
                 .secondsLater = 10}},
       .args = {"fix/", "copy/"},
       .stops = true},
      {.name = "compare_no_match",
       .tree = {{.path = "fix/a.txt", .text = kTen}, {.path = "copy/"}},
       .args = {"fix/", "copy/"}},
      // path2's folder is missing: the first file stops the run...
      {.name = "compare_missing_folder",
       .tree = {{.path = "fix/sub/x1.txt", .text = kTen},
                {.path = "fix/sub/x2.txt", .text = kTen},
                {.path = "copy/"}},
       .args = {"fix/", "copy/"},
       .sameParts = SameParts{"fix/sub", {"x1.txt", "x2.txt"}},
       .stops = true},
      // ...unless errors are allowed.
      {.name = "compare_missing_folder_e",
       .tree = {{.path = "fix/sub/x1.txt", .text = kTen},
                {.path = "fix/sub/x2.txt", .text = kTen},
                {.path = "copy/"}},
       .args = {"fix/", "copy/", "/e"},
       .sameParts = SameParts{"fix/sub", {"x1.txt", "x2.txt"}}},
      {.name = "compare_unreadable_path1",
       .tree = {{.path = "fix/a.txt", .text = kTen, .locked = true},
                {.path = "copy/a.txt", .text = kTen}},
       .args = {"fix/", "copy/"}},
      {.name = "compare_unreadable_path2",
       .tree = {{.path = "fix/a.txt", .text = kTen},
                {.path = "copy/a.txt", .text = kTen, .locked = true}},
       .args = {"fix/", "copy/"}},
      {.name = "compare_read_failure",
       .tree = {{.path = "fix/a.bin", .size = 20000},
                {.path = "copy/a.bin", .size = 20000}},
       .args = {"fix/", "copy/"},
       .fault = Fault{"copy/a.bin", "read", 8192, EIO},
       .stops = true},
      {.name = "compare_read_failure_v2",
       .tree = {{.path = "fix/a.bin", .size = 20000},
                {.path = "copy/a.bin", .size = 20000}},
       .args = {"fix/", "copy/", "/v2"},
       .fault = Fault{"copy/a.bin", "read", 8192, EIO},
       .stops = true},
      {.name = "compare_read_failure_dates_differ",
       .tree = {{.path = "fix/a.bin", .size = 20000},
                {.path = "copy/a.bin", .size = 20000, .secondsLater = 10}},
       .args = {"fix/", "copy/"},
       .fault = Fault{"copy/a.bin", "read", 8192, EIO},
       .stops = true},
  };
}

INSTANTIATE_TEST_SUITE_P(Texts, GoldenTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<GoldenCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace e2e
