// Checksum lists on real media: a file whose reads fail through the FUSE
// fault file system, cached and past the cache, and a list that does not
// fit on its file system.
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "expect.h"
#include "harness.h"
#include "mount_fixture.h"

namespace media {
namespace {

using e2e::Exact;
using e2e::Fmt;
using e2e::Lines;
using e2e::Pattern;

e2e::RunResult RunIn(const std::string& cwd,
                     const std::vector<std::string>& words, bool tool) {
  e2e::RunRequest request;
  request.args = tool ? words : std::vector<std::string>();
  request.cwd = cwd;
  return tool ? e2e::RunTool(request) : e2e::RunProgram(words, request);
}

std::string Sha256Of(const std::string& path) {
  const e2e::RunResult result = RunIn("/", {"sha256sum", path}, false);
  EXPECT_EQ(result.status, 0) << path;
  return result.out.substr(0, 64);
}

bool Holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// good.bin reads whole; bad.bin fails with EIO in its second 8 KiB chunk.
constexpr const char* kTree =
    "file good.bin size=10000\n"
    "file bad.bin size=30000 fail=9000-9001\n";

class FaultListTest : public testing::TestWithParam<bool> {
 protected:
  std::vector<std::string> Options(std::vector<std::string> options) const {
    if (GetParam()) options.push_back("/-c");
    return options;
  }
};

// Writing: the failed file is named in a comment, the good one listed, and
// sha256sum accepts the list on the tree.
TEST_P(FaultListTest, AReadFailureIsACommentOfTheList) {
  MountedImage tree;
  MEDIA_STEP(tree.MountFaultTree(kTree));
  e2e::TempDir out;
  const std::string list = out.Host("tree.sha256");
  const e2e::RunResult run = RunIn(
      "/", Options({tree.mountPoint(), "/hash." + list, "/e", "/v3"}), true);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(Holds(run.out, "Read Error " + tree.mountPoint() + "/bad.bin\n"))
      << run.out;
  EXPECT_TRUE(Holds(run.out,
                    "    starting at offset 8192 - rest of file "
                    "skipped\n"))
      << run.out;
  // The true bytes of good.bin: the fault file system's fixed pattern.
  e2e::WritePattern(out.Host("good.bin"), 10000);
  const std::string text = e2e::ReadFile(list);
  EXPECT_TRUE(Holds(text, Sha256Of(out.Host("good.bin")) + "  good.bin\n"))
      << text;
  EXPECT_TRUE(Holds(text, "# read failure: bad.bin\n")) << text;
  EXPECT_FALSE(Holds(text, "  bad.bin")) << text;
  const e2e::RunResult check =
      RunIn(tree.mountPoint(), {"sha256sum", "-c", list}, false);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.out, "good.bin: OK\n");
}

// Auditing against a true copy's list: the failure is reported where it
// is, counted, and its bit set.
TEST_P(FaultListTest, AuditReportsTheReadFailure) {
  MountedImage tree;
  MEDIA_STEP(tree.MountFaultTree(kTree));
  e2e::TempDir copy;
  e2e::WritePattern(copy.Host("good.bin"), 10000);
  e2e::WritePattern(copy.Host("bad.bin"), 30000);
  const e2e::RunResult listed =
      RunIn(copy.path(), {"sha256sum", "good.bin", "bad.bin"}, false);
  ASSERT_EQ(listed.status, 0);
  e2e::WriteFile(copy.Host("copy.sha256"), listed.out);
  const e2e::RunResult run =
      RunIn("/",
            Options({tree.mountPoint(), "/audit." + copy.Host("copy.sha256"),
                     "/e", "/rc", "/v3"}),
            true);
  EXPECT_EQ(run.status, 4) << run.out;
  EXPECT_TRUE(Holds(run.out, "Read Error " + tree.mountPoint() + "/bad.bin\n"))
      << run.out;
  EXPECT_TRUE(Holds(run.out, " 1 files are the same as the list\n")) << run.out;
  EXPECT_TRUE(Holds(run.out, " *** 1 files failed to read ***\n")) << run.out;
  EXPECT_FALSE(Holds(run.out, "missing")) << run.out;
  EXPECT_TRUE(Holds(run.out, "Exit status 4 (4 failed to read or open)\n"))
      << run.out;
}

// A long file that fails in a middle stretch, where its stretches are read
// by several readers (past the cache): the file is a comment, and the file
// after it still has its own digest.
TEST_P(FaultListTest, ALongFileFailingInItsMiddleSpoilsNoOtherDigest) {
  MountedImage tree;
  MEDIA_STEP(
      tree.MountFaultTree("option threads\n"
                          "file long.bin size=3145733 fail=1600000-1600001\n"
                          "file after.bin size=1048583\n"));
  e2e::TempDir out;
  const std::string list = out.Host("tree.xxh128");
  const e2e::RunResult run = RunIn(
      "/", Options({tree.mountPoint(), "/hash." + list, "/e", "/v3"}), true);
  if (Holds(run.out, "no XXH3-128")) GTEST_SKIP() << "this build has no XXH3";
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(Holds(run.out, "Read Error " + tree.mountPoint() + "/long.bin\n"))
      << run.out;
  e2e::WritePattern(out.Host("after.bin"), 1048583);
  const e2e::RunResult peer =
      RunIn("/", {"xxh128sum", out.Host("after.bin")}, false);
  if (peer.status != 0) GTEST_SKIP() << "xxh128sum is not installed";
  const std::string text = e2e::ReadFile(list);
  EXPECT_TRUE(Holds(text, "# read failure: long.bin\n")) << text;
  EXPECT_TRUE(Holds(text, peer.out.substr(0, 32) + "  after.bin\n")) << text;
  EXPECT_FALSE(Holds(text, "  long.bin")) << text;
}

INSTANTIATE_TEST_SUITE_P(CacheOrNot, FaultListTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "PastTheCache"
                                                         : "Cached");
                         });

// A small tmpfs mount, unmounted whichever way the test ends.
class SmallMount {
 public:
  Status Mount(const std::string& options) {
    Status status = NeedRoot();
    if (!status.ok()) return status;
    if (mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return Status::Missing("cannot mount a tmpfs here");
    }
    mounted_ = true;
    return Status::Done();
  }
  ~SmallMount() {
    if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  const std::string& path() const { return dir_.path(); }

 private:
  e2e::TempDir dir_;
  bool mounted_ = false;
};

// A list that does not fit is a fatal error with the system's words, and
// leaves neither the list nor its temporary file behind.
TEST(ChecksumListMediaTest, AFullFileSystemIsFatalAndLeavesNoList) {
  SmallMount small;
  MEDIA_STEP(small.Mount("size=16k,mode=0755"));
  e2e::TempDir tree;
  // About 600 lines of 100 bytes: more than the mount holds.
  for (int i = 0; i < 600; ++i) {
    e2e::WriteFile(tree.Host(Fmt("a file with a long name %04d.txt", i)), "x");
  }
  const std::string list = small.path() + "/tree.sha256";
  const e2e::RunResult run =
      RunIn("/", {tree.path(), "/hash." + list, "/v3"}, true);
  EXPECT_EQ(run.status, 100) << run.out;
  EXPECT_TRUE(Holds(run.out, "Error : ** Could not write checksum list " +
                                 list + ": No space left on device\n"))
      << run.out;
  EXPECT_TRUE(std::filesystem::is_empty(small.path()));
}

// A folder the list cannot be created in: fatal before anything is read.
TEST(ChecksumListMediaTest, AReadOnlyFolderIsFatalAtTheStart) {
  SmallMount small;
  MEDIA_STEP(small.Mount("size=16k,mode=0755"));
  ASSERT_EQ(mount("tmpfs", small.path().c_str(), nullptr,
                  MS_REMOUNT | MS_RDONLY, "size=16k"),
            0);
  e2e::TempDir tree;
  e2e::WriteFile(tree.Host("a"), "a");
  const std::string list = small.path() + "/tree.sha256";
  const e2e::RunResult run =
      RunIn("/", {tree.path(), "/hash." + list, "/v3"}, true);
  EXPECT_EQ(run.status, 100) << run.out;
  EXPECT_TRUE(Holds(run.out, "Error : ** Could not create checksum list " +
                                 list + ": Read-only file system\n"))
      << run.out;
  EXPECT_FALSE(Holds(run.out, "Verified")) << run.out;
}

}  // namespace
}  // namespace media
