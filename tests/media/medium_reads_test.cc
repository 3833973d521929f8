// Reads that must reach the medium, through the kernel's real paths: a FUSE
// file system whose reads fail, end early or answer a few bytes at a time,
// and loop devices with 4096-byte sectors whose image is damaged behind the
// file system's back. Uncached runs (/-c) must see what the medium holds;
// cached runs may see what the cache holds.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "expect.h"
#include "harness.h"
#include "mount_fixture.h"

namespace media {
namespace {

using e2e::Append;
using e2e::Counts;
using e2e::Exact;
using e2e::Fmt;
using e2e::Lines;

constexpr int64_t kFaultTreeTime = 1700000000;  // the fault tree's times
constexpr const char* kCrc = "ERROR_CRC                ";
constexpr const char* kHandleEof = "ERROR ERROR_HANDLE_EOF   ";

e2e::RunResult RunQuorv(const std::vector<std::string>& args) {
  e2e::RunRequest request;
  request.args = args;
  request.cwd = "/";
  return e2e::RunTool(request);
}

std::string Root(const std::string& dir) {
  return e2e::Target::Get().Root(dir);
}

Lines VerifyHead(const std::string& root, uint32_t sector, bool stop) {
  Lines lines = e2e::Banner();
  lines.push_back(Exact(e2e::ModeHeader("Verify", root, "*.*")));
  Append(&lines, e2e::Echo(16, sector, stop));
  return lines;
}

Lines CompareHead(const std::string& root1, const std::string& root2,
                  uint32_t sector, bool stop) {
  Lines lines = e2e::Banner();
  lines.push_back(Exact(e2e::CompareHeader(root1, root2, "*.*")));
  Append(&lines, e2e::Echo(16, sector, stop));
  return lines;
}

// The three report lines of a failed read, after the file line's start
// and the percentages through the chunk that holds `at`.
Lines ReadReport(const std::string& lineStart, uint64_t size, uint64_t transfer,
                 const std::string& name, unsigned code, const char* errorName,
                 uint64_t at, uint64_t reported) {
  const uint64_t chunk = at / transfer * transfer;
  return {Exact(lineStart + e2e::Progress(size, transfer, chunk)),
          Exact("Read Error " + name),
          // Every read failure these media make is the kernel's EIO.
          Exact(Fmt("***  Error %u Read %s", code, errorName) +
                e2e::SystemSays(code == 23 ? EIO : 0)),
          Exact(Fmt("    starting at offset %llu - rest of file skipped",
                    static_cast<unsigned long long>(reported)))};
}

std::string CompareStart(uint64_t size, const std::string& name) {
  return e2e::FileStart(size, name) + " ";
}

// The lines a pass prints for one file; may stop the run.
using FileLines =
    std::function<Lines(const std::string& shownDir, const std::string& name,
                        uint64_t size, bool* stop)>;

// The walk of the tree at `hostDir` in the tool's order, each file's lines
// from `fileLines`, with the counts the summary reports. `unreadable`:
// directories that cannot be listed, with their error line.
Lines Walked(const std::string& hostDir, uint32_t sector,
             const FileLines& fileLines, Counts* counts,
             const std::map<std::string, std::string>& unreadable = {}) {
  e2e::WalkModel model;
  model.unreadable = unreadable;
  model.pass = [&](const std::string& dir, const std::string& shownDir,
                   Lines* out, bool* stop) {
    for (const std::string& name : e2e::FilesInOrder(dir)) {
      if (*stop) {
        counts->stoppedEarly = true;
        break;
      }
      struct stat info;
      const uint64_t size = stat((dir + "/" + name).c_str(), &info) == 0
                                ? static_cast<uint64_t>(info.st_size)
                                : 0;
      ++counts->files;
      counts->bytes += e2e::RoundUp(size, sector);
      Append(out, fileLines(shownDir, name, size, stop));
    }
  };
  Lines lines;
  e2e::WalkCounts walk;
  bool stop = false;
  e2e::ModelWalk(model, hostDir, Root(hostDir), &lines, &walk, &stop);
  counts->directories = walk.directories;
  counts->dots = walk.dots;
  counts->stoppedEarly = counts->stoppedEarly || walk.entriesLeft;
  return lines;
}

// ---- The FUSE fault tree ------------------------------------------------

// What each file of the tree does when read.
enum class Fault { kNone, kEio, kEndsEarly };

struct FaultFile {
  const char* name;
  uint64_t size;
  const char* settings;  // the tree line's fault settings
  Fault fault;
  uint64_t at;  // kEio: the failing byte; kEndsEarly: where the data ends
};

// In the order the file system lists them, with the directory "locked"
// just before z.bin.
const FaultFile kFaultFiles[] = {
    {"a.bin", 30000, "", Fault::kNone, 0},
    {"eio.bin", 2097152, "fail=1048576-1052672", Fault::kEio, 1048576},
    {"short.bin", 200000, "end=100000", Fault::kEndsEarly, 100000},
    // At most 1,000 bytes a read, past the page cache in every mode.
    {"most.bin", 50000, "most=1000 direct", Fault::kNone, 0},
    {"z.bin", 10, "", Fault::kNone, 0},
};
std::string LockedLine() {
  return "*** Error 5 Open ERROR_ACCESS_DENIED      " + e2e::SystemSays(EACCES);
}

std::string FaultTreeText(bool directIo) {
  std::string text = directIo ? "option direct_io\n" : "";
  for (const FaultFile& file : kFaultFiles) {
    if (std::string(file.name) == "z.bin") text += "dir locked opendir=13\n";
    text += Fmt("file %s size=%llu %s\n", file.name,
                static_cast<unsigned long long>(file.size), file.settings);
  }
  return text;
}

const FaultFile& FaultFileNamed(const std::string& name) {
  for (const FaultFile& file : kFaultFiles) {
    if (name == file.name) return file;
  }
  ADD_FAILURE() << "not in the fault tree: " << name;
  return kFaultFiles[0];
}

struct FaultRunCase {
  const char* label;
  bool directIo;   // the whole tree served with direct I/O
  bool noCache;    // /-c
  bool keepGoing;  // /e
};

std::string FaultCaseName(const testing::TestParamInfo<FaultRunCase>& info) {
  return info.param.label;
}
void PrintTo(const FaultRunCase& c, std::ostream* os) { *os << c.label; }

const FaultRunCase kFaultRunCases[] = {
    {"Cached", false, false, false},
    {"CachedKeepGoing", false, false, true},
    {"Uncached", false, true, false},
    {"UncachedKeepGoing", false, true, true},
    {"DirectIoCached", true, false, false},
    {"DirectIoCachedKeepGoing", true, false, true},
    {"DirectIoUncached", true, true, false},
    {"DirectIoUncachedKeepGoing", true, true, true},
};

// A FUSE mount has no block device: its sector size is 512.
constexpr uint32_t kFuseSector = 512;
constexpr uint64_t kFuseTransfer = 16 * kFuseSector;

class FaultTreeTest : public testing::TestWithParam<FaultRunCase> {
 protected:
  std::vector<std::string> Args(std::vector<std::string> paths) const {
    const FaultRunCase& c = GetParam();
    if (c.noCache) paths.push_back("/-c");
    if (c.keepGoing) paths.push_back("/e");
    return paths;
  }
};

// Every fault is reported where it is, the same with and without the
// cache; a file answered in short pieces is read whole.
TEST_P(FaultTreeTest, VerifyReportsEachFaultWhereItIs) {
  const FaultRunCase& c = GetParam();
  MountedImage tree;
  MEDIA_STEP(tree.MountFaultTree(FaultTreeText(c.directIo)));
  const std::string root = Root(tree.mountPoint());
  uint32_t failed = 0;
  Counts counts;
  Lines expected = VerifyHead(root, kFuseSector, !c.keepGoing);
  Append(&expected,
         Walked(tree.mountPoint(), kFuseSector,
                [&](const std::string& shownDir, const std::string& name,
                    uint64_t size, bool* stop) -> Lines {
                  const FaultFile& file = FaultFileNamed(name);
                  const std::string start = e2e::FileStart(size, name);
                  if (file.fault == Fault::kNone) {
                    return {Exact(start + e2e::Progress(size, kFuseTransfer) +
                                  "OK  ")};
                  }
                  ++failed;
                  *stop = !c.keepGoing;
                  return file.fault == Fault::kEio
                             ? ReadReport(start, size, kFuseTransfer,
                                          shownDir + name, 23, kCrc, file.at,
                                          file.at)
                             : ReadReport(start, size, kFuseTransfer,
                                          shownDir + name, 38, kHandleEof,
                                          file.at, file.at);
                },
                &counts, {{tree.Path("locked"), LockedLine()}}));
  std::vector<std::string> outcome = {
      Fmt(" *** %u files failed to verify ***", failed)};
  if (c.keepGoing) outcome.push_back(" *** 1 files could not be accessed ***");
  Append(&expected, e2e::VerifyTail(root, counts, outcome));
  EXPECT_EQ(failed, c.keepGoing ? 2u : 1u);
  EXPECT_TRUE(e2e::Completed(RunQuorv(Args({tree.mountPoint()})), expected));
}

// Against a true copy: a failed read names the fault tree's file, data that
// ends early differs right where it ended, short answers compare the same.
TEST_P(FaultTreeTest, CompareWithATrueCopyFindsEachFault) {
  const FaultRunCase& c = GetParam();
  MountedImage tree;
  MEDIA_STEP(tree.MountFaultTree(FaultTreeText(c.directIo)));
  e2e::TempDir copy;
  for (const FaultFile& file : kFaultFiles) {
    e2e::WritePattern(copy.Host(file.name), file.size);
    e2e::SetModificationTime(copy.Host(file.name), kFaultTreeTime, 0);
  }
  const std::string root1 = Root(tree.mountPoint());
  const std::string root2 = Root(copy.path());
  uint32_t failed = 0;
  Counts counts;
  Lines expected = CompareHead(root1, root2, kFuseSector, !c.keepGoing);
  Append(&expected,
         Walked(tree.mountPoint(), kFuseSector,
                [&](const std::string& shownDir, const std::string& name,
                    uint64_t size, bool* stop) -> Lines {
                  const FaultFile& file = FaultFileNamed(name);
                  const std::string start = CompareStart(size, name);
                  if (file.fault == Fault::kNone) {
                    return {Exact(start + e2e::Progress(size, kFuseTransfer) +
                                  "same")};
                  }
                  ++failed;
                  *stop = !c.keepGoing;
                  if (file.fault == Fault::kEio) {
                    Lines lines =
                        ReadReport(start, size, kFuseTransfer, shownDir + name,
                                   23, kCrc, file.at, file.at);
                    lines.push_back(Exact(""));  // the verdict's line end
                    return lines;
                  }
                  return {Exact(
                      start +
                      e2e::Progress(size, kFuseTransfer,
                                    file.at / kFuseTransfer * kFuseTransfer) +
                      Fmt("** starting at %llu files differ",
                          static_cast<unsigned long long>(file.at)))};
                },
                &counts, {{tree.Path("locked"), LockedLine()}}));
  std::vector<std::string> outcome = {
      Fmt(" *** %u files failed to compare ***", failed)};
  if (c.keepGoing) {
    outcome.push_back(" *** 1 files path1 could not be accessed ***");
  }
  Append(&expected, e2e::CompareTail(root1, root2, counts, outcome));
  EXPECT_EQ(failed, c.keepGoing ? 2u : 1u);
  EXPECT_TRUE(e2e::Completed(RunQuorv(Args({tree.mountPoint(), copy.path()})),
                             expected));
}

INSTANTIATE_TEST_SUITE_P(Modes, FaultTreeTest,
                         testing::ValuesIn(kFaultRunCases), FaultCaseName);

// ---- Loop devices and damage behind the file system's back --------------

// The output of a helper program, or a failed Status.
Status CommandOutput(const std::vector<std::string>& words, std::string* out) {
  std::vector<std::string> resolved = words;
  resolved[0] = FindProgram(words[0]);
  if (resolved[0].empty()) {
    return Status::Missing(words[0] + " is not installed");
  }
  const e2e::RunResult result = e2e::RunProgram(resolved, e2e::RunRequest{});
  if (!result.exited || result.status != 0) {
    return Status::Failed(words[0] + " failed: " + result.out + result.err);
  }
  *out = result.out;
  return Status::Done();
}

// Where byte 0 of `file` lies on its device, from its first extent as
// filefrag lists it (in file system blocks of `blockSize`). On btrfs that
// is the file system's own address, which btrfs-map-logical turns into
// the device's.
Status DeviceOffset(const std::string& file, uint64_t blockSize, bool btrfs,
                    const std::string& device, uint64_t* offset) {
  std::string listing;
  Status status = CommandOutput({"filefrag", "-v", file}, &listing);
  if (!status.ok()) return status;
  std::istringstream lines(listing);
  uint64_t block = 0;
  bool found = false;
  for (std::string line; std::getline(lines, line);) {
    // "   0:        0..     255:      34816..     35071:    256: ..."
    unsigned long long logical = 0;
    unsigned long long physical = 0;
    if (std::sscanf(line.c_str(), " 0: %llu.. %*u: %llu..", &logical,
                    &physical) == 2 &&
        logical == 0) {
      block = physical;
      found = true;
      break;
    }
  }
  if (!found) return Status::Failed("no first extent in:\n" + listing);
  *offset = block * blockSize;
  if (!btrfs) return Status::Done();
  std::string map;
  status = CommandOutput({"btrfs-map-logical", "-l", std::to_string(*offset),
                          "-b", "4096", device},
                         &map);
  if (!status.ok()) return status;
  // "mirror 1 logical 13631488 physical 22020096 device /dev/loop0"
  const size_t at = map.find("physical ");
  if (at == std::string::npos) return Status::Failed("no mapping:\n" + map);
  *offset = std::stoull(map.substr(at + 9));
  return Status::Done();
}

// Writes `count` bytes of 'X' (a byte the test pattern never holds) into
// the image file at `offset`, and makes the write durable.
Status DamageImage(const std::string& image, uint64_t offset, size_t count) {
  const int fd = open(image.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return Status::Failed("open " + image + ": " + strerror(errno));
  const std::string bytes(count, 'X');
  const bool written =
      pwrite(fd, bytes.data(), count, static_cast<off_t>(offset)) ==
          static_cast<ssize_t>(count) &&
      fsync(fd) == 0;
  const int error = errno;
  close(fd);
  if (!written)
    return Status::Failed("damage " + image + ": " + strerror(error));
  return Status::Done();
}

// Pages of `path` held in the page cache.
size_t ResidentPages(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat info;
  size_t resident = 0;
  if (fstat(fd, &info) == 0 && info.st_size > 0) {
    const size_t length = static_cast<size_t>(info.st_size);
    void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      const long page = sysconf(_SC_PAGESIZE);
      std::vector<unsigned char> pages((length + page - 1) / page);
      if (mincore(map, length, pages.data()) == 0) {
        for (unsigned char flags : pages) resident += flags & 1;
      }
      munmap(map, length);
    }
  }
  close(fd);
  return resident;
}

// Drops a written file's pages from the cache; true when none is left.
bool Evict(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
  return ResidentPages(path) == 0;
}

// Sectors of 512 bytes the loop device has read so far.
uint64_t DeviceSectorsRead(const std::string& device) {
  std::ifstream stat("/sys/block/" + device.substr(device.rfind('/') + 1) +
                     "/stat");
  uint64_t reads = 0;
  uint64_t merged = 0;
  uint64_t sectors = 0;
  stat >> reads >> merged >> sectors;
  return sectors;
}

constexpr uint64_t kDamagedSize = 300000;  // not a whole number of blocks
constexpr uint64_t kDamageAt = 5000;
constexpr uint32_t kBigSector = 4096;
constexpr uint64_t kBigTransfer = 16 * kBigSector;

Status MakeLoopFileSystem(MountedImage* disk, uint32_t sector,
                          const std::vector<std::string>& mkfs,
                          const std::string& type,
                          const std::string& options = "") {
  Status status = disk->CreateImage(300);
  if (status.ok()) status = disk->AttachLoop(sector);
  if (status.ok()) status = disk->MakeFileSystem(mkfs);
  if (status.ok()) status = disk->MountKernel(type, options);
  return status;
}

// ext4 on 4096-byte sectors: a copy damaged on the medium after it was
// written still compares the same from the cache, and differs under /-c.
TEST(DamagedMediumTest, UncachedCompareOnExt4SeesTheMedium) {
  MountedImage disk;
  MEDIA_STEP(MakeLoopFileSystem(
      &disk, kBigSector, {"mkfs.ext4", "-q", "-F", "-b", "4096"}, "ext4"));
  for (const char* tree : {"t1", "t2"}) {
    const std::string path = disk.Path(std::string(tree) + "/f.bin");
    e2e::WritePattern(path, kDamagedSize);
    e2e::SetModificationTime(path, kFaultTreeTime, 0);
  }
  sync();
  const std::string damaged = disk.Path("t2/f.bin");
  uint64_t offset = 0;
  MEDIA_STEP(DeviceOffset(damaged, 4096, false, disk.device(), &offset));
  MEDIA_STEP(DamageImage(disk.image(), offset + kDamageAt, 16));

  const std::string root1 = Root(disk.Path("t1"));
  const std::string root2 = Root(disk.Path("t2"));
  const auto expected = [&](bool differs) {
    Lines lines = CompareHead(root1, root2, kBigSector, true);
    Counts counts;
    Append(
        &lines,
        Walked(
            disk.Path("t1"), kBigSector,
            [&](const std::string&, const std::string& name, uint64_t size,
                bool* stop) -> Lines {
              *stop = differs;
              const std::string start = CompareStart(size, name);
              if (!differs) {
                return {
                    Exact(start + e2e::Progress(size, kBigTransfer) + "same")};
              }
              return {Exact(start + e2e::Progress(size, kBigTransfer, 0) +
                            Fmt("** starting at %llu files differ",
                                static_cast<unsigned long long>(kDamageAt)))};
            },
            &counts));
    Append(&lines,
           e2e::CompareTail(root1, root2, counts,
                            {differs ? " *** 1 files failed to compare ***"
                                     : e2e::kAllSame}));
    return lines;
  };
  // The cache still holds the bytes as they were written.
  EXPECT_TRUE(e2e::Completed(RunQuorv({root1, root2}), expected(false)));
  EXPECT_TRUE(e2e::Completed(RunQuorv({root1, root2, "/-c"}), expected(true)));
  // Once the cache lets go, even a cached run reads the medium.
  ASSERT_TRUE(Evict(damaged));
  EXPECT_TRUE(e2e::Completed(RunQuorv({root1, root2}), expected(true)));
}

struct BtrfsCase {
  const char* label;
  const char* options;  // mount options
  uint64_t damageAt;    // from the start of the file's first extent
};

void PrintTo(const BtrfsCase& c, std::ostream* os) { *os << c.label; }

class DamagedBtrfsTest : public testing::TestWithParam<BtrfsCase> {};

// btrfs on 4096-byte sectors checks its data: a damaged block fails to
// read under /-c, while the cache still serves what was written. The
// sector size comes from the device behind the mount.
TEST_P(DamagedBtrfsTest, UncachedVerifySeesTheMedium) {
  MountedImage disk;
  MEDIA_STEP(MakeLoopFileSystem(&disk, kBigSector, {"mkfs.btrfs", "-q", "-f"},
                                "btrfs", GetParam().options));
  const std::string damaged = disk.Path("tree/f.bin");
  e2e::WritePattern(damaged, kDamagedSize);
  sync();
  uint64_t offset = 0;
  MEDIA_STEP(DeviceOffset(damaged, 4096, true, disk.device(), &offset));
  MEDIA_STEP(DamageImage(disk.image(), offset + GetParam().damageAt, 16));

  const std::string root = Root(disk.Path("tree"));
  const auto expected = [&](bool fails) {
    Lines lines = VerifyHead(root, kBigSector, true);
    Counts counts;
    Append(&lines,
           Walked(
               disk.Path("tree"), kBigSector,
               [&](const std::string& shownDir, const std::string& name,
                   uint64_t size, bool* stop) -> Lines {
                 *stop = fails;
                 const std::string start = e2e::FileStart(size, name);
                 if (!fails) {
                   return {Exact(start + e2e::Progress(size, kBigTransfer) +
                                 "OK  ")};
                 }
                 return ReadReport(start, size, kBigTransfer, shownDir + name,
                                   23, kCrc, kDamageAt, 0);
               },
               &counts));
    Append(&lines, e2e::VerifyTail(root, counts,
                                   {fails ? " *** 1 files failed to verify ***"
                                          : e2e::kAllOk}));
    return lines;
  };
  EXPECT_TRUE(e2e::Completed(RunQuorv({root}), expected(false)));
  EXPECT_TRUE(e2e::Completed(RunQuorv({root, "/-c"}), expected(true)));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DamagedBtrfsTest,
    testing::Values(
        BtrfsCase{"Plain", "", kDamageAt},
        // btrfs answers a direct read of compressed data through its
        // cache. 128 KiB of the pattern fit in the extent's first block.
        BtrfsCase{"Compressed", "compress-force=zstd", 100}),
    [](const testing::TestParamInfo<BtrfsCase>& info) {
      return std::string(info.param.label);
    });

// The same with transfers too long to be read ahead (16 MiB and 40 MB):
// the pass's own transfer buffer takes the uncached read, and btrfs must
// still be asked for the medium, not answer from its cache into pages the
// process never touched.
TEST(DamagedMediumTest, UncachedVerifyOnBtrfsSeesTheMediumWithLongTransfers) {
  MountedImage disk;
  MEDIA_STEP(MakeLoopFileSystem(&disk, kBigSector, {"mkfs.btrfs", "-q", "-f"},
                                "btrfs"));
  const std::string damaged = disk.Path("tree/f.bin");
  e2e::WritePattern(damaged, kDamagedSize);
  sync();
  uint64_t offset = 0;
  MEDIA_STEP(DeviceOffset(damaged, 4096, true, disk.device(), &offset));
  MEDIA_STEP(DamageImage(disk.image(), offset + kDamageAt, 16));
  const std::string root = Root(disk.Path("tree"));
  for (const int buffers : {4096, 10000}) {
    const uint64_t transfer = uint64_t{kBigSector} * buffers;
    Lines expected = e2e::Banner();
    expected.push_back(Exact(e2e::ModeHeader("Verify", root, "*.*")));
    Append(&expected, e2e::Echo(buffers, kBigSector, true));
    Counts counts;
    Append(&expected,
           Walked(
               disk.Path("tree"), kBigSector,
               [&](const std::string& shownDir, const std::string& name,
                   uint64_t size, bool* stop) -> Lines {
                 *stop = true;
                 return ReadReport(e2e::FileStart(size, name), size, transfer,
                                   shownDir + name, 23, kCrc, kDamageAt, 0);
               },
               &counts));
    Append(&expected, e2e::VerifyTail(root, counts,
                                      {" *** 1 files failed to verify ***"}));
    EXPECT_TRUE(e2e::Completed(
        RunQuorv({root, "/-c", "/buf", std::to_string(buffers)}), expected))
        << buffers;
  }
}

struct DeviceCase {
  const char* label;
  std::vector<std::string> mkfs;
  const char* type;
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.label; }

// The file system, and whether it refuses to open the file with O_DIRECT
// (through the fault library), so that /-c reads it through the cache.
class UncachedReadsTest
    : public testing::TestWithParam<std::tuple<DeviceCase, bool>> {};

// Data just written, not yet on the medium, is written out before an
// uncached read, and the reads then reach the device: it reads at least
// the file's bytes, where a cached verify reads next to nothing.
TEST_P(UncachedReadsTest, ReachTheDeviceEvenForDataJustWritten) {
  const DeviceCase& c = std::get<0>(GetParam());
  const bool refused = std::get<1>(GetParam());
  if (refused && !e2e::Target::Get().CanInjectFaults()) {
    GTEST_SKIP() << "the fault library does not reach the tool";
  }
  MountedImage disk;
  MEDIA_STEP(MakeLoopFileSystem(&disk, kBigSector, c.mkfs, c.type));
  constexpr uint64_t kSize = 4 * 1024 * 1024 + 100;
  const std::string file = disk.Path("tree/fresh.bin");
  e2e::WritePattern(file, kSize);  // no sync: still in the cache
  const std::string root = Root(disk.Path("tree"));
  Lines expected = VerifyHead(root, kBigSector, true);
  Counts counts;
  Append(&expected,
         Walked(
             disk.Path("tree"), kBigSector,
             [&](const std::string&, const std::string& name, uint64_t size,
                 bool*) -> Lines {
               return {Exact(e2e::FileStart(size, name) +
                             e2e::Progress(size, kBigTransfer) + "OK  ")};
             },
             &counts));
  Append(&expected, e2e::VerifyTail(root, counts, {e2e::kAllOk}));

  const uint64_t before = DeviceSectorsRead(disk.device());
  EXPECT_TRUE(e2e::Completed(RunQuorv({root}), expected));
  const uint64_t cached = DeviceSectorsRead(disk.device()) - before;
  EXPECT_LT(cached * 512, kSize / 4) << "a cached verify read the device";
  e2e::RunRequest uncachedRun;
  uncachedRun.args = {root, "/-c"};
  uncachedRun.cwd = "/";
  if (refused) uncachedRun.env = e2e::FaultEnv("/fresh.bin", "odirect", 0, 22);
  EXPECT_TRUE(e2e::Completed(e2e::RunTool(uncachedRun), expected));
  const uint64_t uncached = DeviceSectorsRead(disk.device()) - before - cached;
  EXPECT_GE(uncached * 512, kSize) << "an uncached verify missed the device";
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, UncachedReadsTest,
    testing::Combine(
        testing::Values(
            DeviceCase{"Ext4", {"mkfs.ext4", "-q", "-F", "-b", "4096"}, "ext4"},
            DeviceCase{"Btrfs", {"mkfs.btrfs", "-q", "-f"}, "btrfs"},
            DeviceCase{"Xfs", {"mkfs.xfs", "-q", "-f"}, "xfs"}),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<DeviceCase, bool>>& info) {
      return std::string(std::get<0>(info.param).label) +
             (std::get<1>(info.param) ? "DirectRefusedAtOpen" : "");
    });

// A volume with 4096-byte sectors mounted inside a tree on 512-byte ones:
// each file is read at its own device's alignment, while the sector size
// shown and the byte total are the tree root's.
TEST(MixedSectorsTest, UncachedVerifyReadsEveryDeviceOfTheTree) {
  MountedImage outer;
  MEDIA_STEP(
      MakeLoopFileSystem(&outer, 512, {"mkfs.ext4", "-q", "-F"}, "ext4"));
  const std::string tree = outer.Path("tree");
  e2e::MakeDirs(tree + "/inner");
  MountedImage inner;
  MEDIA_STEP(inner.UseMountPoint(tree + "/inner"));
  MEDIA_STEP(MakeLoopFileSystem(
      &inner, kBigSector, {"mkfs.ext4", "-q", "-F", "-b", "4096"}, "ext4"));
  const std::map<std::string, uint64_t> sizes = {
      {"a.bin", 10000}, {"b.bin", 10000}, {"c.bin", 5}, {"d.bin", 70000}};
  e2e::WritePattern(tree + "/a.bin", sizes.at("a.bin"));
  for (const char* name : {"b.bin", "c.bin", "d.bin"}) {
    e2e::WritePattern(tree + "/inner/" + name, sizes.at(name));
  }
  sync();

  const std::string root = Root(tree);
  constexpr uint64_t kTransfer = 16 * 512;
  Counts counts;
  Lines expected = VerifyHead(root, 512, true);
  Append(&expected,
         Walked(
             tree, 512,
             [&](const std::string&, const std::string& name, uint64_t size,
                 bool*) -> Lines {
               EXPECT_EQ(size, sizes.at(name));
               return {Exact(e2e::FileStart(size, name) +
                             e2e::Progress(size, kTransfer) + "OK  ")};
             },
             &counts));
  Append(&expected, e2e::VerifyTail(root, counts, {e2e::kAllOk}));
  EXPECT_EQ(counts.files, 4u);
  EXPECT_TRUE(e2e::Completed(RunQuorv({root, "/-c"}), expected));
}

// ---- Uncached reads the file system answers through its cache -------

// How a file system keeps an uncached read from being one. Each file keeps
// its pages in the kernel's cache across opens, while the bytes it serves
// change behind them.
struct CacheFallbackCase {
  const char* label;
  const char* settings;  // the tree line's settings for the fallback
};

void PrintTo(const CacheFallbackCase& c, std::ostream* os) { *os << c.label; }

class CacheFallbackTest : public testing::TestWithParam<CacheFallbackCase> {};

// A cached verify fills the cache; then the served bytes change and a range
// starts to fail. Under /-c, a compare with the old bytes and a verify must
// see what is served now, however the file came to be read through the
// cache.
TEST_P(CacheFallbackTest, UncachedRunsSeeTheBytesServedNow) {
  constexpr uint64_t kSize = 200000;
  constexpr uint64_t kChangedAt = 10000;
  constexpr uint64_t kFailingAt = 65536;
  constexpr uint64_t kTransfer = kFuseTransfer;
  e2e::TempDir host;
  const std::string served = host.Host("served.bin");
  const std::string armed = host.Host("armed");
  e2e::WritePattern(served, kSize);
  e2e::SetModificationTime(served, kFaultTreeTime, 0);
  e2e::TempDir copy;
  e2e::WritePattern(copy.Host("f.bin"), kSize);
  e2e::SetModificationTime(copy.Host("f.bin"), kFaultTreeTime, 0);
  MountedImage tree;
  MEDIA_STEP(tree.MountFaultTree(Fmt(
      "file f.bin source=%s keep armed=%s fail=%llu-%llu %s\n", served.c_str(),
      armed.c_str(), static_cast<unsigned long long>(kFailingAt),
      static_cast<unsigned long long>(kFailingAt + 4096),
      GetParam().settings)));
  const std::string root = Root(tree.mountPoint());
  const std::string root2 = Root(copy.path());

  // Verify (true) or compare lines; `line` gives the file's line(s).
  const auto expected =
      [&](bool verify, const std::string& outcome,
          const std::function<Lines(const std::string&, const std::string&,
                                    uint64_t)>& line) {
        Lines lines = verify ? VerifyHead(root, kFuseSector, true)
                             : CompareHead(root, root2, kFuseSector, true);
        Counts counts;
        Append(&lines,
               Walked(
                   tree.mountPoint(), kFuseSector,
                   [&](const std::string& shownDir, const std::string& name,
                       uint64_t size,
                       bool*) -> Lines { return line(shownDir, name, size); },
                   &counts));
        Append(&lines, verify
                           ? e2e::VerifyTail(root, counts, {outcome})
                           : e2e::CompareTail(root, root2, counts, {outcome}));
        return lines;
      };
  ASSERT_TRUE(e2e::Completed(
      RunQuorv({tree.mountPoint()}),
      expected(true, e2e::kAllOk,
               [&](const std::string&, const std::string& name, uint64_t size) {
                 return Lines{Exact(e2e::FileStart(size, name) +
                                    e2e::Progress(size, kTransfer) + "OK  ")};
               })));

  MEDIA_STEP(DamageImage(served, kChangedAt, 16));
  e2e::WriteFile(armed, "");
  EXPECT_TRUE(e2e::Completed(
      RunQuorv({tree.mountPoint(), copy.path(), "/-c"}),
      expected(false, " *** 1 files failed to compare ***",
               [&](const std::string&, const std::string& name, uint64_t size) {
                 return Lines{
                     Exact(CompareStart(size, name) +
                           e2e::Progress(size, kTransfer,
                                         kChangedAt / kTransfer * kTransfer) +
                           Fmt("** starting at %llu files differ",
                               static_cast<unsigned long long>(kChangedAt)))};
               })));
  EXPECT_TRUE(e2e::Completed(
      RunQuorv({tree.mountPoint(), "/-c"}),
      expected(true, " *** 1 files failed to verify ***",
               [&](const std::string& shownDir, const std::string& name,
                   uint64_t size) {
                 return ReadReport(e2e::FileStart(size, name), size, kTransfer,
                                   shownDir + name, 23, kCrc, kFailingAt,
                                   kFailingAt);
               })));
}

INSTANTIATE_TEST_SUITE_P(
    Fallbacks, CacheFallbackTest,
    testing::Values(
        // Uncached reads work: the control for the cases below.
        CacheFallbackCase{"DirectReads", ""},
        // The open with O_DIRECT is refused: the file is opened without.
        CacheFallbackCase{"RefusedAtOpen", "odirect=22"},
        // Every direct read is refused, however aligned.
        CacheFallbackCase{"RefusedReads", "dread=22"}),
    [](const testing::TestParamInfo<CacheFallbackCase>& info) {
      return std::string(info.param.label);
    });

}  // namespace
}  // namespace media
