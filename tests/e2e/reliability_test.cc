// Reliability: a run hurt from outside, by system calls that fail, files
// that change under it, the outputs it writes to, special entries, hostile
// names and arguments, ends with the right lines, the right count in the
// summary and the run stopping or going on as the rules say. A summary
// never calls a run clean when something failed.
//
// POSIX only: the faults come from the preload library, and the file kinds
// and names do not exist on Windows.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "e2e_fixture.h"

namespace e2e {
namespace {

constexpr int64_t kSeconds = 1600000000;
constexpr long kNanoseconds = 123456789;
constexpr const char* kCrc = "ERROR_CRC                ";
constexpr const char* kAccessDenied = "ERROR_ACCESS_DENIED      ";
constexpr const char* kFileNotFound = "ERROR_FILE_NOT_FOUND     ";
constexpr const char* kPathNotFound = "ERROR_PATH_NOT_FOUND     ";
constexpr const char* kTooManyOpenFiles = "ERROR_TOO_MANY_OPEN_FILES";
constexpr const char* kNotReady = "ERROR_NOT_READY          ";
constexpr const char* kUnusual = "Unusual error not in table?";
constexpr const char* kHandleEof = "ERROR ERROR_HANDLE_EOF   ";

// The counters that a summary reports.
struct Tally {
  Counts counts;
  uint32_t failed = 0;
  uint32_t unreadable1 = 0;
  uint32_t unreadable2 = 0;
  uint32_t dates = 0;
};

std::vector<std::string> VerifyOutcome(const Tally& tally) {
  std::vector<std::string> lines;
  if (tally.failed != 0) {
    lines.push_back(Fmt(" *** %u files failed to verify ***", tally.failed));
  }
  if (tally.unreadable1 != 0) {
    lines.push_back(
        Fmt(" *** %u files could not be accessed ***", tally.unreadable1));
  }
  if (lines.empty()) lines.push_back(tally.counts.files ? kAllOk : kNoFiles);
  return lines;
}

std::vector<std::string> CompareOutcome(const Tally& tally) {
  std::vector<std::string> lines;
  if (tally.failed != 0) {
    lines.push_back(Fmt(" *** %u files failed to compare ***", tally.failed));
  }
  if (tally.unreadable1 != 0) {
    lines.push_back(Fmt(" *** %u files path1 could not be accessed ***",
                        tally.unreadable1));
  }
  if (tally.unreadable2 != 0) {
    lines.push_back(Fmt(" *** %u files path2 could not be accessed ***",
                        tally.unreadable2));
  }
  if (lines.empty() && tally.counts.files == 0) return {kNoFiles};
  if (lines.empty()) lines.push_back(kAllSame);
  if (tally.dates != 0) {
    lines.push_back(Fmt(" *** %u files had different dates ***", tally.dates));
  }
  return lines;
}

// Exact lines that hold line ends (names with "\n" in them) as the several
// lines the output shows.
Lines AtLineEnds(const Lines& lines) {
  Lines split;
  for (const Line& line : lines) {
    if (line.pattern || line.text.find('\n') == std::string::npos) {
      split.push_back(line);
      continue;
    }
    size_t start = 0;
    for (size_t end; (end = line.text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      split.push_back(Exact(line.text.substr(start, end - start)));
    }
    split.push_back(Exact(line.text.substr(start)));
  }
  return split;
}

// `error`: the errno the system gave, 0 where the tool found the failure
// itself.
std::string OpenErrorLine(unsigned code, const char* name, int error) {
  return Fmt("*** Error %u Open %s", code, name) + SystemSays(error);
}

class ReliabilityTest : public E2eTest {
 protected:
  void SetUp() override {
    if (target_.windows()) {
      GTEST_SKIP() << "POSIX system calls, file kinds and names";
    }
  }

  // One file's part of a pass: appends its lines, counts it, may stop the
  // run. `shownDir` is the directory as the tool prints it.
  using FileLines =
      std::function<void(const std::string& shownDir, const std::string& name,
                         uint64_t size, Lines* out, Tally* tally, bool* stop)>;

  // The walk of `rel` with `fileLines` for each of its files, in the order
  // the system lists them; `model` gives the listing switch and the
  // directories that cannot be read.
  Lines Walk(const std::string& rel, const FileLines& fileLines, Tally* tally,
             WalkModel model = {}) const {
    model.pass = [&](const std::string& hostDir, const std::string& shownDir,
                     Lines* out, bool* stop) {
      for (const std::string& name : FilesInOrder(hostDir)) {
        if (*stop) {
          tally->counts.stoppedEarly = true;
          break;
        }
        fileLines(shownDir, name,
                  std::filesystem::file_size(hostDir + "/" + name), out, tally,
                  stop);
      }
    };
    Lines lines;
    WalkCounts walk;
    bool stop = false;
    ModelWalk(model, Host(rel), Root(rel), &lines, &walk, &stop);
    tally->counts.directories = walk.directories;
    tally->counts.dots = walk.dots;
    tally->counts.stoppedEarly = tally->counts.stoppedEarly || walk.entriesLeft;
    return lines;
  }

  std::string OkLine(const std::string& name, uint64_t size,
                     int buffers = 16) const {
    return FileStart(size, name) + Progress(size, Transfer(buffers)) + "OK  ";
  }

  void CountRead(Tally* tally, uint64_t size) const {
    ++tally->counts.files;
    tally->counts.bytes += RoundUp(size, sector_);
  }

  // A file that verifies.
  FileLines VerifiedOk(int buffers = 16) const {
    return [this, buffers](const std::string&, const std::string& name,
                           uint64_t size, Lines* out, Tally* tally, bool*) {
      CountRead(tally, size);
      out->push_back(Exact(OkLine(name, size, buffers)));
    };
  }

  Lines VerifyHead(const std::string& rel, bool stop = true,
                   int buffers = 16) const {
    Lines lines = Banner();
    lines.push_back(Exact(ModeHeader("Verify", Root(rel), "*.*")));
    Append(&lines, Echo(buffers, sector_, stop));
    return lines;
  }

  // A whole verify run of `rel` with the default settings but `stop`;
  // `known` holds counts that the model's walk does not make.
  Lines VerifyRun(const std::string& rel, const FileLines& fileLines,
                  bool stop = true, const WalkModel& model = {},
                  const Tally* known = nullptr) const {
    Lines lines = VerifyHead(rel, stop);
    Tally tally;
    if (known != nullptr) tally = *known;
    Append(&lines, Walk(rel, fileLines, &tally, model));
    Append(&lines, VerifyTail(Root(rel), tally.counts, VerifyOutcome(tally)));
    return lines;
  }

  // ---- Compare runs of t1 against t2 ----

  // The same file in both trees with the same modification time.
  void Mirror(const std::string& rel, uint64_t size) {
    for (const char* tree : {"t1/", "t2/"}) {
      WritePattern(Host(tree + rel), size);
      SetModificationTime(Host(tree + rel), kSeconds, kNanoseconds);
    }
  }

  // Tree 2's name for a file of tree 1 shown in `shownDir`.
  std::string Name2(const std::string& shownDir,
                    const std::string& name) const {
    return Root("t2") + shownDir.substr(Root("t1").size()) + name;
  }

  static std::string Start(uint64_t size, const std::string& name) {
    return FileStart(size, name) + " ";
  }
  std::string SameLine(const std::string& name, uint64_t size) const {
    return Start(size, name) + Progress(size, Transfer()) + "same";
  }
  std::string DifferLine(const std::string& name, uint64_t size,
                         uint64_t offset) const {
    return Start(size, name) +
           Progress(size, Transfer(), offset / Transfer() * Transfer()) +
           Fmt("** starting at %llu files differ",
               static_cast<unsigned long long>(offset));
  }

  FileLines ComparedSame() const {
    return [this](const std::string&, const std::string& name, uint64_t size,
                  Lines* out, Tally* tally, bool*) {
      CountRead(tally, size);
      out->push_back(Exact(SameLine(name, size)));
    };
  }

  Lines CompareRun(const FileLines& fileLines, bool stop = true,
                   const WalkModel& model = {}) const {
    Lines lines = Banner();
    lines.push_back(Exact(CompareHeader(Root("t1"), Root("t2"), "*.*")));
    Append(&lines, Echo(16, sector_, stop));
    Tally tally;
    Append(&lines, Walk("t1", fileLines, &tally, model));
    Append(&lines, CompareTail(Root("t1"), Root("t2"), tally.counts,
                               CompareOutcome(tally)));
    return lines;
  }

  // The file line in progress (`start` and its percentages) and the three
  // report lines of a failed read of `failing` in the chunk holding `offset`.
  Lines ReadErrorLines(const std::string& start, uint64_t size, uint64_t offset,
                       const std::string& failing) const {
    const uint64_t chunk = offset / Transfer() * Transfer();
    return ReportLines(start, size, chunk, failing, 23, kCrc, EIO, chunk);
  }

  // The same lines for a file whose data ended at `offset`, short of its
  // size: reported at that very offset, with code 38.
  Lines DataEndedLines(const std::string& start, uint64_t size, uint64_t offset,
                       const std::string& failing) const {
    const uint64_t chunk = offset / Transfer() * Transfer();
    return ReportLines(start, size, chunk, failing, 38, kHandleEof, 0, offset);
  }

  Lines ReportLines(const std::string& start, uint64_t size, uint64_t chunk,
                    const std::string& failing, unsigned code,
                    const char* errorName, int error, uint64_t reported) const {
    return {Exact(start + Progress(size, Transfer(), chunk)),
            Exact("Read Error " + failing),
            Exact(Fmt("***  Error %u Read %s", code, errorName) +
                  SystemSays(error)),
            Exact(Fmt("    starting at offset %llu - rest of file skipped",
                      static_cast<unsigned long long>(reported)))};
  }

  // ---- Running other programs around the tool ----

  // The tool run by `sh -c script` with the arguments as "$@".
  RunResult RunInShell(const std::string& script,
                       const std::vector<std::string>& args) const {
    std::vector<std::string> words = {"sh", "-c", script, ToolBinary()};
    words.insert(words.end(), args.begin(), args.end());
    RunRequest request;
    request.cwd = tmp_.path();
    return RunProgram(words, request);
  }
};

// ---- Injected faults in verify runs ----------------------------------------

enum class Effect {
  kOk,           // the file verifies (or compares the same) all the same
  kReadError,    // the read report; counted as failed
  kDataEnded,    // the read report with code 38 where the data ended
  kOpenError,    // the open failure lines; counted as not accessed
  kNoMatch,      // compare: tree 2's file is missing
  kDiffer,       // compare: the contents differ at `at`
  kSizesDiffer,  // compare: the sizes differ (and the dates)
};

struct FaultCase {
  const char* label;
  const char* op;
  int error;
  uint64_t offset;
  int side;  // compare: the tree whose file the fault hits
  bool keepGoing;
  Effect effect;
  unsigned code;
  const char* errorName;
  bool stops;
  uint64_t at = 0;  // kDiffer: the first differing byte
};

// The errno the system gives for the case's failure: the injected one; a
// file gone is ENOENT; a file replaced by something else is the tool's own
// finding, without one.
int SaidErrno(const FaultCase& c) {
  if (c.error != 0) return c.error;
  return std::string(c.op).rfind("vanish", 0) == 0 ? ENOENT : 0;
}

std::string CaseName(const testing::TestParamInfo<FaultCase>& info) {
  return info.param.label;
}

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.label; }

// The change to the file that the case asked for did happen, so that a case
// whose lines do not show it still proves something.
void ExpectChanged(const std::string& path, const FaultCase& c, uint64_t size) {
  // "tofifo:stat" makes the change of "tofifo" at another moment.
  const std::string op =
      std::string(c.op).substr(0, std::string(c.op).find(':'));
  std::error_code error;
  const std::filesystem::file_status status =
      std::filesystem::symlink_status(path, error);
  if (op == "vanish") {
    EXPECT_FALSE(Exists(path));
  } else if (op == "todir") {
    EXPECT_TRUE(std::filesystem::is_directory(status));
  } else if (op == "tofifo") {
    EXPECT_TRUE(std::filesystem::is_fifo(status));
  } else if (op == "tolink") {
    EXPECT_TRUE(std::filesystem::is_symlink(status));
  } else if (op == "cut" || op == "shrink") {
    EXPECT_EQ(std::filesystem::file_size(path), c.offset);
  } else if (op == "grow") {
    EXPECT_EQ(std::filesystem::file_size(path), 2 * size);
  }
}

class VerifyFaultTest : public ReliabilityTest,
                        public testing::WithParamInterface<FaultCase> {};

// The fault hits fix/b.bin; the files before and after it and the
// subdirectory show whether the run went on.
TEST_P(VerifyFaultTest, ReportsTheFileAndStopsOnlyWhereSaid) {
  SKIP_WITHOUT_FAULTS();
  const FaultCase& c = GetParam();
  constexpr uint64_t kSize = 20000;
  WritePattern(Host("fix/a.bin"), 3000);
  WritePattern(Host("fix/b.bin"), kSize);
  WritePattern(Host("fix/c.bin"), 3000);
  WritePattern(Host("fix/sub/d.bin"), 3000);
  const Lines expected = VerifyRun(
      "fix",
      [&](const std::string& shownDir, const std::string& name, uint64_t size,
          Lines* out, Tally* tally, bool* stop) {
        if (name != "b.bin" || c.effect == Effect::kOk) {
          VerifiedOk()(shownDir, name, size, out, tally, stop);
          return;
        }
        if (c.effect == Effect::kReadError || c.effect == Effect::kDataEnded) {
          CountRead(tally, size);
          ++tally->failed;
          Append(out, c.effect == Effect::kReadError
                          ? ReadErrorLines(FileStart(size, name), size,
                                           c.offset, shownDir + name)
                          : DataEndedLines(FileStart(size, name), size,
                                           c.offset, shownDir + name));
        } else {
          ++tally->counts.files;
          ++tally->unreadable1;
          out->push_back(
              Exact("*** path1 " + shownDir + name + " cannot be accessed"));
          out->push_back(
              Exact(OpenErrorLine(c.code, c.errorName, SaidErrno(c))));
        }
        *stop = c.stops;
      },
      !c.keepGoing);
  std::vector<EnvVar> env = FaultEnv("/fix/b.bin", c.op, c.offset, c.error);
  env.push_back({"QUORV_FAULT_TARGET", Host("fix/a.bin")});
  std::vector<std::string> args = {Arg("fix")};
  if (c.keepGoing) args.push_back("/e");
  EXPECT_TRUE(Completed(Run(args, env), expected));
  ExpectChanged(Host("fix/b.bin"), c, kSize);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, VerifyFaultTest,
    testing::Values(
        FaultCase{"ReadEio", "read", EIO, 9000, 1, false, Effect::kReadError,
                  23, kCrc, true},
        FaultCase{"ReadEioKeepGoing", "read", EIO, 9000, 1, true,
                  Effect::kReadError, 23, kCrc, false},
        FaultCase{"OpenEacces", "open", EACCES, 0, 1, false, Effect::kOpenError,
                  5, kAccessDenied, false},
        FaultCase{"OpenEio", "open", EIO, 0, 1, false, Effect::kOpenError, 23,
                  kCrc, false},
        FaultCase{"OpenEmfile", "open", EMFILE, 0, 1, false, Effect::kOpenError,
                  4, kTooManyOpenFiles, false},
        FaultCase{"OpenEnfile", "open", ENFILE, 0, 1, false, Effect::kOpenError,
                  4, kTooManyOpenFiles, false},
        FaultCase{"OpenEnotdir", "open", ENOTDIR, 0, 1, false,
                  Effect::kOpenError, 3, kPathNotFound, true},
        FaultCase{"OpenEnotdirKeepGoing", "open", ENOTDIR, 0, 1, true,
                  Effect::kOpenError, 3, kPathNotFound, false},
        // The details taken right after the open.
        FaultCase{"FstatEio", "fstat", EIO, 0, 1, false, Effect::kOpenError, 23,
                  kCrc, false},
        FaultCase{"FstatEoverflow", "fstat", EOVERFLOW, 0, 1, false,
                  Effect::kOpenError, 87, kUnusual, false},
        // The positioning before the reads is not examined.
        FaultCase{"Lseek", "lseek", EIO, 0, 1, false, Effect::kOk, 0, "",
                  false},
        // Between the enumeration and the open.
        FaultCase{"Vanished", "vanish", 0, 0, 1, false, Effect::kOpenError, 2,
                  kFileNotFound, false},
        FaultCase{"ReplacedByDirectory", "todir", 0, 0, 1, false,
                  Effect::kOpenError, 5, kAccessDenied, false},
        FaultCase{"ReplacedByFifo", "tofifo", 0, 0, 1, false,
                  Effect::kOpenError, 5, kAccessDenied, false},
        // Between the listing and the look at the file's size
        // in its turn: no longer a file there, yet not passed
        // over.
        FaultCase{"VanishedBeforeItsTurn", "vanish:stat", 0, 0, 1, false,
                  Effect::kOpenError, 2, kFileNotFound, false},
        FaultCase{"DirectoryBeforeItsTurn", "todir:stat", 0, 0, 1, false,
                  Effect::kOpenError, 5, kAccessDenied, false},
        FaultCase{"FifoBeforeItsTurn", "tofifo:stat", 0, 0, 1, false,
                  Effect::kOpenError, 5, kAccessDenied, false},
        // Data that ends before the listed size is a read
        // failure where it ended; a linked file of 3000 bytes
        // and a cut file end early as well.
        FaultCase{"ReplacedByLink", "tolink", 0, 3000, 1, false,
                  Effect::kDataEnded, 38, kHandleEof, true},
        FaultCase{"CutBeforeOpen", "cut", 0, 100, 1, false, Effect::kDataEnded,
                  38, kHandleEof, true},
        FaultCase{"ShrunkDuringRead", "shrink", 0, 9000, 1, false,
                  Effect::kDataEnded, 38, kHandleEof, true},
        FaultCase{"ShrunkDuringReadKeepGoing", "shrink", 0, 9000, 1, true,
                  Effect::kDataEnded, 38, kHandleEof, false},
        FaultCase{"GrewDuringRead", "grow", 0, 9000, 1, false, Effect::kOk, 0,
                  "", false},
        FaultCase{"ShortRead", "eof", 0, 9000, 1, false, Effect::kDataEnded, 38,
                  kHandleEof, true}),
    CaseName);

// ---- Injected faults in compare runs ---------------------------------------

class CompareFaultTest : public ReliabilityTest,
                         public testing::WithParamInterface<FaultCase> {};

TEST_P(CompareFaultTest, ReportsTheSideAndStopsOnlyWhereSaid) {
  SKIP_WITHOUT_FAULTS();
  const FaultCase& c = GetParam();
  constexpr uint64_t kSize = 20000;
  Mirror("a.bin", 3000);
  Mirror("b.bin", kSize);
  Mirror("c.bin", 3000);
  Mirror("sub/d.bin", 3000);
  // What a link put in b.bin's place leads to: the same size, another byte
  // at `at`.
  WritePattern(Host("other.bin"), kSize);
  PutByte(Host("other.bin"), c.at, '#');
  SetModificationTime(Host("other.bin"), kSeconds, kNanoseconds);
  const std::string tree = c.side == 1 ? "t1" : "t2";

  const Lines expected = CompareRun(
      [&](const std::string& shownDir, const std::string& name, uint64_t size,
          Lines* out, Tally* tally, bool* stop) {
        if (name != "b.bin" || c.effect == Effect::kOk) {
          ComparedSame()(shownDir, name, size, out, tally, stop);
          return;
        }
        const std::string name1 = shownDir + name;
        const std::string name2 = Name2(shownDir, name);
        switch (c.effect) {
          case Effect::kReadError:
            CountRead(tally, size);
            ++tally->failed;
            Append(out, ReadErrorLines(Start(size, name), size, c.offset,
                                       c.side == 1 ? name1 : name2));
            out->push_back(Exact(""));  // the verdict's line end
            break;
          case Effect::kOpenError:
            ++(c.side == 1 ? tally->unreadable1 : tally->unreadable2);
            out->push_back(Exact(c.side == 1 ? "*** path1 " + name1
                                             : "*** path2 " + name2));
            out->push_back(
                Exact(OpenErrorLine(c.code, c.errorName, SaidErrno(c))));
            break;
          case Effect::kNoMatch:
            ++tally->unreadable2;
            out->push_back(Exact("*** path2 " + name2 + " no match"));
            break;
          case Effect::kDiffer:
            CountRead(tally, size);
            ++tally->failed;
            out->push_back(Exact(DifferLine(name, size, c.at)));
            break;
          case Effect::kSizesDiffer: {
            const uint64_t size1 = c.side == 1 ? c.offset : size;
            const uint64_t size2 = c.side == 2 ? c.offset : size;
            CountRead(tally, size1);
            ++tally->failed;
            ++tally->dates;  // cutting the file set its time
            out->push_back(
                Exact(Start(size1, name) +
                      Fmt("same ** sizes differ %llu ** dates differ",
                          static_cast<unsigned long long>(size2))));
            break;
          }
          case Effect::kDataEnded:  // verify only: compare sees a difference
          case Effect::kOk:
            break;
        }
        *stop = c.stops;
      },
      !c.keepGoing);
  std::vector<EnvVar> env =
      FaultEnv("/" + tree + "/b.bin", c.op, c.offset, c.error);
  env.push_back({"QUORV_FAULT_TARGET", Host("other.bin")});
  std::vector<std::string> args = {Arg("t1"), Arg("t2")};
  if (c.keepGoing) args.push_back("/e");
  EXPECT_TRUE(Completed(Run(args, env), expected));
  ExpectChanged(Host(tree + "/b.bin"), c, kSize);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CompareFaultTest,
    testing::Values(
        FaultCase{"ReadEioPath1", "read", EIO, 9000, 1, false,
                  Effect::kReadError, 23, kCrc, true},
        FaultCase{"ReadEioPath2", "read", EIO, 9000, 2, false,
                  Effect::kReadError, 23, kCrc, true},
        FaultCase{"ReadEioPath2KeepGoing", "read", EIO, 9000, 2, true,
                  Effect::kReadError, 23, kCrc, false},
        FaultCase{"OpenEaccesPath1", "open", EACCES, 0, 1, false,
                  Effect::kOpenError, 5, kAccessDenied, false},
        FaultCase{"OpenEioPath2", "open", EIO, 0, 2, false, Effect::kOpenError,
                  23, kCrc, false},
        FaultCase{"OpenEmfilePath1", "open", EMFILE, 0, 1, false,
                  Effect::kOpenError, 4, kTooManyOpenFiles, false},
        FaultCase{"OpenEmfilePath2", "open", EMFILE, 0, 2, false,
                  Effect::kOpenError, 4, kTooManyOpenFiles, false},
        FaultCase{"OpenEnotdirPath1", "open", ENOTDIR, 0, 1, false,
                  Effect::kOpenError, 3, kPathNotFound, true},
        FaultCase{"OpenEnotdirPath1KeepGoing", "open", ENOTDIR, 0, 1, true,
                  Effect::kOpenError, 3, kPathNotFound, false},
        FaultCase{"OpenEnoentPath2", "open", ENOENT, 0, 2, false,
                  Effect::kNoMatch, 2, kFileNotFound, false},
        FaultCase{"FstatEioPath2", "fstat", EIO, 0, 2, false,
                  Effect::kOpenError, 23, kCrc, false},
        FaultCase{"VanishedPath1", "vanish", 0, 0, 1, false, Effect::kOpenError,
                  2, kFileNotFound, false},
        FaultCase{"VanishedPath2", "vanish", 0, 0, 2, false, Effect::kNoMatch,
                  2, kFileNotFound, false},
        FaultCase{"ReplacedByDirectoryPath2", "todir", 0, 0, 2, false,
                  Effect::kOpenError, 5, kAccessDenied, false},
        FaultCase{"ReplacedByFifoPath1", "tofifo", 0, 0, 1, false,
                  Effect::kOpenError, 5, kAccessDenied, false},
        // The link is followed: its target's contents are compared.
        FaultCase{"ReplacedByLinkPath2", "tolink", 0, 0, 2, false,
                  Effect::kDiffer, 0, "", true, 5000},
        FaultCase{"CutBeforeOpenPath1", "cut", 0, 100, 1, false,
                  Effect::kSizesDiffer, 0, "", false},
        FaultCase{"CutBeforeOpenPath2", "cut", 0, 100, 2, false,
                  Effect::kSizesDiffer, 0, "", false},
        // A read that comes back short: the files differ right after it.
        FaultCase{"ShrunkDuringReadPath1", "shrink", 0, 9000, 1, false,
                  Effect::kDiffer, 0, "", true, 9000},
        FaultCase{"ShrunkDuringReadPath2KeepGoing", "shrink", 0, 9000, 2, true,
                  Effect::kDiffer, 0, "", false, 9000},
        // Bytes past the size taken at the open are not compared.
        FaultCase{"GrewDuringReadPath2", "grow", 0, 9000, 2, false, Effect::kOk,
                  0, "", false}),
    CaseName);

// The details of a listed file cannot be read, but it opens: it is either
// read whole or reported, never called verified after reading nothing.
TEST_F(ReliabilityTest, FileWhoseDetailsCannotBeReadIsNotCalledVerified) {
  SKIP_WITHOUT_FAULTS();
  constexpr uint64_t kSize = 20000;
  WritePattern(Host("fix/a.bin"), 3000);
  WritePattern(Host("fix/b.bin"), kSize);
  const RunResult result =
      Run({Arg("fix")}, FaultEnv("/fix/b.bin", "stat", 0, EIO));
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  const bool readWhole =
      result.out.find(OkLine("b.bin", kSize)) != std::string::npos;
  const bool reported =
      result.out.find("*** path1 " + Root("fix") +
                      "b.bin cannot be accessed") != std::string::npos;
  EXPECT_TRUE(readWhole || reported) << result.out;
  EXPECT_EQ(result.out.find(FileStart(0, "b.bin")), std::string::npos)
      << result.out;
  if (!readWhole) {
    EXPECT_EQ(result.out.find(kAllOk), std::string::npos) << result.out;
  }
}

// The seek benchmark ignores what the positioning returns, by design: a
// failing lseek changes nothing in its lines.
TEST_F(ReliabilityTest, FailingPositioningLeavesTheSeekRunAsItIs) {
  SKIP_WITHOUT_FAULTS();
  WritePattern(Host("fix/a.bin"), 3000);
  WritePattern(Host("fix/b.bin"), 20000);
  Lines expected = Banner();
  expected.push_back(Exact(ModeHeader("Seek", Root("fix"), "*.*")));
  Append(&expected, Echo(16, sector_, true));
  Tally tally;
  Append(&expected, Walk(
                        "fix",
                        [&](const std::string&, const std::string& name,
                            uint64_t size, Lines* out, Tally* t, bool*) {
                          CountRead(t, size);
                          out->push_back(Exact(FileStart(size, name) + "Seek"));
                        },
                        &tally));
  Append(&expected, SeekTail(Root("fix"), tally.counts, {kAllOk}));
  EXPECT_TRUE(Completed(
      Run({Arg("fix"), "/f", "x"}, FaultEnv("/fix/b.bin", "lseek", 0, EIO)),
      expected));
}

// ---- Directories that cannot be read ---------------------------------------

struct DirectoryFaultCase {
  const char* label;
  // "opendir", "readdir" failing at the first entry, or "" for a directory
  // without permissions and an unprivileged run
  const char* op;
  int error;
  unsigned code;
  const char* errorName;
};

void PrintTo(const DirectoryFaultCase& c, std::ostream* os) { *os << c.label; }

class UnreadableDirectoryTest
    : public ReliabilityTest,
      public testing::WithParamInterface<DirectoryFaultCase> {
 protected:
  // A run in which the directory `rel` cannot be read.
  RunResult RunWithout(const std::string& rel,
                       const std::vector<std::string>& args) {
    const DirectoryFaultCase& c = GetParam();
    if (*c.op != '\0') return Run(args, FaultEnv(Host(rel), c.op, 0, c.error));
    tmp_.Chmod(rel, 0);
    return RunUnprivileged(args);
  }
};

// A subdirectory that cannot be read is reported once, by the walk, which
// goes on with its siblings.
TEST_P(UnreadableDirectoryTest, VerifyReportsItAndGoesOn) {
  const DirectoryFaultCase& c = GetParam();
  if (*c.op != '\0') SKIP_WITHOUT_FAULTS();
  WritePattern(Host("fix/a.bin"), 3000);
  WritePattern(Host("fix/sub1/b.bin"), 3000);
  WritePattern(Host("fix/sub1/deeper/c.bin"), 3000);
  WritePattern(Host("fix/sub2/d.bin"), 3000);
  WalkModel model;
  model.unreadable[Host("fix/sub1")] =
      OpenErrorLine(c.code, c.errorName, c.error != 0 ? c.error : EACCES);
  Tally tally;
  tally.unreadable1 = 1;
  const Lines expected = VerifyRun("fix", VerifiedOk(), true, model, &tally);
  EXPECT_TRUE(Completed(RunWithout("fix/sub1", {Arg("fix")}), expected));
}

TEST_P(UnreadableDirectoryTest, CompareReportsItAndGoesOn) {
  const DirectoryFaultCase& c = GetParam();
  if (*c.op != '\0') SKIP_WITHOUT_FAULTS();
  Mirror("a.bin", 3000);
  Mirror("sub1/b.bin", 3000);
  Mirror("sub2/c.bin", 3000);
  WalkModel model;
  model.unreadable[Host("t1/sub1")] =
      OpenErrorLine(c.code, c.errorName, c.error != 0 ? c.error : EACCES);
  Tally tally;
  tally.unreadable1 = 1;
  Lines expected = Banner();
  expected.push_back(Exact(CompareHeader(Root("t1"), Root("t2"), "*.*")));
  Append(&expected, Echo(16, sector_, true));
  Append(&expected, Walk("t1", ComparedSame(), &tally, model));
  Append(&expected, CompareTail(Root("t1"), Root("t2"), tally.counts,
                                CompareOutcome(tally)));
  EXPECT_TRUE(
      Completed(RunWithout("t1/sub1", {Arg("t1"), Arg("t2")}), expected));
}

// The top directory itself: the run says so instead of "No files found".
TEST_P(UnreadableDirectoryTest, VerifyOfAnUnreadableTopDirectoryIsNoCleanRun) {
  const DirectoryFaultCase& c = GetParam();
  if (*c.op != '\0') SKIP_WITHOUT_FAULTS();
  WritePattern(Host("fix/a.bin"), 3000);
  Lines expected = VerifyHead("fix");
  expected.push_back(Exact(DirLine(Root("fix"))));
  expected.push_back(Exact("*** path1 " + Root("fix") + " cannot be accessed"));
  expected.push_back(Exact(
      OpenErrorLine(c.code, c.errorName, c.error != 0 ? c.error : EACCES)));
  Append(&expected, VerifyTail(Root("fix"), {1, 0, 0, 0},
                               {" *** 1 files could not be accessed ***"}));
  EXPECT_TRUE(Completed(RunWithout("fix", {Arg("fix")}), expected));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnreadableDirectoryTest,
    testing::Values(DirectoryFaultCase{"Permissions", "", 0, 5, kAccessDenied},
                    DirectoryFaultCase{"OpendirEacces", "opendir", EACCES, 5,
                                       kAccessDenied},
                    DirectoryFaultCase{"OpendirEio", "opendir", EIO, 23, kCrc},
                    DirectoryFaultCase{"ReaddirEioAtOnce", "readdir", EIO, 23,
                                       kCrc}),
    [](const testing::TestParamInfo<DirectoryFaultCase>& info) {
      return std::string(info.param.label);
    });

class ReaddirMidwayTest : public ReliabilityTest,
                          public testing::WithParamInterface<bool> {};

// Reading the directory fails after its first file and one entry more. The
// pass meets the failure and reports it; the walk meets the same failure
// and does not report the directory a second time. The files listed before
// it are handled, the rest is not, and the run goes on.
TEST_P(ReaddirMidwayTest, EntriesBeforeTheFailureAreHandled) {
  SKIP_WITHOUT_FAULTS();
  const bool compare = GetParam();
  const std::string tree = compare ? "t1" : "fix";
  for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin", "sub/e.bin"}) {
    if (compare) {
      Mirror(name, 3000);
    } else {
      WritePattern(Host(std::string("fix/") + name), 3000);
    }
  }
  const std::vector<Entry> entries = ReaddirOrder(Host(tree));
  size_t firstFile = 0;
  while (firstFile < entries.size() && !entries[firstFile].file) ++firstFile;
  const size_t kept = firstFile + 2;
  ASSERT_LT(kept, entries.size());

  const std::string root = Root(tree);
  const FileLines fileLines = compare ? ComparedSame() : VerifiedOk();
  const Lines report = {Exact("*** path1 " + root + " cannot be accessed"),
                        Exact(OpenErrorLine(23, kCrc, EIO))};
  Lines expected;
  if (compare) {
    expected = Banner();
    expected.push_back(Exact(CompareHeader(root, Root("t2"), "*.*")));
    Append(&expected, Echo(16, sector_, true));
  } else {
    expected = VerifyHead(tree);
  }
  expected.push_back(Exact(DirLine(root)));
  Tally tally;
  WalkCounts walk{1, 0};
  for (size_t i = 0; i < kept; ++i) {
    const Entry& entry = entries[i];
    if (entry.directory && entry.name[0] == '.') ++walk.dots;
    if (entry.directory && (entry.name == "." || entry.name == "..")) {
      ++walk.directories;
    } else if (entry.directory) {
      WalkModel model;
      model.pass = [&](const std::string& hostDir, const std::string& shownDir,
                       Lines* out, bool* stop) {
        for (const std::string& name : FilesInOrder(hostDir)) {
          fileLines(shownDir, name, 3000, out, &tally, stop);
        }
      };
      bool stop = false;
      ModelWalk(model, Host(tree + "/" + entry.name), root + entry.name + "/",
                &expected, &walk, &stop);
    } else if (i == firstFile) {
      for (size_t j = 0; j < kept; ++j) {
        bool stop = false;
        if (entries[j].file) {
          fileLines(root, entries[j].name, 3000, &expected, &tally, &stop);
        }
      }
      Append(&expected, report);
    }
  }
  tally.unreadable1 = 1;
  tally.counts.directories = walk.directories;
  tally.counts.dots = walk.dots;
  std::vector<std::string> args = {Arg(tree)};
  if (compare) {
    args.push_back(Arg("t2"));
    Append(&expected,
           CompareTail(root, Root("t2"), tally.counts, CompareOutcome(tally)));
  } else {
    Append(&expected, VerifyTail(root, tally.counts, VerifyOutcome(tally)));
  }
  EXPECT_TRUE(Completed(Run(args, FaultEnv(Host(tree), "readdir", kept, EIO)),
                        expected));
}

INSTANTIATE_TEST_SUITE_P(Modes, ReaddirMidwayTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Compare" : "Verify";
                         });

// ---- Outputs that cannot be written ----------------------------------------

struct LogFaultCase {
  const char* label;
  const char* option;
  const char* faultPath;  // empty: the file itself fails (/dev/full)
  int error;
  const char* shownName;
};

void PrintTo(const LogFaultCase& c, std::ostream* os) { *os << c.label; }

class LogWriteTest : public ReliabilityTest,
                     public testing::WithParamInterface<LogFaultCase> {};

// A log that lost lines is no record of the run: the console says so and
// the run ends with status 100.
TEST_P(LogWriteTest, LostLinesEndTheRunWithStatus100) {
  const LogFaultCase& c = GetParam();
  if (*c.faultPath != '\0') SKIP_WITHOUT_FAULTS();
  WritePattern(Host("fix/a.bin"), 3000);
  const std::vector<EnvVar> env =
      *c.faultPath != '\0' ? FaultEnv(c.faultPath, "write", 0, c.error)
                           : std::vector<EnvVar>{};
  EXPECT_TRUE(EndedFatally(
      Run({Arg("fix"), c.option}, env),
      {Exact(Fmt("Error : ** Could not write Log file %s", c.shownName))}));
}

INSTANTIATE_TEST_SUITE_P(
    Logs, LogWriteTest,
    testing::Values(
        LogFaultCase{"Enospc", "/log", "Quorv.LOG", ENOSPC, "Quorv.LOG"},
        LogFaultCase{"Eio", "/log.run.txt", "run.txt", EIO, "run.txt"},
        LogFaultCase{"AppendEdquot", "/loga.run.txt", "run.txt", EDQUOT,
                     "run.txt"},
        LogFaultCase{"DevFull", "/log./dev/full", "", 0, "/dev/full"}),
    [](const testing::TestParamInfo<LogFaultCase>& info) {
      return std::string(info.param.label);
    });

// Writes that fail part of the way: the log holds what was written before,
// and the run still ends with status 100.
TEST_F(ReliabilityTest, LogThatFillsUpMidwayKeepsItsStart) {
  SKIP_WITHOUT_FAULTS();
  WritePattern(Host("fix/a.bin"), 3000);
  ASSERT_EQ(Run({Arg("fix"), "/log.good.txt"}).status, 0);
  const std::string good = ReadFile(Host("good.txt"));
  // Inside the banner, header and settings, which do not vary.
  constexpr size_t kWritable = 150;
  ASSERT_GT(good.size(), kWritable + 100);
  EXPECT_TRUE(
      EndedFatally(Run({Arg("fix"), "/log.bad.txt"},
                       FaultEnv("bad.txt", "write", kWritable, ENOSPC)),
                   {Exact("Error : ** Could not write Log file bad.txt")}));
  EXPECT_EQ(ReadFile(Host("bad.txt")), good.substr(0, kWritable));
}

struct FullOutputCase {
  const char* label;
  std::vector<std::string> args;  // "FIX" and "MANY" stand for the trees
  int status;
  const char* err;
};

void PrintTo(const FullOutputCase& c, std::ostream* os) { *os << c.label; }

class FullOutputTest : public ReliabilityTest,
                       public testing::WithParamInterface<FullOutputCase> {};

// Standard output on a full device: every way out that wrote to it ends
// with status 100 and says so on standard error.
TEST_P(FullOutputTest, EveryWayOutReportsTheLostOutput) {
  const FullOutputCase& c = GetParam();
  if (RunnerIsUsed()) GTEST_SKIP() << "native programs only";
  WritePattern(Host("fix/a.bin"), 3000);
  std::vector<std::string> args;
  for (const std::string& arg : c.args) {
    args.push_back(arg == "FIX"    ? Arg("fix")
                   : arg == "MANY" ? Arg("many")
                                   : arg);
    // More lines than the output buffer holds, so writes fail mid-run.
    for (int i = 0; arg == "MANY" && i < 2000; ++i) {
      WriteFile(Host(Fmt("many/file%04d.txt", i)), "");
    }
  }
  const RunResult result = RunInShell("exec \"$0\" \"$@\" >/dev/full", args);
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.err, c.err);
}

constexpr const char* kLostOutput = "quorv: the output could not be written\n";

INSTANTIATE_TEST_SUITE_P(
    Exits, FullOutputTest,
    testing::Values(
        FullOutputCase{"CompletedRun", {"FIX"}, 100, kLostOutput},
        FullOutputCase{"LongRun", {"MANY"}, 100, kLostOutput},
        FullOutputCase{"ReportLinesOnly", {"MANY", "/v3"}, 100, kLostOutput},
        FullOutputCase{"FatalMessage", {"/bogus"}, 100, kLostOutput},
        FullOutputCase{"UsageText", {}, 100, kLostOutput},
        // Everything went to the log: nothing was lost.
        FullOutputCase{"AllInTheLog", {"FIX", "/log"}, 0, ""}),
    [](const testing::TestParamInfo<FullOutputCase>& info) {
      return std::string(info.param.label);
    });

// A reader that goes away (| head -1) is no failure to report: the run ends
// without a word on standard error, whether the broken pipe ends it by its
// signal or, with the signal ignored, by the failed write.
TEST_F(ReliabilityTest, ReaderThatGoesAwayGetsNoMessage) {
  if (RunnerIsUsed()) GTEST_SKIP() << "native programs only";
  for (int i = 0; i < 3000; ++i) {
    WriteFile(Host(Fmt("many/file%04d.txt", i)), "");
  }
  const std::string banner = Banner()[0].text + "\n";
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE default");
    const RunResult result =
        RunInShell(std::string(ignored ? "trap '' PIPE; " : "") +
                       "( \"$0\" \"$@\"; echo \"status=$?\" >&2 ) | head -1",
                   {Arg("many")});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.out, banner);
    // The shell's note of the tool's status is all there is.
    EXPECT_EQ(result.err, ignored ? "status=100\n" : "status=141\n");
  }
}

// ---- Special entries -------------------------------------------------------

// Special files, links that lead nowhere or in circles, and links to
// devices are not listed; a link to a directory, even an enclosing one, is
// counted and never entered. Nothing blocks, nothing recurses.
TEST_F(ReliabilityTest, SpecialEntriesNeitherBlockNorRecurse) {
  WritePattern(Host("fix/a.txt"), 10);
  WritePattern(Host("fix/sub/b.txt"), 20);
  ASSERT_EQ(mkfifo(Host("fix/fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(Host("fix/sub/fifo.txt").c_str(), 0644), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = Host("fix/sock");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address),
            0);
  close(sock);
  for (const auto& [link, target] :
       std::vector<std::pair<const char*, const char*>>{
           {"fix/dangling", "nowhere"},
           {"fix/loop1", "loop2"},
           {"fix/loop2", "loop1"},
           {"fix/self", "self"},
           {"fix/zero", "/dev/zero"},
           {"fix/sub/up", ".."},
           {"fix/sub/top", "../../fix"},
           {"fix/here", "."},
           {"fix/to-file", "sub/b.txt"}}) {
    ASSERT_EQ(symlink(target, Host(link).c_str()), 0) << link;
  }
  Tally tally;
  Walk("fix", VerifiedOk(), &tally);
  // fix, sub, their dot entries and here, up and top; a.txt, b.txt, to-file.
  EXPECT_EQ(tally.counts.directories, 9u);
  EXPECT_EQ(tally.counts.files, 3u);
  EXPECT_TRUE(Completed(Run({Arg("fix")}), VerifyRun("fix", VerifiedOk())));

  // In a compare run the same entries in tree 1 are skipped alike.
  ASSERT_EQ(rename(Host("fix").c_str(), Host("t1").c_str()), 0);
  for (const char* rel : {"a.txt", "sub/b.txt", "to-file"}) {
    std::filesystem::create_directories(Host("t2/sub"));
    std::filesystem::copy_file(Host(std::string("t1/") + rel),
                               Host(std::string("t2/") + rel));
    SetModificationTime(Host(std::string("t2/") + rel), kSeconds, 0);
    SetModificationTime(Host(std::string("t1/") + rel), kSeconds, 0);
  }
  EXPECT_TRUE(
      Completed(Run({Arg("t1"), Arg("t2")}), CompareRun(ComparedSame())));
}

// In tree 2 such an entry stands where tree 1 has a file: the open neither
// blocks nor reads it, and the pair is reported.
TEST_F(ReliabilityTest, SpecialEntryInTreeTwoIsReportedWithoutBlocking) {
  Mirror("a.txt", 10);
  WritePattern(Host("t1/fifo.txt"), 10);
  ASSERT_EQ(mkfifo(Host("t2/fifo.txt").c_str(), 0644), 0);
  WritePattern(Host("t1/zero.txt"), 10);
  ASSERT_EQ(symlink("/dev/zero", Host("t2/zero.txt").c_str()), 0);
  WritePattern(Host("t1/sock.txt"), 10);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = Host("t2/sock.txt");
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address),
            0);
  close(sock);
  WritePattern(Host("t1/loop.txt"), 10);
  ASSERT_EQ(symlink("loop.txt", Host("t2/loop.txt").c_str()), 0);

  const Lines expected =
      CompareRun([&](const std::string& shownDir, const std::string& name,
                     uint64_t size, Lines* out, Tally* tally, bool* stop) {
        const std::string name2 = Name2(shownDir, name);
        if (name == "a.txt") {
          ComparedSame()(shownDir, name, size, out, tally, stop);
        } else if (name == "loop.txt") {
          ++tally->unreadable2;
          out->push_back(Exact("*** path2 " + name2));
          out->push_back(Exact(OpenErrorLine(87, kUnusual, ELOOP)));
        } else {
          ++tally->unreadable2;
          out->push_back(Exact("*** path2 " + name2));
          // Opening a socket is "no such device or address".
          out->push_back(Exact(name == "sock.txt"
                                   ? OpenErrorLine(21, kNotReady, ENXIO)
                                   : OpenErrorLine(5, kAccessDenied, 0)));
        }
      });
  EXPECT_TRUE(Completed(Run({Arg("t1"), Arg("t2")}), expected));
}

// ---- Trees deeper than the path limit --------------------------------------

// Directories below the path limit can only be made and removed step by
// step, each relative to its parent.
class DeepTreeTest : public ReliabilityTest {
 protected:
  ~DeepTreeTest() override {
    const int top = open(tmp_.path().c_str(), O_RDONLY | O_DIRECTORY);
    if (top >= 0) {
      RemoveBelow(top, "fix");
      RemoveBelow(top, "cpy");
      close(top);
    }
  }

  static void RemoveBelow(int parent, const char* name) {
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) {
      unlinkat(parent, name, 0);
      return;
    }
    DIR* stream = fdopendir(fd);
    if (stream == nullptr) {
      close(fd);
      return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(stream)) {
      const std::string entryName = entry->d_name;
      if (entryName != "." && entryName != "..") names.push_back(entryName);
    }
    for (const std::string& entryName : names) {
      RemoveBelow(dirfd(stream), entryName.c_str());
    }
    closedir(stream);
    unlinkat(parent, name, AT_REMOVEDIR);
  }

  static int MakeDirAt(int parent, const std::string& name) {
    EXPECT_EQ(mkdirat(parent, name.c_str(), 0755), 0) << name.size();
    return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY);
  }

  static void WriteAt(int parent, const std::string& name, size_t size) {
    const int fd =
        openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string data(size, 'x');
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(size));
    close(fd);
  }

  // The verify run's walk over the directory open as `fd`, shown as
  // `shown`, by the walk's rules, with each piece of output as the tool
  // writes it.
  void ModelAt(int fd, const std::string& shown, std::string* text,
               Tally* tally) const {
    ++tally->counts.directories;
    *text += DirLine(shown) + "\n";
    const size_t search = shown.size() + 3;  // with "*.*"
    if (search > static_cast<size_t>(PATH_MAX)) {
      // Refused with its own line, and counted as not walked.
      *text += Fmt(" path length %zu > %d\n", search, PATH_MAX);
      ++tally->unreadable1;
      return;
    }
    const int copy = dup(fd);
    DIR* stream = fdopendir(copy);
    ASSERT_NE(stream, nullptr);
    std::vector<std::string> names;
    while (const dirent* entry = readdir(stream))
      names.push_back(entry->d_name);
    closedir(stream);
    bool passDone = false;
    for (const std::string& name : names) {
      struct stat info;
      ASSERT_EQ(fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW), 0);
      if (S_ISDIR(info.st_mode) && name[0] == '.') ++tally->counts.dots;
      if (S_ISDIR(info.st_mode) && (name == "." || name == "..")) {
        ++tally->counts.directories;
      } else if (S_ISDIR(info.st_mode)) {
        const int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ModelAt(child, shown + name + "/", text, tally);
        close(child);
      } else if (!passDone) {
        passDone = true;
        for (const std::string& file : names) {
          struct stat details;
          fstatat(fd, file.c_str(), &details, AT_SYMLINK_NOFOLLOW);
          if (!S_ISREG(details.st_mode)) continue;
          ++tally->counts.files;
          const std::string full = shown + file;
          if (full.size() >= static_cast<size_t>(PATH_MAX)) {
            // The name is longer than the system takes.
            ++tally->unreadable1;
            *text += "*** path1 " + full + " cannot be accessed\n" +
                     OpenErrorLine(206, kUnusual, ENAMETOOLONG) + "\n";
          } else {
            const auto size = static_cast<uint64_t>(details.st_size);
            tally->counts.bytes += RoundUp(size, sector_);
            *text += OkLine(file, size) + "\n";
          }
        }
      }
    }
  }
};

// A directory whose search text would pass PATH_MAX is refused with its
// length; the walk goes on with the next entry of its parent.
TEST_F(DeepTreeTest, DirectoryPastThePathLimitIsRefusedAndTheWalkGoesOn) {
  WritePattern(Host("fix/top.txt"), 10);
  const std::string top = Root("fix");
  int fd = open(Host("fix").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // Levels of 200-character names up to a parent whose files still fit.
  std::string parent = top;
  const std::string level(200, 'd');
  while (parent.size() + level.size() + 1 + 6 < PATH_MAX) {
    const int child = MakeDirAt(fd, level);
    close(fd);
    fd = child;
    parent += level + "/";
  }
  // In the parent: a file that fits, one whose full name does not, a child
  // past the limit (with a file that is never reached) and a short sibling.
  WriteAt(fd, "f.txt", 10);
  WriteAt(fd, std::string(250, 'L'), 10);
  const std::string longName(255, 'c');
  const int deep = MakeDirAt(fd, longName);
  WriteAt(deep, "never.txt", 10);
  close(deep);
  const int sibling = MakeDirAt(fd, "zz");
  WriteAt(sibling, "g.txt", 20);
  close(sibling);
  close(fd);
  const size_t refused = parent.size() + longName.size() + 1 + 3;
  ASSERT_GT(refused, static_cast<size_t>(PATH_MAX));

  std::string text;
  for (const Line& line : VerifyHead("fix")) text += line.text + "\n";
  Tally tally;
  const int topFd = open(Host("fix").c_str(), O_RDONLY | O_DIRECTORY);
  ModelAt(topFd, top, &text, &tally);
  close(topFd);
  ASSERT_NE(text.find(Fmt(" path length %zu > 4096", refused)),
            std::string::npos);

  const RunResult result = Run({Arg("fix")});
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  ASSERT_GE(result.out.size(), text.size());
  EXPECT_EQ(result.out.substr(0, text.size()), text);
  EXPECT_TRUE(LinesMatch(result.out.substr(text.size()),
                         VerifyTail(top, tally.counts, VerifyOutcome(tally))));
  EXPECT_TRUE(TimesAreConsistent(result.out));
}

class DeepTreeLogTest : public DeepTreeTest,
                        public testing::WithParamInterface<bool> {
 protected:
  // A chain of 200-character folders under `top`, then a folder whose search
  // text passes PATH_MAX (with a file never reached) beside a file that is
  // checked. Returns the refused search text's length.
  size_t MakeChainPastTheLimit(const std::string& top) {
    int fd = open(Host(top).c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_GE(fd, 0);
    size_t parent = Root(top).size();
    const std::string level(200, 'd');
    while (parent + level.size() + 1 + 6 < PATH_MAX) {
      const int child = MakeDirAt(fd, level);
      close(fd);
      fd = child;
      parent += level.size() + 1;
    }
    WriteAt(fd, "f.txt", 10);
    const std::string longName(255, 'c');
    const int deep = MakeDirAt(fd, longName);
    WriteAt(deep, "never.txt", 10);
    close(deep);
    close(fd);
    return parent + longName.size() + 1 + 3;
  }
};

// With /log, the refused folder is in the log with its line end as well as
// on the console, and it is counted: the summary cannot say all is fine.
TEST_P(DeepTreeLogTest, RefusedFolderIsLoggedAndCounted) {
  const bool compare = GetParam();
  MakeDirs(Host("fix"));
  const size_t refused = MakeChainPastTheLimit("fix");
  ASSERT_GT(refused, static_cast<size_t>(PATH_MAX));
  std::vector<std::string> args = {Arg("fix")};
  if (compare) {
    MakeDirs(Host("cpy"));
    ASSERT_EQ(MakeChainPastTheLimit("cpy"), refused);
    args.push_back(Arg("cpy"));
    args.push_back("/-t");
  }
  args.insert(args.end(), {"/v3", "/log.run.log"});
  const RunResult result = Run(args);
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  const std::string refusal = Fmt(" path length %zu > 4096", refused);
  EXPECT_EQ(result.out, refusal + "\n");

  const std::string top = Root("fix");
  const uint32_t levels =
      static_cast<uint32_t>((refused - 255 - 1 - 3 - top.size()) / 201);
  // Each folder walked with its "." and "..", and the refused one.
  Counts counts{3 * (levels + 1) + 1, 1, 2 * (levels + 1),
                RoundUp(10, sector_)};
  Lines expected = {Exact(compare ? CompareHeader(top, Root("cpy"), "*.*")
                                  : ModeHeader("Verify", top, "*.*")),
                    Exact(refusal)};
  Append(&expected,
         compare ? CompareTail(top, Root("cpy"), counts,
                               {" *** 1 files path1 could not be accessed ***"})
                 : VerifyTail(top, counts,
                              {" *** 1 files could not be accessed ***"}));
  expected.push_back(Exact(""));  // the log ends with an empty line
  EXPECT_TRUE(LinesMatch(ReadToolText(Host("run.log")), expected));
}

INSTANTIATE_TEST_SUITE_P(Modes, DeepTreeLogTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Compare"
                                                         : "Verify");
                         });

// ---- Hostile names and arguments -------------------------------------------

// Names are data wherever they come: formatting characters, separators of
// other systems, line ends, option-like and wildcard names, bytes that are
// not UTF-8 and names of the longest length.
class HostileNameTest : public ReliabilityTest {
 protected:
  static std::vector<std::string> Names() {
    return {"100% %s %n %d",
            "back\\slash",
            "line\nbreak",
            "-e",
            "--",
            "-",
            "*",
            "?",
            " lead space",
            "tab\there",
            "\xff\xfe \x80not utf-8",
            std::string(255, 'n')};
  }
  void MakeTree(const std::string& tree, bool times) {
    uint64_t size = 10;
    for (const std::string& name : Names()) {
      WritePattern(Host(tree + "/" + name), size);
      if (times) SetModificationTime(Host(tree + "/" + name), kSeconds, 0);
      size += 7;
    }
    const std::string dir = tree + "/dir\nwith %s\\";
    WritePattern(Host(dir + "/-x"), 5);
    if (times) SetModificationTime(Host(dir + "/-x"), kSeconds, 0);
  }
};

TEST_F(HostileNameTest, VerifyPrintsEveryNameAsItIs) {
  MakeTree("fix", false);
  EXPECT_TRUE(
      Completed(Run({Arg("fix")}), AtLineEnds(VerifyRun("fix", VerifiedOk()))));
  // Without the directory lines each file shows its full name.
  WalkModel model;
  model.listDirectories = false;
  Lines expected = VerifyHead("fix");
  Tally tally;
  Append(&expected,
         Walk(
             "fix",
             [&](const std::string& shownDir, const std::string& name,
                 uint64_t size, Lines* out, Tally* t, bool*) {
               CountRead(t, size);
               out->push_back(Exact(Fmt("%-64s", (shownDir + name).c_str()) +
                                    Progress(size, Transfer()) + "OK  "));
             },
             &tally, model));
  Append(&expected, VerifyTail(Root("fix"), tally.counts, {kAllOk}));
  EXPECT_TRUE(Completed(Run({Arg("fix"), "/v1"}), AtLineEnds(expected)));
}

TEST_F(HostileNameTest, CompareFindsEveryNameInTreeTwo) {
  MakeTree("t1", true);
  MakeTree("t2", true);
  EXPECT_TRUE(Completed(Run({Arg("t1"), Arg("t2")}),
                        AtLineEnds(CompareRun(ComparedSame()))));
}

// An argument that begins with "-" is a path like any other.
TEST_F(ReliabilityTest, DashArgumentsArePaths) {
  for (const char* dir : {"-x", "--", "-e"}) {
    SCOPED_TRACE(dir);
    WritePattern(Host(std::string(dir) + "/a.txt"), 10);
    EXPECT_TRUE(Completed(Run({dir}), VerifyRun(dir, VerifiedOk())));
  }
}

struct TooLongCase {
  const char* label;
  const char* prefix;  // before the long text
  size_t length;
  const char* message;  // a pattern for the fatal line after "Error : ** "
  bool banner;
};

void PrintTo(const TooLongCase& c, std::ostream* os) { *os << c.label; }

class TooLongArgumentTest : public ReliabilityTest,
                            public testing::WithParamInterface<TooLongCase> {};

// Texts the system could never take as paths end the run at once with a
// clear message; one character less gets as far as the system's own answer.
TEST_P(TooLongArgumentTest, EndsTheRunWithAClearMessage) {
  const TooLongCase& c = GetParam();
  // Components the system takes, so that only the total length counts.
  std::string text;
  while (text.size() < c.length) text += std::string(200, 'p') + "/";
  text.resize(c.length);
  const std::string arg = c.prefix + text;
  Lines expected = c.banner ? Banner() : Lines{};
  expected.push_back(
      Pattern("Error : \\*\\* " + Fmt(c.message, Quote(text).c_str()) + ".*"));
  EXPECT_TRUE(EndedFatally(Run({arg}), expected));
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, TooLongArgumentTest,
    testing::Values(
        TooLongCase{"Path4096", "", 4096,
                    "Path argument longer than 4095 characters: %s", false},
        TooLongCase{"Path4095", "", 4095, "path1 %s not valid ", true},
        TooLongCase{"Log4096", "/log.", 4096,
                    "Log file name longer than 4095 characters: %s", false}),
    [](const testing::TestParamInfo<TooLongCase>& info) {
      return std::string(info.param.label);
    });

// A log name of the longest accepted length is tried, and refused by the
// system.
TEST_F(ReliabilityTest, LongestLogNameIsTriedAndRefusedBySystem) {
  std::string name;
  while (name.size() < 4095) name += std::string(200, 'l') + "/";
  name.resize(4095);
  const RunResult result = Run({"/log." + name});
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 100);
  EXPECT_EQ(result.out, "Could not open Log file " + name);
  EXPECT_EQ(result.err, "");
}

// A long path within the limit works like any other.
TEST_F(ReliabilityTest, LongValidPathIsWalked) {
  std::string rel = "long";
  while (Host(rel).size() < 3000) rel += "/" + std::string(200, 'q');
  WritePattern(Host(rel + "/a.txt"), 10);
  WritePattern(Host(rel + "/" + std::string(200, 'r') + "/b.txt"), 20);
  ASSERT_GE(Root(rel).size(), 3000u);
  EXPECT_TRUE(Completed(Run({Arg(rel)}), VerifyRun(rel, VerifiedOk())));
}

struct SettingCase {
  const char* label;
  std::vector<std::string> options;
  int buffers;
  uint64_t minSize;
  uint64_t maxSize;
  bool anyFile;  // false: the window leaves every file out
};

void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.label; }

class OddSettingTest : public ReliabilityTest,
                       public testing::WithParamInterface<SettingCase> {};

TEST_P(OddSettingTest, GivesTheDocumentedSettings) {
  const SettingCase& c = GetParam();
  WritePattern(Host("fix/a.bin"), 3000);
  WritePattern(Host("fix/sub/b.bin"), 1);
  Lines expected = Banner();
  expected.push_back(Exact(ModeHeader("Verify", Root("fix"), "*.*")));
  Append(&expected, Echo(c.buffers, sector_, true, c.minSize, c.maxSize));
  Tally tally;
  Append(&expected,
         Walk("fix",
              c.anyFile ? VerifiedOk(c.buffers)
                        : FileLines([](const std::string&, const std::string&,
                                       uint64_t, Lines*, Tally*, bool*) {}),
              &tally));
  Append(&expected,
         VerifyTail(Root("fix"), tally.counts, VerifyOutcome(tally)));
  std::vector<std::string> args = {Arg("fix")};
  args.insert(args.end(), c.options.begin(), c.options.end());
  EXPECT_TRUE(Completed(Run(args), expected));
}

constexpr uint64_t kLargest = UINT64_MAX;

INSTANTIATE_TEST_SUITE_P(
    Settings, OddSettingTest,
    testing::Values(
        // A negative bound is the largest one.
        SettingCase{"MaxMinusOne", {"/max", "-1"}, 16, 0, kLargest, true},
        SettingCase{"MinMinusOne", {"/min", "-1"}, 16, kLargest, 0, false},
        SettingCase{"MinAndMaxMinusOne",
                    {"/min", "-1", "/max", "-1"},
                    16,
                    kLargest,
                    kLargest,
                    false},
        SettingCase{"BufGarbage", {"/buf", "garbage"}, 1, 0, 0, true},
        SettingCase{"BufNegative", {"/buf", "-5"}, 1, 0, 0, true},
        SettingCase{
            "BufHuge", {"/buf", "99999999999999999999999"}, 10000, 0, 0, true}),
    [](const testing::TestParamInfo<SettingCase>& info) {
      return std::string(info.param.label);
    });

// An empty argument is a path that names nothing: path1 stays empty, so
// the next positional argument becomes path1.
TEST_F(ReliabilityTest, EmptyPathArgumentFillsNoPath) {
  WritePattern(Host("fix/a.bin"), 30);
  Lines missing = Banner();
  missing.push_back(Exact("Error : ** Path 1 missing"));
  EXPECT_TRUE(EndedFatally(Run({""}), missing));
  EXPECT_TRUE(Completed(Run({"", Arg("fix")}), VerifyRun("fix", VerifiedOk())));
  // Nor does it make a compare run as path2.
  EXPECT_TRUE(Completed(Run({Arg("fix"), ""}), VerifyRun("fix", VerifiedOk())));
}

}  // namespace
}  // namespace e2e
