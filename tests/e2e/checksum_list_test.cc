// Checksum lists: written while a tree is verified or compared (/hash),
// read by the GNU tools; and lists from those tools, or from the tool
// itself, checked against a copy (/audit), damaged each way.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace e2e {
namespace {

// Names that each take a different path through a list: a space, a
// backslash (escaped by GNU), a newline (escaped by both), bytes that are
// not UTF-8. Windows names hold none of those but the space: there, letters
// beyond any ANSI code page.
const std::vector<std::string>& Names() {
  static const std::vector<std::string> posix = {"a b", "back\\slash",
                                                 "new\nline", "\xff\xfe"};
  static const std::vector<std::string> windows = {
      "a b", "na\xc3\xafve \xce\xb1\xce\xb2", "\xe6\x97\xa5\xe6\x9c\xac",
      "\xd0\xb6\xd1\x83\xd0\xba"};
  return Target::Get().windows() ? windows : posix;
}

// The tree's separators in a shown name as a list writes them.
std::string ListName(std::string name) {
  for (char& c : name) {
    if (c == Target::Get().separator()) c = '/';
  }
  return name;
}

std::vector<std::string> SplitAtLineEnds(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

void AddExact(Lines* lines, const std::string& text) {
  for (const std::string& part : SplitAtLineEnds(text)) {
    lines->push_back(Exact(part));
  }
}

std::string Escaped(const std::string& name) {
  std::string text;
  for (char c : name) {
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '\n') {
      text += "\\n";
    } else {
      text += c;
    }
  }
  return text;
}

enum class Kind { kSha256, kXxh128 };

enum class Verdict { kSame, kDiffers, kNew, kReadFailure };

struct AuditModel {
  // By name relative to the tree, "/" between parts; files not named here
  // are the same as the list.
  std::map<std::string, Verdict> verdicts;
  std::vector<std::string> missing;       // relative names, in list order
  std::vector<std::string> skippedLines;  // the whole report lines
  std::string ignored;                    // the list's own file, in the tree
  std::string exitLine;                   // with /rc
  bool keepGoing = false;
};

class ChecksumListTest : public E2eTest {
 protected:
  // The tree every case starts from: the awkward names, a subfolder with a
  // file of many chunks and an empty one.
  void MakeTree(const std::string& rel) {
    int i = 0;
    for (const std::string& name : Names()) {
      WriteFile(Host(rel + "/" + name), std::string(1, 'a' + i++));
    }
    WritePattern(Host(rel + "/sub/big.bin"), 3 * 1024 * 1024 + 5);
    WriteFile(Host(rel + "/sub/empty"), "");
  }

  // The digest of a file as `tool` (sha256sum, xxh128sum) prints it.
  std::string PeerDigest(const char* tool, const std::string& hostPath) const {
    RunRequest request;
    request.cwd = tmp_.path();
    const RunResult result = RunProgram({tool, hostPath}, request);
    EXPECT_EQ(result.status, 0) << tool << " " << hostPath;
    const size_t start = result.out[0] == '\\' ? 1 : 0;
    return result.out.substr(start, result.out.find(' ') - start);
  }

  // The lines a list holds for the tree in `rel`, in the walk's order,
  // after its header.
  Lines ListedLines(const std::string& rel, Kind kind) const {
    Lines lines;
    WalkModel model;
    model.pass = [&](const std::string& hostDir, const std::string& shownDir,
                     Lines* out, bool*) {
      const std::string relDir = ListName(shownDir.substr(Root(rel).size()));
      for (const std::string& name : FilesInOrder(hostDir)) {
        const std::string relName = relDir + name;
        const std::string digest =
            PeerDigest(kind == Kind::kSha256 ? "sha256sum" : "xxh128sum",
                       hostDir + "/" + name);
        const bool escape =
            relName.find('\n') != std::string::npos ||
            (kind == Kind::kSha256 && relName.find('\\') != std::string::npos);
        AddExact(out, escape ? "\\" + digest + "  " + Escaped(relName)
                             : digest + "  " + relName);
      }
    };
    WalkCounts counts;
    bool stop = false;
    ModelWalk(model, Host(rel), Root(rel), &lines, &counts, &stop);
    // The walk's own lines are not in the list.
    Lines listed;
    for (const Line& line : lines) {
      if (line.text.rfind(" Dir= ", 0) != 0) listed.push_back(line);
    }
    return listed;
  }

  static Line Header(Kind kind, const std::string& root) {
    return Pattern(
        "# Quorv 1\\.23 " +
        std::string(kind == Kind::kSha256 ? "SHA256" : "XXH128") + " " +
        QuoteRegex(root) +
        " \\(\\*\\.\\*\\) \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");
  }

  static std::string QuoteRegex(const std::string& text) {
    std::string quoted;
    for (char c : text) {
      if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
        quoted += '\\';
      }
      quoted += c;
    }
    return quoted;
  }

  // A verify of `rel` that found every file ok.
  Lines VerifyRun(const std::string& rel) const {
    Lines lines = Banner();
    lines.push_back(Exact(ModeHeader("Verify", Root(rel), "*.*")));
    Append(&lines, Echo(16, sector_, true));
    WalkModel model;
    Counts counts;
    model.pass = [&](const std::string& hostDir, const std::string&, Lines* out,
                     bool*) {
      for (const std::string& name : FilesInOrder(hostDir)) {
        const uint64_t size = std::filesystem::file_size(hostDir + "/" + name);
        ++counts.files;
        counts.bytes += RoundUp(size, sector_);
        AddExact(out, FileStart(size, name) + "OK  ");
      }
    };
    WalkCounts walk;
    bool stop = false;
    ModelWalk(model, Host(rel), Root(rel), &lines, &walk, &stop);
    counts.directories = walk.directories;
    counts.dots = walk.dots;
    Append(&lines, VerifyTail(Root(rel), counts, {kAllOk}));
    return lines;
  }

  // An audit of `rel` against `listArg` as `model` says it goes.
  Lines AuditRun(const std::string& rel, const std::string& listArg,
                 const AuditModel& audit) const {
    Lines lines = Banner();
    lines.push_back(Exact(ModeHeader("Audit", Root(rel), "*.*")));
    Append(&lines, Echo(16, sector_, !audit.keepGoing));
    for (const std::string& skipped : audit.skippedLines) {
      lines.push_back(Exact(skipped));
    }
    Counts counts;
    uint32_t same = 0;
    uint32_t differ = 0;
    uint32_t added = 0;
    uint32_t failed = 0;
    WalkModel model;
    model.pass = [&](const std::string& hostDir, const std::string& shownDir,
                     Lines* out, bool*) {
      const std::string relDir = shownDir.substr(Root(rel).size());
      for (const std::string& name : FilesInOrder(hostDir)) {
        const uint64_t size = std::filesystem::file_size(hostDir + "/" + name);
        const std::string relName = ListName(relDir + name);
        if (relName == audit.ignored) continue;
        ++counts.files;
        const auto found = audit.verdicts.find(relName);
        const Verdict verdict =
            found == audit.verdicts.end() ? Verdict::kSame : found->second;
        if (verdict == Verdict::kNew) {
          ++added;
          AddExact(out,
                   "*** path1 " + shownDir + name + " new, not in the list");
          continue;
        }
        counts.bytes += RoundUp(size, sector_);
        const std::string start = FileStart(size, name) + " ";
        if (verdict == Verdict::kSame) {
          ++same;
          AddExact(out, start + "same");
        } else if (verdict == Verdict::kDiffers) {
          ++differ;
          AddExact(out, start + "** digests differ");
        } else {
          ++failed;
        }
      }
    };
    WalkCounts walk;
    bool stop = false;
    ModelWalk(model, Host(rel), Root(rel), &lines, &walk, &stop);
    for (const std::string& name : audit.missing) {
      AddExact(&lines,
               "*** path1 " + Root(rel) + target_.Rel(name) + " missing");
    }
    if (counts.bytes != 0) {
      lines.push_back(
          Optional(Pattern(R"(\*\*\* Time is 0 sec, \.0\d+ assumed \*\*\*)")));
    }
    lines.push_back(Exact("Audited " + Root(rel) + " against " + listArg));
    lines.push_back(
        Exact(Fmt("Audited %u directories %u files, %s bytes (%u .dot Dirs)",
                  walk.directories, counts.files, Grouped(counts.bytes).c_str(),
                  walk.dots)));
    lines.push_back(Exact(Fmt(" %u files are the same as the list", same)));
    bool problems = false;
    const auto finding = [&](uint32_t count, const char* text) {
      if (count == 0) return;
      lines.push_back(Exact(Fmt(text, count)));
      problems = true;
    };
    finding(differ, " *** %u files differ from the list ***");
    finding(failed, " *** %u files failed to read ***");
    finding(added, " *** %u files are new, not in the list ***");
    finding(static_cast<uint32_t>(audit.missing.size()),
            " *** %u files of the list are missing ***");
    finding(static_cast<uint32_t>(audit.skippedLines.size()),
            " *** %u lines of the list were skipped ***");
    if (!problems) {
      lines.push_back(Exact(counts.files != 0
                                ? " *** All files are the same as the list ***"
                                : kNoFiles));
    }
    lines.push_back(Pattern(
        R"( \d+\.\d{3} seconds \( *[0-9,]+ bytes/sec\)  clock = \d+\.\d{3} secs)"));
    if (!audit.exitLine.empty()) lines.push_back(Exact(audit.exitLine));
    return lines;
  }

  // A build without the xxHash header refuses .xxh128 lists, and a
  // machine without it may lack xxh128sum too: the case is skipped then.
  bool Xxh128Missing(std::string* why) const {
    MakeDirs(Host("probe"));
    const RunResult probe = Run({Arg("probe"), "/hash.probe.xxh128", "/v3"});
    if (probe.out.find("no XXH3-128") != std::string::npos) {
      *why = "this build has no XXH3-128";
      return true;
    }
    RunRequest request;
    request.cwd = tmp_.path();
    if (RunProgram({"xxh128sum", "--version"}, request).status != 0) {
      *why = "xxh128sum is not installed";
      return true;
    }
    return false;
  }

  // Runs a GNU checker over `list` in `rel`; every file must pass.
  void ExpectPeerAccepts(const char* tool, const std::string& rel,
                         const std::string& list, size_t passing) const {
    RunRequest request;
    request.cwd = Host(rel);
    const RunResult result = RunProgram({tool, "-c", list}, request);
    EXPECT_EQ(result.status, 0) << tool << "\n" << result.out << result.err;
    size_t passed = 0;
    for (size_t at = 0;
         (at = result.out.find(": OK\n", at)) != std::string::npos; ++at) {
      ++passed;
    }
    EXPECT_EQ(passed, passing) << tool << "\n" << result.out;
  }
};

constexpr size_t kTreeFiles = 6;

TEST_F(ChecksumListTest, VerifyWritesAListThatSha256sumAccepts) {
  MakeTree("fix");
  EXPECT_TRUE(
      Completed(Run({Arg("fix"), "/hash.list.sha256"}), VerifyRun("fix")));
  Lines expected = {Header(Kind::kSha256, Root("fix"))};
  Append(&expected, ListedLines("fix", Kind::kSha256));
  EXPECT_TRUE(LinesMatch(ReadFile(Host("list.sha256")), expected));
  ExpectPeerAccepts("sha256sum", "fix", Host("list.sha256"), kTreeFiles);
}

TEST_F(ChecksumListTest, Xxh128ListsAreWrittenAsXxh128sumReadsThem) {
  std::string why;
  if (Xxh128Missing(&why)) GTEST_SKIP() << why;
  MakeTree("fix");
  EXPECT_TRUE(
      Completed(Run({Arg("fix"), "/hash.list.XXH128"}), VerifyRun("fix")));
  Lines expected = {Header(Kind::kXxh128, Root("fix"))};
  Append(&expected, ListedLines("fix", Kind::kXxh128));
  EXPECT_TRUE(LinesMatch(ReadFile(Host("list.XXH128")), expected));
  // xxh128sum 0.8 reads no escapes: it checks all but the newline's name.
  ExpectPeerAccepts("xxh128sum", "fix", Host("list.XXH128"),
                    kTreeFiles - (target_.windows() ? 0 : 1));
}

// Many files, some of several blocks, hashed away from the reading thread:
// each line still has its own file's digest, in the walk's order.
TEST_F(ChecksumListTest, ManyFilesAreListedInTheWalksOrder) {
  for (int i = 0; i < 300; ++i) {
    WritePattern(Host(Fmt("fix/d%d/f%03d", i % 3, i)),
                 static_cast<uint64_t>(i) * 97 % 20000);
  }
  WritePattern(Host("fix/d1/large"), 5 * 1024 * 1024 / 2 + 3);
  WritePattern(Host("fix/d2/larger"), 3 * 1024 * 1024 + 1);
  EXPECT_TRUE(
      Completed(Run({Arg("fix"), "/hash.list.sha256"}), VerifyRun("fix")));
  Lines expected = {Header(Kind::kSha256, Root("fix"))};
  Append(&expected, ListedLines("fix", Kind::kSha256));
  EXPECT_TRUE(LinesMatch(ReadFile(Host("list.sha256")), expected));
}

TEST_F(ChecksumListTest, TheListsOwnFileInTheTreeIsNeitherListedNorNew) {
  MakeTree("fix");
  // An older list of the same name is replaced, and not listed either.
  const Lines expected = VerifyRun("fix");
  WriteFile(Host("fix/list.sha256"), "old\n");
  EXPECT_TRUE(Completed(Run({Arg("fix"), "/hash.fix/list.sha256"}), expected));
  const std::string list = ReadFile(Host("fix/list.sha256"));
  EXPECT_EQ(list.find("list.sha256"), std::string::npos) << list;
  ExpectPeerAccepts("sha256sum", "fix", "list.sha256", kTreeFiles);
  EXPECT_TRUE(Completed(Run({Arg("fix"), "/audit.fix/list.sha256"}),
                        AuditRun("fix", "fix/list.sha256", [] {
                          AuditModel audit;
                          audit.ignored = "list.sha256";
                          return audit;
                        }())));
  // No temporary file is left beside it.
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Host("fix"))) {
    entries += entry.path().filename().string().rfind("list.sha256", 0) == 0;
  }
  EXPECT_EQ(entries, 1u);
}

TEST_F(ChecksumListTest, CompareListsTheFilesFoundTheSame) {
  MakeTree("fix");
  MakeTree("copy");
  WriteFile(Host("copy/a b"), "z");  // same size, other byte
  std::filesystem::remove(Host("copy/" + Names()[1]));
  const RunResult result =
      Run({Arg("fix"), Arg("copy"), "/-t", "/e", "/v3", "/hash.list.sha256"});
  EXPECT_EQ(result.status, 0) << result.out;
  Lines expected = {Header(Kind::kSha256, Root("fix"))};
  for (const Line& line : ListedLines("fix", Kind::kSha256)) {
    if (line.text.find("  a b") != std::string::npos ||
        line.text.find("  " + Escaped(Names()[1])) != std::string::npos ||
        line.text.find("  " + Names()[1]) != std::string::npos) {
      continue;
    }
    expected.push_back(line);
  }
  // The files not found the same are named in comments, in the walk's
  // order among the others: compare them as a set.
  const std::string list = ReadFile(Host("list.sha256"));
  EXPECT_NE(list.find("# differs from path2: a b\n"), std::string::npos)
      << list;
  EXPECT_NE(
      list.find("# path2 cannot be accessed: " + Escaped(Names()[1]) + "\n"),
      std::string::npos)
      << list;
  std::string entries;
  for (const std::string& line : SplitAtLineEnds(list)) {
    if (line.rfind("# differs", 0) == 0 || line.rfind("# path2", 0) == 0) {
      continue;
    }
    entries += line + "\n";
  }
  entries.pop_back();
  EXPECT_TRUE(LinesMatch(entries, expected));
}

struct LongFilesCase {
  const char* name;
  Kind kind;
  bool compare;  // against a copy whose first file differs in its middle
};

class LongFilesListTest : public ChecksumListTest,
                          public testing::WithParamInterface<LongFilesCase> {};

// Long files are read in stretches by several readers and hashed stretch
// after stretch: every line has its whole file's digest, and a file found
// different in a middle stretch is not listed, nor does it spoil the
// digest of the file after it. One file is long enough to be handed to
// readers on a busy machine too.
TEST_P(LongFilesListTest, EachLineHasItsWholeFilesDigest) {
  const LongFilesCase& c = GetParam();
  std::string why;
  if (c.kind == Kind::kXxh128 && Xxh128Missing(&why)) GTEST_SKIP() << why;
  const std::vector<std::pair<std::string, uint64_t>> files = {
      {"a.bin", 3 * 1024 * 1024 + 5},
      {"b.bin", 9 * 1024 * 1024 + 7},
      {"c.bin", 1024 * 1024}};
  for (const auto& [name, size] : files) {
    WritePattern(Host("fix/" + name), size);
    if (c.compare) WritePattern(Host("copy/" + name), size);
  }
  std::vector<std::string> args = {Arg("fix")};
  if (c.compare) {
    std::string copied = ReadFile(Host("copy/a.bin"));
    copied[3 * 1024 * 1024 / 2 + 3] ^= 1;
    WriteFile(Host("copy/a.bin"), copied);
    args.push_back(Arg("copy"));
  }
  const std::string list =
      c.kind == Kind::kSha256 ? "list.sha256" : "list.xxh128";
  args.insert(args.end(), {"/e", "/v3", "/hash." + list});
  const RunResult result = Run(args);
  EXPECT_EQ(result.status, 0) << result.out;
  Lines expected = {Header(c.kind, Root("fix"))};
  for (const Line& line : ListedLines("fix", c.kind)) {
    if (c.compare && line.text.find("  a.bin") != std::string::npos) {
      expected.push_back(Exact("# differs from path2: a.bin"));
    } else {
      expected.push_back(line);
    }
  }
  EXPECT_TRUE(LinesMatch(ReadFile(Host(list)), expected));
}

INSTANTIATE_TEST_SUITE_P(
    KindAndMode, LongFilesListTest,
    testing::Values(LongFilesCase{"Sha256Verify", Kind::kSha256, false},
                    LongFilesCase{"Sha256Compare", Kind::kSha256, true},
                    LongFilesCase{"Xxh128Verify", Kind::kXxh128, false},
                    LongFilesCase{"Xxh128Compare", Kind::kXxh128, true}),
    [](const testing::TestParamInfo<LongFilesCase>& info) {
      return std::string(info.param.name);
    });

struct PeerCase {
  const char* name;
  std::vector<std::string> words;  // the peer's command before the names
  const char* list;
  // xxh128sum writes a newline in a name as it is, which no reader can
  // tell from a line end: the lines that cannot be read, and the name
  // read in place of the newline's.
  std::vector<int> unreadableLines;
  const char* misread;
};

class PeerListTest : public ChecksumListTest,
                     public testing::WithParamInterface<PeerCase> {};

TEST_P(PeerListTest, AuditReadsThePeersList) {
  const PeerCase& c = GetParam();
  std::string why;
  if (c.words[0] == "xxh128sum" && Xxh128Missing(&why)) GTEST_SKIP() << why;
  MakeTree("fix");
  std::vector<std::string> words = c.words;
  for (const std::string& name : Names()) words.push_back(name);
  words.push_back("sub/big.bin");
  words.push_back("sub/empty");
  RunRequest request;
  request.cwd = Host("fix");
  const RunResult peer = RunProgram(words, request);
  ASSERT_EQ(peer.status, 0) << peer.err;
  WriteFile(Host(c.list), peer.out);
  AuditModel audit;
  const bool newlines = !target_.windows();
  if (newlines && !c.unreadableLines.empty()) {
    audit.verdicts["new\nline"] = Verdict::kNew;
  }
  if (newlines && c.misread != nullptr) audit.missing = {c.misread};
  for (int line : newlines ? c.unreadableLines : std::vector<int>{}) {
    audit.skippedLines.push_back(
        Fmt("*** %s line %d skipped: not a checksum line", c.list, line));
  }
  EXPECT_TRUE(Completed(Run({Arg("fix"), std::string("/audit.") + c.list}),
                        AuditRun("fix", c.list, audit)));
}

INSTANTIATE_TEST_SUITE_P(
    Peers, PeerListTest,
    testing::Values(
        PeerCase{"sha256sum", {"sha256sum"}, "gnu.sha256", {}, nullptr},
        PeerCase{"tagged", {"sha256sum", "--tag"}, "bsd.sha256", {}, nullptr},
        PeerCase{"binary", {"sha256sum", "-b"}, "binary.sha256", {}, nullptr},
        PeerCase{"xxh128sum", {"xxh128sum"}, "peer.xxh128", {4}, "new"},
        PeerCase{"xxhtagged",
                 {"xxh128sum", "--tag"},
                 "bsd.xxh128",
                 {3, 4},
                 nullptr}),
    [](const testing::TestParamInfo<PeerCase>& info) {
      return std::string(info.param.name);
    });

class DamagedCopyTest : public ChecksumListTest,
                        public testing::WithParamInterface<bool> {};

// Recorded at copy time, then each kind of damage: a flipped byte, a
// truncated file, a missing one, a new one. Cached and past the cache
// alike.
TEST_P(DamagedCopyTest, AuditNamesEachDamage) {
  MakeTree("fix");
  ASSERT_EQ(Run({Arg("fix"), "/hash.list.sha256"}).status, 0);
  PutByte(Host("fix/sub/big.bin"), 2 * 1024 * 1024, '!');
  WriteFile(Host("fix/a b"), "");
  std::filesystem::remove(Host("fix/" + Names()[3]));
  WriteFile(Host("fix/sub/new file"), "new");
  AuditModel audit;
  audit.keepGoing = true;
  audit.verdicts = {{"sub/big.bin", Verdict::kDiffers},
                    {"a b", Verdict::kDiffers},
                    {"sub/new file", Verdict::kNew}};
  audit.missing = {Names()[3]};
  audit.exitLine =
      "Exit status 19 (1 differ, 2 missing in path2, 16 only in path2)";
  std::vector<std::string> args = {Arg("fix"), "/audit.list.sha256", "/e",
                                   "/rc"};
  if (GetParam()) args.push_back("/-c");
  const RunResult result = Run(args);
  EXPECT_EQ(result.status, 19);
  EXPECT_TRUE(LinesMatch(result.out, AuditRun("fix", "list.sha256", audit)));
}

INSTANTIATE_TEST_SUITE_P(CacheOrNot, DamagedCopyTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "PastTheCache"
                                                         : "Cached");
                         });

TEST_F(ChecksumListTest, AFirstDifferenceStopsTheAuditWithoutMissingNames) {
  WriteFile(Host("fix/a"), "a");
  WriteFile(Host("fix/c"), "c");
  ASSERT_EQ(Run({Arg("fix"), "/hash.list.sha256"}).status, 0);
  WriteFile(Host("fix/a"), "b");
  std::filesystem::remove(Host("fix/c"));
  WriteFile(Host("fix/b"), "b");  // new, but the run stops before it
  const RunResult result = Run({Arg("fix"), "/audit.list.sha256", "/v3"});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("** " + Root("fix") + "a digests differ\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("missing"), std::string::npos) << result.out;
}

// A list is outside input: what names a file outside the tree is skipped
// and reported, and never opened; so is what is not a line of a list.
TEST_F(ChecksumListTest, HostileLinesAreReportedAndSkipped) {
  MakeTree("fix");
  WriteFile(Host("outside"), "a");
  const std::string digest = PeerDigest("sha256sum", Host("outside"));
  const std::string shortDigest(32, '0');
  std::string list;
  list += "# a comment\n\n";
  list += digest + "  ../outside\n";                 // line 3
  list += digest + "  " + Host("outside") + "\n";    // line 4
  list += digest + "  fix/../../outside\n";          // line 5
  list += "SHA256 (../outside) = " + digest + "\n";  // line 6
  list += digest + "  C:outside\n";                  // line 7
  list += shortDigest + "  a b\n";                   // line 8
  list += "XXH128 (a b) = " + shortDigest + "\n";    // line 9
  list += std::string(200 * 1024, 'x') + "\n";       // line 10
  list += std::string(
              "\x7f"
              "ELF\0\0\x01",
              7) +
          "\n";                               // line 11
  list += "\\" + digest + "  bad\\escape\n";  // line 12
  list += digest + "  a b\n";                 // line 13
  list += digest + "  a b\n";                 // line 14, again
  WriteFile(Host("hostile.sha256"), list);
  AuditModel audit;
  audit.keepGoing = true;
  for (size_t i = 1; i < Names().size(); ++i) {
    audit.verdicts[Names()[i]] = Verdict::kNew;
  }
  audit.verdicts["sub/big.bin"] = Verdict::kNew;
  audit.verdicts["sub/empty"] = Verdict::kNew;
  const char* why[] = {"path with a .. part",
                       "absolute path",
                       "path with a .. part",
                       "path with a .. part",
                       "path with a drive letter",
                       "digest of the wrong length",
                       "digest of another kind",
                       "line too long",
                       "binary data",
                       "not a checksum line"};
  for (int line = 3; line <= 12; ++line) {
    audit.skippedLines.push_back(
        Fmt("*** hostile.sha256 line %d skipped: %s", line, why[line - 3]));
  }
  audit.skippedLines.push_back(
      "*** hostile.sha256 line 14 skipped: the name is listed again");
  EXPECT_TRUE(Completed(Run({Arg("fix"), "/audit.hostile.sha256", "/e"}),
                        AuditRun("fix", "hostile.sha256", audit)));
}

TEST_F(ChecksumListTest, AnEmptyListMakesEveryFileNew) {
  MakeTree("fix");
  WriteFile(Host("empty.sha256"), "");
  AuditModel audit;
  for (const std::string& name : Names()) audit.verdicts[name] = Verdict::kNew;
  audit.verdicts["sub/big.bin"] = Verdict::kNew;
  audit.verdicts["sub/empty"] = Verdict::kNew;
  EXPECT_TRUE(Completed(Run({Arg("fix"), "/audit.empty.sha256"}),
                        AuditRun("fix", "empty.sha256", audit)));
}

// Names the walk would not meet are not missing: another pattern, no
// subfolders.
TEST_F(ChecksumListTest, MissingNamesAreThoseOfTheSameSelection) {
  MakeTree("fix");
  ASSERT_EQ(Run({Arg("fix"), "/hash.list.sha256"}).status, 0);
  std::filesystem::remove(Host("fix/sub/empty"));
  const RunResult shallow = Run({Arg("fix"), "/audit.list.sha256", "/-s"});
  EXPECT_EQ(shallow.out.find("missing"), std::string::npos) << shallow.out;
  EXPECT_NE(shallow.out.find(" *** All files are the same as the list ***"),
            std::string::npos)
      << shallow.out;
  const RunResult deep = Run({Arg("fix"), "/audit.list.sha256"});
  EXPECT_NE(deep.out.find("*** path1 " + Root("fix") +
                          target_.Rel("sub/empty") + " missing\n"),
            std::string::npos)
      << deep.out;
}

struct FatalListCase {
  std::vector<std::string> args;  // "PATH" stands for fix
  std::string message;
};

class FatalListTest : public ChecksumListTest,
                      public testing::WithParamInterface<FatalListCase> {};

TEST_P(FatalListTest, EndsWithOneMessage) {
  if (target_.windows() &&
      GetParam().message.find("No such file") != std::string::npos) {
    GTEST_SKIP() << "the system's own words are the POSIX side's";
  }
  MakeTree("fix");
  std::vector<std::string> args;
  for (const std::string& arg : GetParam().args) {
    args.push_back(arg == "PATH" ? Arg("fix") : arg);
  }
  const RunResult result = Run(args);
  EXPECT_EQ(result.status, 100) << result.out;
  const std::vector<std::string> lines = SplitAtLineEnds(result.out);
  ASSERT_GE(lines.size(), 2u) << result.out;
  EXPECT_EQ(lines[lines.size() - 2], GetParam().message) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Options, FatalListTest,
    testing::Values(
        FatalListCase{{"PATH", "/hash"},
                      "Error : ** Checksum list name missing: /hash"},
        FatalListCase{{"PATH", "/audit."},
                      "Error : ** Checksum list name missing: /audit."},
        FatalListCase{{"PATH", "/hash.a", "/audit.b"},
                      "Error : ** /hash and /audit cannot be combined"},
        FatalListCase{{"PATH", "PATH", "/audit.b"},
                      "Error : ** /audit checks path1 against its list: no "
                      "path2"},
        FatalListCase{{"PATH", "/d", "/hash.a"},
                      "Error : ** /hash needs the files read: not with /d, "
                      "/do or /f"},
        FatalListCase{{"PATH", "/audit.none.sha256"},
                      "Error : ** Could not read checksum list none.sha256: "
                      "Error 2 ERROR_FILE_NOT_FOUND" +
                          SystemSays(ENOENT)},
        FatalListCase{{"PATH", "/hash.nowhere/list.sha256"},
                      "Error : ** Could not create checksum list "
                      "nowhere/list.sha256: No such file or directory"}));

}  // namespace
}  // namespace e2e
