// One file of path2 answers for one name of path1 only: where two names of
// a path1 folder that are different files open the same path2 file (one
// made of both by a copy that linked them), the second is missing in
// path2. Hard links that the copy kept, one file in path1 as well, stay
// "same".
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace e2e {
namespace {

constexpr int64_t kSeconds = 1600000000;

class OneFilePerNameTest : public E2eTest {
 protected:
  void File(const std::string& rel, uint64_t size) {
    WritePattern(Host(rel), size);
    SetComparedTime(Host(rel), kSeconds, 0);
  }
  void Link(const std::string& existing, const std::string& rel) {
    std::filesystem::create_hard_link(Host(existing), Host(rel));
  }
  std::string Root1() const { return Root("t1"); }
  std::string Root2() const { return Root("t2"); }

  // The run's lines, with `line(name, size)` for each file of tree 1.
  Lines Expected(
      const std::function<std::string(const std::string&, uint64_t)>& line,
      uint64_t sameFiles, const std::vector<std::string>& outcome) const {
    Lines lines = Banner();
    lines.push_back(Exact(CompareHeader(Root1(), Root2(), "*.*")));
    Append(&lines, Echo(16, sector_, true));
    Counts counts;
    WalkModel model;
    model.pass = [&](const std::string& hostDir, const std::string&, Lines* out,
                     bool*) {
      for (const std::string& name : FilesInOrder(hostDir)) {
        out->push_back(Exact(
            line(name, std::filesystem::file_size(hostDir + "/" + name))));
      }
    };
    WalkCounts walk;
    bool stop = false;
    ModelWalk(model, Host("t1"), Root1(), &lines, &walk, &stop);
    counts.directories = walk.directories;
    counts.dots = walk.dots;
    counts.files = static_cast<uint32_t>(sameFiles);
    counts.bytes = sameFiles * RoundUp(100, sector_);
    Append(&lines, CompareTail(Root1(), Root2(), counts, outcome));
    return lines;
  }
};

TEST_F(OneFilePerNameTest, TwoFilesLinkedIntoOneInTheCopy) {
  File("t1/a.txt", 100);
  File("t1/b.txt", 100);
  File("t2/a.txt", 100);
  Link("t2/a.txt", "t2/b.txt");
  std::string first;
  const Lines expected = Expected(
      [&](const std::string& name, uint64_t size) {
        if (first.empty()) {
          first = name;
          return FileStart(size, name) + " same";
        }
        return "*** path2 " + Root2() + name + " no match (the same file as " +
               Root2() + first + ")";
      },
      1, {" *** 1 files path2 could not be accessed ***"});
  EXPECT_TRUE(Completed(Run({Arg("t1"), Arg("t2")}), expected));
  // A program reads it as missing, and which name holds the file.
  const RunResult json = Run({Arg("t1"), Arg("t2"), "/json." + Arg("o.jsonl")});
  ASSERT_TRUE(json.exited && json.status == 0) << json.out;
  const std::string second = first == "a.txt" ? "b.txt" : "a.txt";
  EXPECT_NE(ReadFile(Host("o.jsonl"))
                .find("{\"type\":\"file\",\"path\":\"" + second +
                      "\",\"verdict\":\"missing\",\"tree\":2,"
                      "\"same_file_as\":\"" +
                      first + "\"}\n"),
            std::string::npos)
      << ReadFile(Host("o.jsonl"));
}

TEST_F(OneFilePerNameTest, HardLinksThatCpKeptStaySame) {
  File("t1/a.txt", 100);
  Link("t1/a.txt", "t1/b.txt");
  RunRequest request;
  request.cwd = tmp_.path();
  const RunResult copy = RunProgram({"cp", "-a", "t1", "t2"}, request);
  ASSERT_TRUE(copy.exited && copy.status == 0) << copy.err;
  ASSERT_EQ(std::filesystem::hard_link_count(Host("t2/b.txt")), 2u);
  const Lines expected =
      Expected([&](const std::string& name,
                   uint64_t size) { return FileStart(size, name) + " same"; },
               2, {kAllSame});
  EXPECT_TRUE(Completed(Run({Arg("t1"), Arg("t2")}), expected));
}

}  // namespace
}  // namespace e2e
