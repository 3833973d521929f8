// One path2 file answers for one path1 name only, on real file systems: an
// NTFS copy mounted to ignore letter case, where Twin.txt and twin.txt of
// the original became one file, and an ext4 copy where two equal files
// were linked into one. Hard links the copy kept stay "same".
#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "expect.h"
#include "harness.h"
#include "mount_fixture.h"

namespace media {
namespace {

constexpr int64_t kSeconds = 1600000000;

e2e::RunResult RunQuorv(std::vector<std::string> args) {
  e2e::RunRequest request;
  request.args = std::move(args);
  request.cwd.assign(1, '/');
  return e2e::RunTool(request);
}

void Write(const std::string& path, uint64_t size) {
  e2e::WritePattern(path, size);
  e2e::SetModificationTime(path, kSeconds, 0);
}

// The lines of the run that name files: its verdicts.
std::vector<std::string> FileLines(const std::string& output) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = output.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = output.substr(start, end - start);
    if (line.find(" same") != std::string::npos ||
        line.rfind("*** path2 ", 0) == 0) {
      lines.push_back(line);
    }
  }
  return lines;
}

std::string Same(const std::string& name) {
  return e2e::FileStart(100, name) + " same";
}

TEST(OneFilePerNameTest, CaseInsensitiveNtfsCopyHoldsOneFileForTwoNames) {
  MountedImage disk;
  MEDIA_STEP(NeedProgram("lowntfs-3g"));
  MEDIA_STEP(disk.CreateImage(32));
  MEDIA_STEP(disk.MakeFileSystem({"mkfs.ntfs", "-F", "-Q", "-q"}));
  MEDIA_STEP(disk.MountFuse({"lowntfs-3g", "-o", "ignore_case"}));
  const std::string original = disk.workDir() + "/t1";
  Write(original + "/Twin.txt", 100);
  Write(original + "/twin.txt", 100);
  const std::string copy = disk.Path("t2");
  e2e::MakeDirs(copy);
  // The second copy lands on the first: the file system takes both names
  // for one.
  for (const char* name : {"/Twin.txt", "/twin.txt"}) {
    std::filesystem::copy_file(
        original + name, copy + name,
        std::filesystem::copy_options::overwrite_existing);
    e2e::SetModificationTime(copy + name, kSeconds, 0);
  }
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(copy),
                          std::filesystem::directory_iterator()),
            1);
  const e2e::RunResult run = RunQuorv({original, copy, "/x"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.out;
  const std::string root2 = e2e::Target::Get().Root(copy);
  const std::vector<std::string> lines = FileLines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  // Whichever name the walk meets first is compared; the other is missing.
  const std::string first =
      lines[0] == Same("Twin.txt") ? "Twin.txt" : "twin.txt";
  const std::string second = first == "Twin.txt" ? "twin.txt" : "Twin.txt";
  EXPECT_EQ(lines[0], Same(first));
  EXPECT_EQ(lines[1], "*** path2 " + root2 + second +
                          " no match (the same file as " + root2 + first + ")");
  EXPECT_NE(run.out.find(" *** 1 files path2 could not be accessed ***"),
            std::string::npos)
      << run.out;
  // The copy holds nothing that the original lacks.
  EXPECT_EQ(run.out.find("not in path1"), std::string::npos) << run.out;
}

TEST(OneFilePerNameTest, Ext4CopyWithTwoFilesLinkedIntoOne) {
  MountedImage disk;
  MEDIA_STEP(disk.CreateImage(32));
  MEDIA_STEP(disk.AttachLoop());
  MEDIA_STEP(disk.MakeFileSystem({"mkfs.ext4", "-q"}));
  MEDIA_STEP(disk.MountKernel("ext4"));
  // The original: two equal files, and two names of one file.
  Write(disk.Path("t1/a.txt"), 100);
  Write(disk.Path("t1/b.txt"), 100);
  Write(disk.Path("t1/c.txt"), 100);
  std::filesystem::create_hard_link(disk.Path("t1/c.txt"),
                                    disk.Path("t1/d.txt"));
  // cp -a keeps the link of c.txt and d.txt; a.txt and b.txt are then
  // linked into one file, as a deduplicating copy does.
  MEDIA_STEP(RunCommand({"cp", "-a", disk.Path("t1"), disk.Path("t2")}));
  ASSERT_EQ(std::filesystem::hard_link_count(disk.Path("t2/d.txt")), 2u);
  std::filesystem::remove(disk.Path("t2/b.txt"));
  std::filesystem::create_hard_link(disk.Path("t2/a.txt"),
                                    disk.Path("t2/b.txt"));
  const e2e::RunResult run = RunQuorv({disk.Path("t1"), disk.Path("t2")});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.out;
  const std::string root2 = e2e::Target::Get().Root(disk.Path("t2"));
  std::vector<std::string> lines = FileLines(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  std::string firstOfPair;
  for (const std::string& line : lines) {
    for (const char* name : {"a.txt", "b.txt"}) {
      if (line == Same(name)) firstOfPair = name;
    }
  }
  ASSERT_FALSE(firstOfPair.empty()) << run.out;
  const std::string second = firstOfPair == "a.txt" ? "b.txt" : "a.txt";
  std::vector<std::string> expected = {
      Same("c.txt"), Same("d.txt"), Same(firstOfPair),
      "*** path2 " + root2 + second + " no match (the same file as " + root2 +
          firstOfPair + ")"};
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace media
