// Verify runs that meet failures: files and folders that cannot be opened,
// reads that fail, and whether the run stops for them.
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace e2e {
namespace {

class VerifyFailureTest : public E2eTest {
 protected:
  // The head of a run over fix/ with the default settings.
  Lines Head(bool listing = true, bool stop = true) const {
    Lines lines;
    if (listing) Append(&lines, Banner());
    lines.push_back(Exact(ModeHeader("Verify", Root("fix"), "*.*")));
    if (listing) Append(&lines, Echo(16, sector_, stop));
    return lines;
  }

  // The whole run over fix/: the head, each folder's lines as `model`
  // gives them (counting into *counts), and the summary with `verdict`.
  Lines ModelRun(const WalkModel& model, Counts* counts, bool stopOnErrors,
                 const std::string& verdict) const {
    Lines expected = Head(true, stopOnErrors);
    WalkCounts walk;
    bool stop = false;
    ModelWalk(model, Host("fix"), Root("fix"), &expected, &walk, &stop);
    counts->directories = walk.directories;
    counts->dots = walk.dots;
    counts->stoppedEarly = counts->stoppedEarly || walk.entriesLeft;
    Append(&expected, VerifyTail(Root("fix"), *counts, {verdict}));
    return expected;
  }

  std::string OkLine(const std::string& name, uint64_t size) const {
    return FileStart(size, name) + Progress(size, Transfer()) + "OK  ";
  }

  // The three lines of a failed read of `name` in fix/ in the chunk that
  // starts at `chunk`, after the percentages shown up to it.
  Lines ReadErrorLines(const std::string& name, uint64_t size, uint64_t chunk,
                       uint64_t transfer, unsigned code,
                       const std::string& errorName, int error,
                       bool listing = true) const {
    return {
        Exact(listing ? FileStart(size, name) + Progress(size, transfer, chunk)
                      : ""),
        Exact("Read Error " + Root("fix") + name),
        Exact(Fmt("***  Error %u Read %s", code, errorName.c_str()) +
              SystemSays(error)),
        Exact(Fmt("    starting at offset %llu - rest of file skipped",
                  static_cast<unsigned long long>(chunk)))};
  }
};

// ---- Open failures ---------------------------------------------------------

struct UnreadableCase {
  const char* name;
  bool directory;
  int error;  // 0: the entry's permission bits keep an unprivileged run out
  const char* errorLine;
};

class UnreadableEntryTest : public VerifyFailureTest,
                            public testing::WithParamInterface<UnreadableCase> {
};

TEST_P(UnreadableEntryTest, IsReportedAndTheRunGoesOn) {
  const UnreadableCase& c = GetParam();
  if (c.error != 0) SKIP_WITHOUT_FAULTS();
  if (c.error == 0 && target_.windows()) GTEST_SKIP() << "POSIX permissions";
  WritePattern(Host("fix/a.txt"), 10);
  const std::string entry = std::string("fix/") + c.name;
  if (c.directory) {
    WritePattern(Host(entry + "/inside.txt"), 10);
  } else {
    WritePattern(Host(entry), 10);
  }

  WalkModel model;
  // Without a fault, the permission bits: the system says EACCES.
  const std::string errorLine =
      c.errorLine + SystemSays(c.error != 0 ? c.error : EACCES);
  if (c.directory) model.unreadable[Host(entry)] = errorLine;
  Counts counts;
  model.pass = [&](const std::string& hostDir, const std::string& shownDir,
                   Lines* out, bool*) {
    for (const std::string& name : FilesInOrder(hostDir)) {
      ++counts.files;
      if (name == c.name) {
        out->push_back(
            Exact("*** path1 " + shownDir + name + " cannot be accessed"));
        out->push_back(Exact(errorLine));
      } else {
        counts.bytes += RoundUp(10, sector_);
        out->push_back(Exact(OkLine(name, 10)));
      }
    }
  };
  const Lines expected =
      ModelRun(model, &counts, true, " *** 1 files could not be accessed ***");

  RunResult result;
  if (c.error == 0) {
    tmp_.Chmod(entry, 0);
    result = RunUnprivileged({Arg("fix")});
  } else {
    result = Run(
        {Arg("fix")},
        FaultEnv("/" + entry, c.directory ? "opendir" : "open", 0, c.error));
  }
  EXPECT_TRUE(Completed(result, expected));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, UnreadableEntryTest,
    testing::Values(
        UnreadableCase{"locked.txt", false, 0,
                       "*** Error 5 Open ERROR_ACCESS_DENIED      "},
        // Listed by the enumeration, gone by the open.
        UnreadableCase{"gone.txt", false, ENOENT,
                       "*** Error 2 Open ERROR_FILE_NOT_FOUND     "},
        UnreadableCase{"busy.txt", false, EBUSY,
                       "*** Error 32 Open ERROR_SHARING_VIOLATION  "},
        UnreadableCase{"odd.txt", false, EINVAL,
                       "*** Error 87 Open Unusual error not in table?"},
        UnreadableCase{"closed", true, 0,
                       "*** Error 5 Open ERROR_ACCESS_DENIED      "},
        UnreadableCase{"broken", true, EIO,
                       "*** Error 23 Open ERROR_CRC                "}));

// ---- Read failures ---------------------------------------------------------

struct ReadErrorCase {
  int error;
  unsigned code;
  const char* errorName;
  uint64_t chunks;  // the fault lies `extra` bytes into this chunk
  uint64_t extra;
};

class ReadErrorTest : public VerifyFailureTest,
                      public testing::WithParamInterface<ReadErrorCase> {};

TEST_P(ReadErrorTest, ReportsTheChunkAndSkipsTheRestOfTheFile) {
  SKIP_WITHOUT_FAULTS();
  const ReadErrorCase& c = GetParam();
  const uint64_t size = 3 * Transfer() + 100;
  WritePattern(Host("fix/bad.bin"), size);
  const uint64_t chunk = c.chunks * Transfer();
  Lines expected = Head();
  expected.push_back(Exact(DirLine(Root("fix"))));
  Append(&expected, ReadErrorLines("bad.bin", size, chunk, Transfer(), c.code,
                                   c.errorName, c.error));
  Append(&expected, VerifyTail(Root("fix"), {3, 1, 2, RoundUp(size, sector_)},
                               {" *** 1 files failed to verify ***"}));
  EXPECT_TRUE(Completed(Run({Arg("fix")}, FaultEnv("/fix/bad.bin", "read",
                                                   chunk + c.extra, c.error)),
                        expected));
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ReadErrorTest,
    testing::Values(
        ReadErrorCase{EIO, 23, "ERROR_CRC                ", 1, 700},
        ReadErrorCase{EIO, 23, "ERROR_CRC                ", 0, 700},
        ReadErrorCase{EIO, 23, "ERROR_CRC                ", 0, 0},
        // The short last chunk.
        ReadErrorCase{EIO, 23, "ERROR_CRC                ", 3, 50},
        ReadErrorCase{ENXIO, 21, "ERROR_NOT_READY          ", 1, 700},
        ReadErrorCase{ENOMEM, 8, "ERROR_NOT_ENOUGH_MEMORY  ", 2, 1},
        ReadErrorCase{EINVAL, 87, "Unusual error not in table?", 1, 700}));

TEST_F(VerifyFailureTest, ReadErrorIsReportedWithoutTheFileListing) {
  SKIP_WITHOUT_FAULTS();
  const uint64_t size = 3 * Transfer() + 100;
  WritePattern(Host("fix/bad.bin"), size);
  // /v2: no file line and no percentages, so the report's leading line end
  // leaves an empty line.
  Lines expected = Head(false);
  expected.push_back(Exact(DirLine(Root("fix"))));
  Append(&expected, ReadErrorLines("bad.bin", size, Transfer(), Transfer(), 23,
                                   "ERROR_CRC                ", EIO, false));
  Append(&expected, VerifyTail(Root("fix"), {3, 1, 2, RoundUp(size, sector_)},
                               {" *** 1 files failed to verify ***"}));
  EXPECT_TRUE(
      Completed(Run({Arg("fix"), "/v2"},
                    FaultEnv("/fix/bad.bin", "read", Transfer() + 1, EIO)),
                expected));
}

TEST_F(VerifyFailureTest, ReadErrorPastFourGibibytesNamesItsChunk) {
  SKIP_WITHOUT_FAULTS();
  const uint64_t transfer = Transfer(10000);
  // The first chunk that starts past 4 GiB.
  const uint64_t chunk = ((uint64_t{1} << 32) / transfer + 1) * transfer;
  const uint64_t size = chunk + 2 * transfer;
  WriteSparse(Host("fix/big.bin"), size);
  Lines expected = Banner();
  expected.push_back(Exact(ModeHeader("Verify", Root("fix"), "*.*")));
  Append(&expected, Echo(10000, sector_, true));
  expected.push_back(Exact(DirLine(Root("fix"))));
  Append(&expected, ReadErrorLines("big.bin", size, chunk, transfer, 23,
                                   "ERROR_CRC                ", EIO));
  Append(&expected, VerifyTail(Root("fix"), {3, 1, 2, RoundUp(size, sector_)},
                               {" *** 1 files failed to verify ***"}));
  EXPECT_TRUE(Completed(Run({Arg("fix"), "/buf", "10000"},
                            FaultEnv("/fix/big.bin", "read", chunk + 100, EIO)),
                        expected));
}

// ---- Read failures in data read ahead --------------------------------------

// A file of many chunks is read ahead of the chunk being reported, in long
// stretches and on several threads; a failure anywhere in it must still be
// reported at the chunk a plain read in order meets it, with its code.
struct AheadErrorCase {
  const char* label;
  uint64_t offset;  // of the fault
  int error;
  unsigned code;
  const char* errorName;
  bool uncached;  // /-c
};

class AheadReadErrorTest : public VerifyFailureTest,
                           public testing::WithParamInterface<AheadErrorCase> {
};

TEST_P(AheadReadErrorTest, IsReportedAtTheChunkAPlainReadMeets) {
  SKIP_WITHOUT_FAULTS();
  const AheadErrorCase& c = GetParam();
  const uint64_t size = 3 * 1024 * 1024 + 100;
  WritePattern(Host("fix/big.bin"), size);
  const uint64_t chunk = c.offset / Transfer() * Transfer();
  Lines expected = Head();
  expected.push_back(Exact(DirLine(Root("fix"))));
  Append(&expected, ReadErrorLines("big.bin", size, chunk, Transfer(), c.code,
                                   c.errorName, c.error));
  Append(&expected, VerifyTail(Root("fix"), {3, 1, 2, RoundUp(size, sector_)},
                               {" *** 1 files failed to verify ***"}));
  std::vector<std::string> args = {Arg("fix")};
  if (c.uncached) args.push_back("/-c");
  EXPECT_TRUE(
      Completed(Run(args, FaultEnv("/fix/big.bin", "read", c.offset, c.error)),
                expected));
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, AheadReadErrorTest,
    testing::Values(AheadErrorCase{"FirstStretch", 5000, EIO, 23,
                                   "ERROR_CRC                ", false},
                    AheadErrorCase{"FarAhead", 1024 * 1024 + 700, EIO, 23,
                                   "ERROR_CRC                ", false},
                    AheadErrorCase{"OnAChunkBoundary", 2 * 1024 * 1024, ENXIO,
                                   21, "ERROR_NOT_READY          ", false},
                    AheadErrorCase{"LastShortChunk", 3 * 1024 * 1024 + 50,
                                   EINVAL, 87, "Unusual error not in table?",
                                   false},
                    AheadErrorCase{"UncachedFarAhead", 1024 * 1024 + 700, EIO,
                                   23, "ERROR_CRC                ", true},
                    AheadErrorCase{"UncachedLastChunk", 3 * 1024 * 1024 + 50,
                                   EIO, 23, "ERROR_CRC                ", true}),
    [](const testing::TestParamInfo<AheadErrorCase>& info) {
      return std::string(info.param.label);
    });

// A medium that fails a read once and gives the bytes when asked again:
// the failure is still reported, never taken for data read in the end.
// The fault sits on a whole mebibyte, where a chunk and a read-ahead
// stretch both begin, so the place is the same however the file is read.
class FailingOnceTest : public VerifyFailureTest,
                        public testing::WithParamInterface<bool> {};

TEST_P(FailingOnceTest, IsReportedThoughARetryWouldRead) {
  SKIP_WITHOUT_FAULTS();
  const uint64_t size = 3 * 1024 * 1024 + 100;
  const uint64_t at = 1024 * 1024;
  WritePattern(Host("fix/big.bin"), size);
  Lines expected = Head();
  expected.push_back(Exact(DirLine(Root("fix"))));
  Append(&expected, ReadErrorLines("big.bin", size, at, Transfer(), 23,
                                   "ERROR_CRC                ", EIO));
  Append(&expected, VerifyTail(Root("fix"), {3, 1, 2, RoundUp(size, sector_)},
                               {" *** 1 files failed to verify ***"}));
  std::vector<std::string> args = {Arg("fix")};
  if (GetParam()) args.push_back("/-c");
  EXPECT_TRUE(Completed(
      Run(args, FaultEnv("/fix/big.bin", "readonce", at, EIO)), expected));
}

INSTANTIATE_TEST_SUITE_P(CachedAndUncached, FailingOnceTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Uncached"
                                                         : "Cached");
                         });

// The next files of a folder are opened, and their reads started, while
// an earlier one is checked: a failure of one of them is reported in its
// turn, exactly as when it is met there, and a stop still ends the run
// before the files after it.
struct AheadFileCase {
  const char* op;  // on the fourth file of the folder
  int error;
  bool keepGoing;  // /e
  bool uncached;   // /-c
};

class AheadFileTest : public VerifyFailureTest,
                      public testing::WithParamInterface<AheadFileCase> {};

TEST_P(AheadFileTest, FailsInItsTurn) {
  SKIP_WITHOUT_FAULTS();
  const AheadFileCase& c = GetParam();
  const uint64_t size = 3000;
  for (int i = 0; i < 24; ++i)
    WritePattern(Host(Fmt("fix/f%02d.bin", i)), size);
  const std::vector<std::string> names = FilesInOrder(Host("fix"));
  const std::string bad = names[3];
  const bool read = std::string(c.op) == "read";
  WalkModel model;
  Counts counts;
  model.pass = [&](const std::string&, const std::string&, Lines* out,
                   bool* stop) {
    for (const std::string& name : names) {
      ++counts.files;
      if (name != bad) {
        counts.bytes += RoundUp(size, sector_);
        out->push_back(Exact(OkLine(name, size)));
      } else if (read) {
        counts.bytes += RoundUp(size, sector_);
        Append(out, ReadErrorLines(name, size, 0, Transfer(), 23,
                                   "ERROR_CRC                ", EIO));
        *stop = !c.keepGoing;
        // Twenty files come after it.
        counts.stoppedEarly = *stop;
        if (*stop) return;
      } else {
        out->push_back(
            Exact("*** path1 " + Root("fix") + name + " cannot be accessed"));
        out->push_back(Exact("*** Error 5 Open ERROR_ACCESS_DENIED      " +
                             SystemSays(c.error)));
      }
    }
  };
  const Lines expected =
      ModelRun(model, &counts, !c.keepGoing,
               read ? " *** 1 files failed to verify ***"
                    : " *** 1 files could not be accessed ***");
  std::vector<std::string> args = {Arg("fix")};
  if (c.keepGoing) args.push_back("/e");
  if (c.uncached) args.push_back("/-c");
  // Read through the cache, files are opened ahead while their data is
  // not cached yet.
  if (!c.uncached) DropFromCache(Host("fix"));
  EXPECT_TRUE(Completed(
      Run(args, FaultEnv("/fix/" + bad, c.op, read ? 100 : 0, c.error)),
      expected));
}

INSTANTIATE_TEST_SUITE_P(
    Files, AheadFileTest,
    testing::Values(AheadFileCase{"read", EIO, false, false},
                    AheadFileCase{"read", EIO, true, false},
                    AheadFileCase{"read", EIO, false, true},
                    AheadFileCase{"read", EIO, true, true},
                    AheadFileCase{"open", EACCES, false, false},
                    AheadFileCase{"open", EACCES, false, true}));

// ---- Stopping --------------------------------------------------------------

struct StopCase {
  const char* op;  // the fault on the first file the run meets
  int error;
  bool keepGoing;  // /e
  bool stops;
};

class StopOnErrorsTest : public VerifyFailureTest,
                         public testing::WithParamInterface<StopCase> {};

// Only a read failure and a "path not found" open stop the run, and /e
// keeps it going after them.
TEST_P(StopOnErrorsTest, StopsBeforeTheNextEntryOnlyWhereSaid) {
  SKIP_WITHOUT_FAULTS();
  const StopCase& c = GetParam();
  WritePattern(Host("fix/one.bin"), 1000);
  WritePattern(Host("fix/two.bin"), 1000);
  WritePattern(Host("fix/sub/three.bin"), 1000);
  const std::string first = FilesInOrder(Host("fix"))[0];
  const bool read = std::string(c.op) == "read";

  WalkModel model;
  Counts counts;
  model.pass = [&](const std::string& hostDir, const std::string& shownDir,
                   Lines* out, bool* stop) {
    for (const std::string& name : FilesInOrder(hostDir)) {
      if (*stop) {
        counts.stoppedEarly = true;
        break;
      }
      ++counts.files;
      if (hostDir == Host("fix") && name == first) {
        if (read) {
          counts.bytes += RoundUp(1000, sector_);
          Append(out, ReadErrorLines(name, 1000, 0, Transfer(), 23,
                                     "ERROR_CRC                ", EIO));
        } else {
          out->push_back(
              Exact("*** path1 " + shownDir + name + " cannot be accessed"));
          out->push_back(Exact(
              std::string(c.error == ENOENT
                              ? "*** Error 2 Open ERROR_FILE_NOT_FOUND     "
                              : "*** Error 3 Open ERROR_PATH_NOT_FOUND     ") +
              SystemSays(c.error)));
        }
        *stop = c.stops;
      } else {
        counts.bytes += RoundUp(1000, sector_);
        out->push_back(Exact(OkLine(name, 1000)));
      }
    }
  };
  const Lines expected =
      ModelRun(model, &counts, !c.keepGoing,
               read ? " *** 1 files failed to verify ***"
                    : " *** 1 files could not be accessed ***");

  std::vector<std::string> args = {Arg("fix")};
  if (c.keepGoing) args.push_back("/e");
  EXPECT_TRUE(Completed(Run(args, FaultEnv("/fix/" + first, c.op, 0, c.error)),
                        expected));
}

INSTANTIATE_TEST_SUITE_P(Faults, StopOnErrorsTest,
                         testing::Values(StopCase{"read", EIO, false, true},
                                         StopCase{"read", EIO, true, false},
                                         StopCase{"open", ENOENT, false, false},
                                         StopCase{"open", ENOTDIR, false, true},
                                         StopCase{"open", ENOTDIR, true,
                                                  false}));

}  // namespace
}  // namespace e2e
