// Names longer than most file systems allow, served by the FUSE fault tree
// (up to 1,024 bytes a name): every such file and folder is walked and
// checked, and a copy that lacks one does not compare the same.
#include <string>
#include <utility>
#include <vector>

#include "expect.h"
#include "harness.h"
#include "mount_fixture.h"

namespace media {
namespace {

using e2e::Append;
using e2e::Counts;
using e2e::Exact;
using e2e::Lines;

// A FUSE mount has no block device: its sector size is 512.
constexpr uint32_t kSector = 512;
constexpr uint64_t kTransfer = 16 * kSector;

const std::string kLongFile = std::string(300, 'n') + ".bin";
const std::string kLongFolder(300, 'd');

// The fault tree lists entries in the order given here, after "." and "..".
std::string TreeText(bool withLongFile) {
  std::string text = "file short.txt size=10\n";
  if (withLongFile) text += "file " + kLongFile + " size=20\n";
  text += "file " + kLongFolder + "/inner.txt size=5\n";
  return text;
}

e2e::RunResult RunQuorv(std::vector<std::string> args) {
  e2e::RunRequest request;
  request.args = std::move(args);
  request.cwd.assign(1, '/');
  return e2e::RunTool(request);
}

std::string Root(const std::string& dir) {
  return e2e::Target::Get().Root(dir);
}

std::string Verified(uint64_t size, const std::string& name) {
  return e2e::FileStart(size, name) + e2e::Progress(size, kTransfer) + "OK  ";
}

std::string Same(uint64_t size, const std::string& name) {
  std::string line = e2e::FileStart(size, name);
  line += ' ';
  line += e2e::Progress(size, kTransfer);
  line += "same";
  return line;
}

TEST(LongNamesTest, VerifyChecksAFileAndAFolderWith300ByteNames) {
  MountedImage tree;
  MEDIA_STEP(tree.MountFaultTree(TreeText(true)));
  const std::string root = Root(tree.mountPoint());
  Lines expected = e2e::Banner();
  expected.push_back(Exact(e2e::ModeHeader("Verify", root, "*.*")));
  Append(&expected, e2e::Echo(16, kSector, true));
  Append(&expected,
         {Exact(e2e::DirLine(root)), Exact(Verified(10, "short.txt")),
          Exact(Verified(20, kLongFile)),
          Exact(e2e::DirLine(root + kLongFolder + "/")),
          Exact(Verified(5, "inner.txt"))});
  // The root and the long folder, each with its "." and "..".
  const Counts counts{6, 3, 4, 3 * kSector};
  Append(&expected, e2e::VerifyTail(root, counts, {e2e::kAllOk}));
  EXPECT_TRUE(e2e::Completed(RunQuorv({tree.mountPoint()}), expected));
}

TEST(LongNamesTest, CopyWithoutTheLongNamedFileIsNoMatch) {
  MountedImage original;
  MEDIA_STEP(original.MountFaultTree(TreeText(true)));
  MountedImage copy;
  MEDIA_STEP(copy.MountFaultTree(TreeText(false)));
  const std::string root1 = Root(original.mountPoint());
  const std::string root2 = Root(copy.mountPoint());
  Lines expected = e2e::Banner();
  expected.push_back(Exact(e2e::CompareHeader(root1, root2, "*.*")));
  Append(&expected, e2e::Echo(16, kSector, true));
  Append(&expected, {Exact(e2e::DirLine(root1)), Exact(Same(10, "short.txt")),
                     Exact("*** path2 " + root2 + kLongFile + " no match"),
                     Exact(e2e::DirLine(root1 + kLongFolder + "/")),
                     Exact(Same(5, "inner.txt"))});
  const Counts counts{6, 2, 4, 2 * kSector};
  Append(&expected,
         e2e::CompareTail(root1, root2, counts,
                          {" *** 1 files path2 could not be accessed ***"}));
  EXPECT_TRUE(e2e::Completed(
      RunQuorv({original.mountPoint(), copy.mountPoint()}), expected));
}

}  // namespace
}  // namespace media
