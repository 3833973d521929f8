// The fault library's further operations on plain system programs, so
// that a reliability case that fails is never the library's own fault, and
// a case whose lines cannot show the fault (an ignored lseek) still rests
// on a fault that was really injected.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "e2e_fixture.h"

namespace e2e {
namespace {

enum class After {
  kNothing,
  kSize,       // the file has `size` bytes
  kDirectory,  // the path is a directory
  kLink,       // the path is a symbolic link
  kFifo,       // the path is a FIFO
  kGone,       // the path does not exist
};

struct LibraryCase {
  const char* label;
  const char* op;
  uint64_t offset;
  int error;
  // The program; "FILE" is the fixture data.bin, "DIR" its folder.
  std::vector<std::string> words;
  bool succeeds;
  const char* errText;  // in standard error, when not empty
  int64_t outBytes;     // the length of standard output, or -1
  After after;
  uint64_t size = 0;
};

void PrintTo(const LibraryCase& c, std::ostream* os) { *os << c.label; }

class FaultLibraryOpTest : public E2eTest,
                           public testing::WithParamInterface<LibraryCase> {};

TEST_P(FaultLibraryOpTest, ActsOnThePathOnly) {
  SKIP_WITHOUT_FAULTS();
  const LibraryCase& c = GetParam();
  WritePattern(Host("dir/data.bin"), 5000);
  WritePattern(Host("dir/other.bin"), 5000);
  WritePattern(Host("dir/target.bin"), 3000);
  // The words with "FILE" for `file` and "DIR" for the folder.
  const auto words = [&](const std::string& file) {
    std::vector<std::string> filled;
    for (std::string text : c.words) {
      for (const auto& [from, to] :
           {std::pair<std::string, std::string>{"FILE", Host("dir/" + file)},
            {"DIR", Host("dir")}}) {
        for (size_t at; (at = text.find(from)) != std::string::npos;) {
          text.replace(at, from.size(), to);
        }
      }
      filled.push_back(text);
    }
    return filled;
  };
  RunRequest request;
  request.cwd = tmp_.path();
  request.env = FaultEnv(std::string(c.op) == "readdir" ? "/dir" : "/data.bin",
                         c.op, c.offset, c.error);
  request.env.push_back({"QUORV_FAULT_TARGET", Host("dir/target.bin")});
  const RunResult result = RunProgram(words("data.bin"), request);
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status == 0, c.succeeds) << result.err;
  if (*c.errText != '\0') {
    EXPECT_NE(result.err.find(c.errText), std::string::npos) << result.err;
  }
  if (c.outBytes >= 0) {
    EXPECT_EQ(result.out.size(), static_cast<size_t>(c.outBytes));
  }
  const std::string path = Host("dir/data.bin");
  std::error_code error;
  const std::filesystem::file_status status =
      std::filesystem::symlink_status(path, error);
  switch (c.after) {
    case After::kNothing:
      break;
    case After::kSize:
      EXPECT_EQ(std::filesystem::file_size(path), c.size);
      break;
    case After::kDirectory:
      EXPECT_TRUE(std::filesystem::is_directory(status));
      break;
    case After::kLink:
      EXPECT_TRUE(std::filesystem::is_symlink(status));
      break;
    case After::kFifo:
      EXPECT_TRUE(std::filesystem::is_fifo(status));
      break;
    case After::kGone:
      EXPECT_FALSE(Exists(path));
      break;
  }
  // The same program on another file of the folder is not touched.
  if (std::string(c.op) != "readdir") {
    const RunResult untouched = RunProgram(words("other.bin"), request);
    EXPECT_EQ(untouched.status, 0) << untouched.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ops, FaultLibraryOpTest,
    testing::Values(
        LibraryCase{"Lseek",
                    "lseek",
                    0,
                    EIO,
                    {"tail", "-c", "100", "FILE"},
                    false,
                    "Input/output error",
                    0,
                    After::kNothing},
        LibraryCase{"Fstat",
                    "fstat",
                    0,
                    EIO,
                    {"cat", "FILE"},
                    false,
                    "Input/output error",
                    0,
                    After::kNothing},
        LibraryCase{"Stat",
                    "stat",
                    0,
                    ENOENT,
                    {"sh", "-c", "[ -e FILE ]"},
                    false,
                    "",
                    0,
                    After::kNothing},
        LibraryCase{"Readdir",
                    "readdir",
                    2,
                    EIO,
                    {"ls", "-f", "DIR"},
                    false,
                    "reading directory",
                    -1,
                    After::kNothing},
        // Bytes before the offset are written, then the device is full.
        LibraryCase{"Write",
                    "write",
                    2500,
                    ENOSPC,
                    {"dd", "if=/dev/zero", "of=FILE", "bs=1000", "count=5"},
                    false,
                    "No space left on device",
                    0,
                    After::kSize,
                    2500},
        LibraryCase{"Shrink",
                    "shrink",
                    2500,
                    0,
                    {"cat", "FILE"},
                    true,
                    "",
                    2500,
                    After::kSize,
                    2500},
        LibraryCase{"Grow",
                    "grow",
                    2500,
                    0,
                    {"cat", "FILE"},
                    true,
                    "",
                    10000,
                    After::kSize,
                    10000},
        LibraryCase{"Cut",
                    "cut",
                    100,
                    0,
                    {"cat", "FILE"},
                    true,
                    "",
                    100,
                    After::kSize,
                    100},
        LibraryCase{"Vanish",
                    "vanish",
                    0,
                    0,
                    {"cat", "FILE"},
                    false,
                    "No such file or directory",
                    0,
                    After::kGone},
        LibraryCase{"ToDir",
                    "todir",
                    0,
                    0,
                    {"cat", "FILE"},
                    false,
                    "Is a directory",
                    0,
                    After::kDirectory},
        LibraryCase{"ToLink",
                    "tolink",
                    0,
                    0,
                    {"cat", "FILE"},
                    true,
                    "",
                    3000,
                    After::kLink},
        // Opened without blocking, a FIFO without a writer reads nothing.
        LibraryCase{"ToFifo",
                    "tofifo",
                    0,
                    0,
                    {"dd", "if=FILE", "iflag=nonblock", "status=none"},
                    true,
                    "",
                    0,
                    After::kFifo}),
    [](const testing::TestParamInfo<LibraryCase>& info) {
      return std::string(info.param.label);
    });

}  // namespace
}  // namespace e2e
