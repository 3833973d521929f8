// Names beyond ASCII, paths past 259 characters and the wildcard rules,
// with the same expectations for both builds.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace e2e {
namespace {

constexpr int64_t kSeconds = 1600000000;

// Several are look-alikes of "a.txt", which Windows' ANSI functions map
// onto it. Each has its own size, so a look-alike opened instead shows.
const char* const kNames[] = {
    "a.txt",
    "caf\xc3\xa9.txt",                               // Latin-1 accent
    "\xc3\x80\xc3\x89\xc3\x8e\xc3\xb5\xc3\xbc.txt",  // more of Latin-1
    "\xce\xb1.txt",                                  // Greek alpha
    "\xce\xbb\xcf\x8c\xce\xb3\xce\xbf\xcf\x82.txt",  // Greek, no look-alike
    "\xef\xbd\x81.txt",                              // fullwidth a
    "\xd0\xa4\xd0\xbe\xd1\x82\xd0\xbe.txt",          // Cyrillic
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt",      // CJK
    "\xf0\x9f\x98\x80.txt",                          // emoji
    "e\xcc\x81t\xc3\xa9.txt",                        // combining accent
};
const char* const kFolder = "\xd0\x9f\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0";
const char* const kInFolder = "\xe5\x86\x99\xe7\x9c\x9f.jpg";
const char* const kMissing = "\xef\xbd\x81.txt";
const char* const kDamaged = "\xce\xb1.txt";

class NamesTest : public E2eTest {
 protected:
  void SetUp() override {
    uint64_t size = 10;
    std::vector<std::string> rels;
    for (const char* name : kNames) rels.push_back(name);
    rels.push_back(std::string(kFolder) + "/" + kInFolder);
    for (const std::string& rel : rels) {
      size += 7;
      for (const char* tree : {"t1/", "t2/"}) {
        if (tree == std::string("t2/") && rel == kMissing) continue;
        WritePattern(Host(tree + rel), size);
        if (tree == std::string("t2/") && rel == kDamaged) {
          PutByte(Host(tree + rel), 5, '#');
        }
        SetComparedTime(Host(tree + rel), kSeconds, 0);
      }
    }
  }

  // Tree 1's walk, with `fileLine` giving each file's line (none when
  // empty) and counting it.
  Lines Walk(const std::string& tree, bool listDirectories,
             const std::function<
                 std::string(const std::string& rel, const std::string& name,
                             uint64_t size, Counts* counts)>& fileLine,
             Counts* counts) const {
    WalkModel model;
    model.listDirectories = listDirectories;
    model.pass = [&](const std::string& hostDir, const std::string&, Lines* out,
                     bool*) {
      const std::string base = Host(tree);
      const std::string relDir =
          hostDir == base ? "" : hostDir.substr(base.size() + 1) + "/";
      for (const std::string& name : FilesInOrder(hostDir)) {
        const std::string line =
            fileLine(relDir + name, name,
                     std::filesystem::file_size(hostDir + "/" + name), counts);
        if (!line.empty()) out->push_back(Exact(line));
      }
    };
    Lines lines;
    WalkCounts walk;
    bool stop = false;
    ModelWalk(model, Host(tree), Root(tree), &lines, &walk, &stop);
    counts->directories = walk.directories;
    counts->dots = walk.dots;
    return lines;
  }
};

TEST_F(NamesTest, VerifyReadsEveryNameAsItself) {
  Counts counts;
  Lines expected = Banner();
  expected.push_back(Exact(ModeHeader("Verify", Root("t1"), "*.*")));
  Append(&expected, Echo(16, sector_, true));
  Append(&expected, Walk(
                        "t1", true,
                        [&](const std::string&, const std::string& name,
                            uint64_t size, Counts* c) {
                          ++c->files;
                          c->bytes += RoundUp(size, sector_);
                          return FileStart(size, name) +
                                 Progress(size, Transfer()) + "OK  ";
                        },
                        &counts));
  ASSERT_EQ(counts.files, std::size(kNames) + 1);
  Append(&expected, VerifyTail(Root("t1"), counts, {kAllOk}));
  EXPECT_TRUE(Completed(Run({Arg("t1")}), expected));
}

// Only the missing and the damaged copy are reported; every other name is
// compared with its own twin.
TEST_F(NamesTest, CompareReportsExactlyTheMissingAndTheDamagedCopy) {
  Counts counts;
  Lines expected;
  expected.push_back(Exact(CompareHeader(Root("t1"), Root("t2"), "*.*")));
  Append(&expected, Walk(
                        "t1", false,
                        [&](const std::string& rel, const std::string&,
                            uint64_t size, Counts* c) -> std::string {
                          if (rel == kMissing) {
                            return "*** path2 " + Root("t2") +
                                   target_.Rel(rel) + " no match";
                          }
                          ++c->files;
                          c->bytes += RoundUp(size, sector_);
                          if (rel == kDamaged) {
                            return "** " + Root("t1") + target_.Rel(rel) +
                                   " starting at 5 files differ";
                          }
                          return "";
                        },
                        &counts));
  ASSERT_EQ(counts.files, std::size(kNames));
  Append(&expected,
         CompareTail(Root("t1"), Root("t2"), counts,
                     {" *** 1 files failed to compare ***",
                      " *** 1 files path2 could not be accessed ***"}));
  EXPECT_TRUE(Completed(Run({Arg("t1"), Arg("t2"), "/v3", "/e"}), expected));
}

// The log file holds the names' UTF-8 bytes.
TEST_F(NamesTest, LogFileHoldsTheNamesUtf8) {
  const RunResult result =
      Run({Arg("t1/" + std::string(kFolder)), "/log.names.log"});
  ASSERT_TRUE(result.exited && result.status == 0) << result.err;
  const std::string log = ReadToolText(Host("names.log"));
  EXPECT_NE(log.find(FileStart(87, kInFolder)), std::string::npos) << log;
  EXPECT_NE(log.find(DirLine(Root("t1/" + std::string(kFolder)))),
            std::string::npos)
      << log;
}

// The tool's output on a terminal, without the terminal's control
// sequences and carriage returns (a Windows console under Wine draws its
// screen with them).
std::string TerminalText(const std::vector<std::string>& args,
                         const std::string& cwd) {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "";
  std::vector<std::string> words = RunnerWords();
  words.push_back(ToolBinary());
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(master);
    if (login_tty(slave) != 0 || chdir(cwd.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(slave);
  std::string raw;
  char area[4096];
  for (;;) {
    pollfd ready{master, POLLIN, 0};
    // A guard against a hung tool, not a limit on its work.
    if (poll(&ready, 1, 120000) <= 0) break;
    const ssize_t count = read(master, area, sizeof area);
    if (count <= 0) break;  // EIO once the tool and its children are gone
    raw.append(area, static_cast<size_t>(count));
  }
  close(master);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  std::string text;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
      i += 2;
      while (i < raw.size() && (raw[i] < 0x40 || raw[i] > 0x7e)) ++i;
    } else if (raw[i] != '\r') {
      text += raw[i];
    }
  }
  return text;
}

// A console shows each name's own characters, not its bytes read in the
// console's code page; on POSIX the terminal gets the bytes.
TEST_F(NamesTest, TheConsoleShowsEveryName) {
  const std::string text = TerminalText({Arg("t1"), "/v0"}, tmp_.path());
  ASSERT_NE(text.find(kAllOk), std::string::npos) << text;
  std::vector<std::string> names(std::begin(kNames), std::end(kNames));
  names.push_back(kInFolder);
  for (const std::string& name : names) {
    // Wine's console draws a character outside the BMP (a UTF-16
    // surrogate pair) as two replacement characters.
    if (target_.windows() && RunnerIsUsed() &&
        static_cast<unsigned char>(name[0]) >= 0xF0) {
      continue;
    }
    EXPECT_NE(text.find(name), std::string::npos) << name << "\n" << text;
  }
}

// Full paths of 300 and 1,000 characters, as the tool writes them.
TEST_F(E2eTest, PathsPastTwoHundredAndFiftyNineCharactersAreWalked) {
  std::vector<std::string> deepFiles;
  for (const size_t length : {300u, 1000u}) {
    std::string rel = "t1/L" + std::to_string(length);
    while (Root(rel).size() + 61 < length - 20) {
      rel += "/" + std::string(60, 'd');
    }
    rel += "/" + std::string(length - Root(rel).size() - 4, 'f') + ".txt";
    ASSERT_EQ((Root("t1") + target_.Rel(rel.substr(3))).size(), length);
    WritePattern(Host(rel), 100);
    WritePattern(Host("t2" + rel.substr(2)), 100);
    PutByte(Host("t2" + rel.substr(2)), 50, '#');
    deepFiles.push_back(rel.substr(3));
  }
  Counts counts{0, 2, 0, 2 * RoundUp(100, sector_)};
  Lines expected;
  expected.push_back(Exact(CompareHeader(Root("t1"), Root("t2"), "*.*")));
  WalkModel model;
  model.listDirectories = false;
  model.pass = [&](const std::string& hostDir, const std::string& shownDir,
                   Lines* out, bool*) {
    for (const std::string& name : FilesInOrder(hostDir)) {
      out->push_back(
          Exact("** " + shownDir + name + " starting at 50 files differ"));
    }
  };
  WalkCounts walk;
  bool stop = false;
  ModelWalk(model, Host("t1"), Root("t1"), &expected, &walk, &stop);
  counts.directories = walk.directories;
  counts.dots = walk.dots;
  Append(&expected, CompareTail(Root("t1"), Root("t2"), counts,
                                {" *** 2 files failed to compare ***"}));
  EXPECT_TRUE(
      Completed(Run({Arg("t1"), Arg("t2"), "/v3", "/e", "/-t"}), expected));
}

// The path-argument limit counts what the system counts: UTF-16 units on
// Windows (511), bytes on POSIX (4095). "\xce\xb1" is one unit, two bytes.
TEST_F(E2eTest, PathArgumentLimitCountsTheSystemsUnits) {
  const size_t limit = target_.windows() ? 511 : 4095;
  const size_t alphaSize = target_.windows() ? 1 : 2;
  // Below a folder that is not there, so that resolution fails.
  std::string accepted = std::string("nosuch") + target_.separator();
  size_t size = accepted.size();
  while (size + alphaSize <= limit) {
    accepted += "\xce\xb1";
    size += alphaSize;
  }
  accepted.append(limit - size, 'x');
  const std::string refused = accepted + "x";
  Lines tried = Banner();
  tried.push_back(
      Pattern("Error : \\*\\* path1 " + Quote(accepted) + " not valid .*"));
  EXPECT_TRUE(EndedFatally(Run({accepted}), tried));
  const Lines refusal = {
      Exact(Fmt("Error : ** Path argument longer than %zu characters: %s",
                limit, refused.c_str()))};
  EXPECT_TRUE(EndedFatally(Run({refused}), refusal));
}

// The log-name limit counts the same way: 259 units on Windows, 4095 bytes
// on POSIX. A name within it is handed to the system, which refuses one
// this long; a name past it is refused before.
TEST_F(E2eTest, LogNameLimitCountsTheSystemsUnits) {
  const size_t limit = target_.windows() ? 259 : 4095;
  const size_t alphaSize = target_.windows() ? 1 : 2;
  std::string tried;
  for (size_t size = 0; size + alphaSize <= limit; size += alphaSize) {
    tried += "\xce\xb1";
  }
  if (!target_.windows()) tried += "x";
  const std::string refused = tried + "x";
  const RunResult attempt = Run({"/log." + tried});
  ASSERT_TRUE(attempt.exited);
  EXPECT_EQ(attempt.status, 100);
  EXPECT_EQ(attempt.out, "Could not open Log file " + tried);
  const Lines refusal = {
      Exact(Fmt("Error : ** Log file name longer than %zu characters: %s",
                limit, refused.c_str()))};
  EXPECT_TRUE(EndedFatally(Run({"/log." + refused}), refusal));
}

// ---- Wildcards -------------------------------------------------------------

struct PatternCase {
  const char* typed;    // after the folder
  const char* pattern;  // as the header shows it
  std::set<std::string> selected;
};

void PrintTo(const PatternCase& c, std::ostream* out) { *out << c.typed; }

class PatternTest : public E2eTest,
                    public testing::WithParamInterface<PatternCase> {};

// The rules the Windows directory search documents, on both builds.
TEST_P(PatternTest, SelectsTheSameFilesOnBothBuilds) {
  const PatternCase& c = GetParam();
  for (const char* name :
       {"TEMP.TXT", "TEMPTEMP.TXT", "TEMPTEMPX.TXT", "TEM.TXT", "c.txt",
        "cd.txt", "cde.txt", "readme", "readme.txt", "abc", "a.b", "x.y.z"}) {
    WriteFile(Host(std::string("p/") + name), name);
  }
  const std::string root = Root("p");
  Lines expected = Banner();
  expected.push_back(Exact(ModeHeader("Verify", root, c.pattern)));
  Append(&expected, Echo(16, sector_, true));
  Counts counts{1, 0, 0, 0};
  for (const Entry& entry : EnumerationOrder(Host("p"))) {
    if (entry.directory) {
      ++counts.directories;
      if (entry.name[0] == '.') ++counts.dots;
    }
  }
  for (const std::string& name : FilesInOrder(Host("p"))) {
    if (c.selected.count(name) == 0) continue;
    expected.push_back(Exact(Fmt("%-64s", (root + name).c_str()) +
                             Progress(name.size(), Transfer()) + "OK  "));
    ++counts.files;
    counts.bytes += RoundUp(name.size(), sector_);
  }
  ASSERT_EQ(counts.files, c.selected.size());
  Append(&expected,
         VerifyTail(root, counts, {counts.files ? kAllOk : kNoFiles}));
  EXPECT_TRUE(Completed(
      Run({Arg("p") + target_.separator() + c.typed, "/v1", "/-s"}), expected));
}

INSTANTIATE_TEST_SUITE_P(
    Windows, PatternTest,
    testing::Values(
        // "?" before a dot may match nothing, and no 8.3 short name
        // (TEMPTE~1.TXT) selects a longer one.
        PatternCase{"TEM?????.???",
                    "TEM?????.???",
                    {"TEMP.TXT", "TEMPTEMP.TXT", "TEM.TXT"}},
        // A name alone gets ".*": "??.*" takes one- and two-letter names.
        PatternCase{"??", "??.*", {"c.txt", "cd.txt", "a.b", "x.y.z"}},
        PatternCase{"c?.txt", "c?.txt", {"c.txt", "cd.txt"}},
        // In the middle, exactly one.
        PatternCase{"c?e.txt", "c?e.txt", {"cde.txt"}},
        PatternCase{"?.*", "?.*", {"c.txt", "a.b", "x.y.z"}},
        // Names without an extension.
        PatternCase{"*.", "*.", {"readme", "abc"}},
        PatternCase{"*.*",
                    "*.*",
                    {"TEMP.TXT", "TEMPTEMP.TXT", "TEMPTEMPX.TXT", "TEM.TXT",
                     "c.txt", "cd.txt", "cde.txt", "readme", "readme.txt",
                     "abc", "a.b", "x.y.z"}},
        PatternCase{"readme.*", "readme.*", {"readme", "readme.txt"}},
        PatternCase{"x.*", "x.*", {"x.y.z"}},
        PatternCase{"*.b", "*.b", {"a.b"}}));

}  // namespace
}  // namespace e2e
