// A folder swapped for a link to a folder outside the tree while the run is
// in it (the project's FUSE file system makes the swap at a chosen read):
// its files still come from the folder that was listed, never from where
// the link leads, and a link met before the folder is entered is not
// entered.
#include <string>

#include "expect.h"
#include "harness.h"
#include "mount_fixture.h"

namespace media {
namespace {

using e2e::Lines;

constexpr int kFiles = 30;  // more than the files opened ahead of their turn
constexpr uint64_t kSize = 3000;

std::string FileName(int i) { return e2e::Fmt("f%02d.bin", i); }

class FolderSwapTest : public testing::Test {
 protected:
  // The tree: `before/top.bin` (when `withBefore`), then sub/ with kFiles
  // files. `armer` is the file whose first read swaps sub/ for a link to an
  // empty folder outside the tree.
  std::string Tree(bool withBefore, const std::string& armer) const {
    const std::string swapped = tmp_.Host("swapped");
    const auto file = [&](const std::string& name, uint64_t size) {
      std::string line =
          "file " + name +
          e2e::Fmt(" size=%llu", static_cast<unsigned long long>(size));
      if (name == armer) line += " arm=" + swapped;
      return line + "\n";
    };
    std::string text = "option threads\n";
    if (withBefore) text += "dir before\n" + file("before/top.bin", 10);
    text += "dir sub link=" + tmp_.Host("outside") + " armed=" + swapped + "\n";
    for (int i = 0; i < kFiles; ++i) text += file("sub/" + FileName(i), kSize);
    return text;
  }

  e2e::RunResult Verify(const std::string& root) const {
    e2e::RunRequest request;
    request.args = {root, "/e"};
    request.cwd = tmp_.path();
    return e2e::RunTool(request);
  }

  e2e::TempDir tmp_;
};

// Swapped at the first read of its first file: every file of the folder is
// read from the folder that was listed.
TEST_F(FolderSwapTest, FilesComeFromTheFolderListedNotFromTheLink) {
  e2e::MakeDirs(tmp_.Host("outside"));
  MountedImage disk;
  MEDIA_STEP(disk.MountFaultTree(Tree(false, "sub/" + FileName(0))));
  const e2e::Target& target = e2e::Target::Get();
  const std::string root = target.Root(disk.mountPoint());
  const uint32_t sector = target.SectorSize(disk.mountPoint());
  Lines lines = e2e::Banner();
  lines.push_back(e2e::Exact(e2e::ModeHeader("Verify", root, "*.*")));
  e2e::Append(&lines, e2e::Echo(16, sector, false));
  lines.push_back(e2e::Exact(e2e::DirLine(root)));
  lines.push_back(e2e::Exact(e2e::DirLine(root + "sub/")));
  e2e::Counts counts;
  counts.directories = 6;  // the root, sub and their dot entries
  counts.dots = 4;
  for (int i = 0; i < kFiles; ++i) {
    lines.push_back(e2e::Exact(e2e::FileStart(kSize, FileName(i)) + "OK  "));
    ++counts.files;
    counts.bytes += e2e::RoundUp(kSize, sector);
  }
  e2e::Append(&lines, e2e::VerifyTail(root, counts, {e2e::kAllOk}));
  EXPECT_TRUE(e2e::Completed(Verify(disk.mountPoint()), lines));
  EXPECT_TRUE(e2e::Exists(tmp_.Host("swapped"))) << "the swap was not made";
}

// Swapped before the walk reaches it: a link to a folder, counted and not
// entered. The swap is made by a read in a folder walked before it, so it
// is made before the walk looks at sub/ again; a file read in the same
// folder could be read by a reader while the folder's own listing looks at
// sub/, and the system fails a look made while the swap happens with EIO.
TEST_F(FolderSwapTest, FolderSwappedBeforeItsTurnIsNotEntered) {
  e2e::MakeDirs(tmp_.Host("outside"));
  e2e::WriteFile(tmp_.Host("outside/") + FileName(0), "outside");
  MountedImage disk;
  MEDIA_STEP(disk.MountFaultTree(Tree(true, "before/top.bin")));
  const e2e::Target& target = e2e::Target::Get();
  const std::string root = target.Root(disk.mountPoint());
  const uint32_t sector = target.SectorSize(disk.mountPoint());
  Lines lines = e2e::Banner();
  lines.push_back(e2e::Exact(e2e::ModeHeader("Verify", root, "*.*")));
  e2e::Append(&lines, e2e::Echo(16, sector, false));
  lines.push_back(e2e::Exact(e2e::DirLine(root)));
  lines.push_back(e2e::Exact(e2e::DirLine(root + "before/")));
  lines.push_back(e2e::Exact(e2e::FileStart(10, "top.bin") + "OK  "));
  e2e::Counts counts;
  counts.directories = 7;  // the root, before/, their dot entries, the link
  counts.dots = 4;
  counts.files = 1;
  counts.bytes = e2e::RoundUp(10, sector);
  e2e::Append(&lines, e2e::VerifyTail(root, counts, {e2e::kAllOk}));
  EXPECT_TRUE(e2e::Completed(Verify(disk.mountPoint()), lines));
  EXPECT_TRUE(e2e::Exists(tmp_.Host("swapped"))) << "the swap was not made";
}

}  // namespace
}  // namespace media
