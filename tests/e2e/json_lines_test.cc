// /json.NAME: JSON Lines for programs. Every line of the file is parsed
// by python3's json module (which also insists on UTF-8), and the
// verdicts, mapped to rclone's classes, are held against rclone check's on
// the same damaged copy.
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "copy_damage.h"
#include "e2e_fixture.h"

namespace e2e {
namespace {

// Parses every line strictly and prints, per file or folder object,
// "<class> <path>" with rclone's class of its verdict; then "summary"
// and the summary's fields "key=value". Fails on any line that is not a
// JSON object, on an object it cannot class, and when the first object is
// not the run's or the last not the summary.
constexpr const char* kClassify = R"(
import base64, json, sys
classes = {'same': '=', 'differ': '*', 'sizes_differ': '*',
           'missing': '-', 'only_in_path2': '+', 'read_error': '!',
           'open_error': '!', 'unreadable': '!', 'ok': 'ok',
           'listed': 'listed', 'seeked': 'seeked', 'new': 'new'}
raw = open(sys.argv[1], 'rb').read()
assert raw.endswith(b'\n'), 'no line end at the end'
lines = raw.decode('utf-8').split('\n')[:-1]
objects = [json.loads(line) for line in lines]
assert all(isinstance(o, dict) for o in objects)
assert objects[0]['type'] == 'run', objects[0]
assert objects[-1]['type'] == 'summary', objects[-1]
for o in objects[1:-1]:
    assert o['type'] in ('file', 'folder'), o
    path = o['path']
    if 'path_base64' in o:
        path = 'b64:' + base64.b64decode(o['path_base64']).hex()
    print(classes[o['verdict']], path)
print('summary')
for key, value in objects[-1].items():
    print('%s=%s' % (key, value))
)";

struct Parsed {
  bool ok = false;
  std::string error;
  std::map<std::string, std::string> classes;  // path -> class
  std::map<std::string, std::string> summary;
};

Parsed ParseJsonLines(const std::string& file) {
  Parsed parsed;
  RunRequest request;
  const RunResult run = RunProgram({"python3", "-c", kClassify, file}, request);
  if (!run.exited || run.status != 0) {
    parsed.error = run.err;
    return parsed;
  }
  std::istringstream lines(run.out);
  bool summary = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "summary") {
      summary = true;
    } else if (summary) {
      const size_t equals = line.find('=');
      parsed.summary[line.substr(0, equals)] = line.substr(equals + 1);
    } else {
      const size_t space = line.find(' ');
      parsed.classes[line.substr(space + 1)] = line.substr(0, space);
    }
  }
  parsed.ok = true;
  return parsed;
}

class JsonLinesTest : public E2eTest {
 protected:
  void SetUp() override {
    if (!HaveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
  }
};

// The verdicts of a compare of the damaged copy, in rclone's classes, are
// rclone's, with the copy as rclone's source ("+" only in the copy, "-"
// missing from it). rclone sees files only: a folder only in the copy
// stands for the files below it.
TEST_F(JsonLinesTest, CompareVerdictsAreRclonesClasses) {
  if (!HaveProgram("rclone")) GTEST_SKIP() << "rclone is not installed";
  CopyDamage damage(tmp_.path());
  damage.Build();
  const std::string json = Host("run.jsonl");
  const RunResult run = Run(
      {Arg("t1"), Arg("t2"), "/e", "/x", "/v3", "/json." + Arg("run.jsonl")});
  ASSERT_TRUE(run.exited);
  ASSERT_EQ(run.status, 0) << run.out;
  const Parsed parsed = ParseJsonLines(json);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  std::map<std::string, char> ours;
  for (const auto& [path, mark] : parsed.classes) {
    if (!path.empty() && path.back() == '/') {
      for (const std::string& file : damage.FilesBelow({path}, "t2")) {
        ours[file] = mark[0];
      }
    } else {
      ours[path] = mark[0];
    }
  }
  const std::map<std::string, char> theirs = RcloneClasses(tmp_.path());
  EXPECT_FALSE(theirs.empty());
  EXPECT_EQ(ours, theirs);
  // The summary's counts are the printed summary's.
  EXPECT_EQ(parsed.summary.at("mode"), "compare");
  EXPECT_EQ(parsed.summary.at("failed"), "2");
  EXPECT_EQ(parsed.summary.at("path2_unreadable"), "3");
  EXPECT_EQ(parsed.summary.at("only_in_path2"), "5");
  EXPECT_EQ(parsed.summary.at("dates_differ"), "1");
  // 1 differ, 2 missing in path2, 8 dates differ, 16 only in path2.
  EXPECT_EQ(parsed.summary.at("status"), "27");
  EXPECT_NE(run.out.find(" *** 2 files failed to compare ***"),
            std::string::npos);
  EXPECT_NE(run.out.find(" *** 3 files path2 could not be accessed ***"),
            std::string::npos);
  EXPECT_NE(run.out.find(" *** 5 entries only in path2 ***"),
            std::string::npos);
}

// The file names that reach the JSON text, and the fields of a verify.
TEST_F(JsonLinesTest, VerifyRecordsEachFileAndNamesThatAreNotUtf8) {
  if (target_.windows()) GTEST_SKIP() << "Windows names are always Unicode";
  WritePattern(Host("t/plain.txt"), 10);
  WritePattern(Host("t/sub/\xC3\xA9t\xC3\xA9.txt"), 20);
  WritePattern(Host("t/bad\xFF.txt"), 30);
  const RunResult run = Run({Arg("t"), "/json." + Arg("v.jsonl")});
  ASSERT_TRUE(run.exited);
  ASSERT_EQ(run.status, 0) << run.out;
  const Parsed parsed = ParseJsonLines(Host("v.jsonl"));
  ASSERT_TRUE(parsed.ok) << parsed.error;
  const std::map<std::string, std::string> expected = {
      {"plain.txt", "ok"},
      {"sub/\xC3\xA9t\xC3\xA9.txt", "ok"},
      {"b64:" + std::string("626164ff2e747874"), "ok"},
  };
  EXPECT_EQ(parsed.classes, expected);
  EXPECT_EQ(parsed.summary.at("mode"), "verify");
  EXPECT_EQ(parsed.summary.at("files"), "3");
  EXPECT_EQ(parsed.summary.at("failed"), "0");
  // The lossy text stands beside the bytes.
  EXPECT_NE(ReadFile(Host("v.jsonl"))
                .find("\"path\":\"bad\xEF\xBF\xBD.txt\","
                      "\"path_base64\":\"YmFk/y50eHQ=\""),
            std::string::npos);
}

// An audit against a checksum list: each file's finding, and the names
// the list holds that the tree lacks.
TEST_F(JsonLinesTest, AuditRecordsTheListsFindings) {
  WritePattern(Host("t/a.txt"), 10);
  WritePattern(Host("t/b.txt"), 20);
  WritePattern(Host("t/c.txt"), 30);
  const RunResult listed = Run({Arg("t"), "/hash.list.sha256", "/v3"});
  ASSERT_TRUE(listed.exited && listed.status == 0) << listed.out;
  std::filesystem::remove(Host("t/a.txt"));
  PutByte(Host("t/b.txt"), 5, '#');
  WritePattern(Host("t/d.txt"), 40);
  const RunResult run = Run(
      {Arg("t"), "/audit.list.sha256", "/e", "/v3", "/json." + Arg("a.jsonl")});
  ASSERT_TRUE(run.exited && run.status == 0) << run.out;
  const Parsed parsed = ParseJsonLines(Host("a.jsonl"));
  ASSERT_TRUE(parsed.ok) << parsed.error;
  const std::map<std::string, std::string> expected = {
      {"a.txt", "-"}, {"b.txt", "*"}, {"c.txt", "="}, {"d.txt", "new"}};
  EXPECT_EQ(parsed.classes, expected);
  EXPECT_EQ(parsed.summary.at("mode"), "audit");
  EXPECT_EQ(parsed.summary.at("audit_missing"), "1");
  EXPECT_EQ(parsed.summary.at("audit_new"), "1");
}

// A read failure: its tree, offset and code, as the lines give them.
TEST_F(JsonLinesTest, ReadFailureGivesOffsetAndCode) {
  SKIP_WITHOUT_FAULTS();
  WritePattern(Host("t1/a.bin"), 3 * Transfer());
  WritePattern(Host("t2/a.bin"), 3 * Transfer());
  const RunResult run =
      Run({Arg("t1"), Arg("t2"), "/-t", "/rc", "/json." + Arg("f.jsonl")},
          FaultEnv("t2/a.bin", "read", Transfer(), EIO));
  ASSERT_TRUE(run.exited);
  // The status that /rc ends the process with is the summary's.
  ASSERT_NE(run.status, 0) << run.out;
  ASSERT_NE(run.status, 100) << run.out;
  const std::string text = ReadFile(Host("f.jsonl"));
  EXPECT_NE(
      text.find(Fmt("{\"type\":\"file\",\"path\":\"a.bin\","
                    "\"verdict\":\"read_error\",\"tree\":2,"
                    "\"size\":%llu,\"size2\":%llu,\"offset\":%llu,"
                    "\"error_code\":23,\"error_name\":\"ERROR_CRC\"%s}",
                    static_cast<unsigned long long>(3 * Transfer()),
                    static_cast<unsigned long long>(3 * Transfer()),
                    static_cast<unsigned long long>(Transfer()),
                    // What the kernel said, where it is POSIX's.
                    target_.windows()
                        ? ""
                        : ",\"system_error\":\"EIO: Input/output error\"")),
      std::string::npos)
      << text;
  const Parsed parsed = ParseJsonLines(Host("f.jsonl"));
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.summary.at("failed"), "1");
  EXPECT_EQ(parsed.summary.at("status"), std::to_string(run.status));
  // The one file was the last: nothing was left unchecked.
  EXPECT_EQ(parsed.summary.at("stopped"), "False");
}

// A JSON file that cannot be made or written ends the run as fatal.
TEST_F(JsonLinesTest, FileThatCannotBeWrittenIsFatal) {
  WritePattern(Host("t/a.txt"), 10);
  const std::string missing = Arg("no/such/folder/x.jsonl");
  const RunResult open = Run({Arg("t"), "/json." + missing});
  ASSERT_TRUE(open.exited);
  EXPECT_EQ(open.status, 100);
  EXPECT_NE(open.out.find("Error : ** Could not open JSON file " + missing),
            std::string::npos)
      << open.out;
  if (target_.windows()) return;  // no /dev/full
  const RunResult full = Run({Arg("t"), "/json./dev/full"});
  ASSERT_TRUE(full.exited);
  EXPECT_EQ(full.status, 100);
  EXPECT_NE(full.out.find("Error : ** Could not write JSON file /dev/full"),
            std::string::npos)
      << full.out;
}

}  // namespace
}  // namespace e2e
