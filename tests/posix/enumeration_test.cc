// Directory enumeration on a real tree with files, directories, symbolic
// links, a FIFO and a socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "posix_fixture.h"
#include "quorv/platform.h"

namespace {

using platform::DirectoryEntry;
using platform::DirectorySearch;
using platform::EntryDetail;
using platform::FindResult;

struct Listing {
  FindResult first = FindResult::kEnd;
  std::map<std::string, DirectoryEntry> entries;
  int duplicates = 0;
};

Listing list(const std::string& searchText,
             EntryDetail detail = EntryDetail::kKindAndSize) {
  Listing listing;
  DirectorySearch* search = nullptr;
  DirectoryEntry entry{};
  listing.first =
      platform::find_first_entry(searchText.c_str(), detail, &search, &entry);
  if (listing.first != FindResult::kEntry) {
    EXPECT_EQ(search, nullptr) << "no search may stay open";
    return listing;
  }
  EXPECT_NE(search, nullptr);
  FindResult result = FindResult::kEntry;
  while (result == FindResult::kEntry) {
    if (!listing.entries.emplace(entry.name, entry).second) {
      ++listing.duplicates;
    }
    result = platform::find_next_entry(search, &entry);
  }
  EXPECT_EQ(result, FindResult::kEnd);
  platform::close_search(search);
  return listing;
}

std::set<std::string> names(const Listing& listing) {
  std::set<std::string> result;
  for (const auto& [name, entry] : listing.entries) result.insert(name);
  return result;
}

class EnumerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(tree_ / "readme", "abc");
    write_file(tree_ / "readme.txt", "0123456789");
    write_file(tree_ / "notes.md", "12345");
    write_file(tree_ / "empty", "");
    make_directory(tree_ / "sub");
    make_directory(tree_ / ".cache");
    ASSERT_EQ(symlink("readme.txt", (tree_ / "link_file").c_str()), 0);
    ASSERT_EQ(symlink("sub", (tree_ / "link_dir").c_str()), 0);
    ASSERT_EQ(symlink("nosuch", (tree_ / "dangling").c_str()), 0);
    ASSERT_EQ(symlink("loop", (tree_ / "loop").c_str()), 0);
    ASSERT_EQ(mkfifo((tree_ / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("fifo", (tree_ / "link_fifo").c_str()), 0);
    make_socket(tree_ / "socket");
  }

  static void make_socket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)),
              0);
    close(fd);
  }

  ScratchTree tree_;
};

TEST_F(EnumerationTest, AllNamesWithKindsAndSizes) {
  const std::set<std::string> listed = {
      ".",     "..",  "readme", "readme.txt", "notes.md",
      "empty", "sub", ".cache", "link_file",  "link_dir",
  };
  for (const char* pattern : {"*.*", "*"}) {
    SCOPED_TRACE(pattern);
    const Listing all = list(tree_ / pattern);
    ASSERT_EQ(all.first, FindResult::kEntry);
    EXPECT_EQ(all.duplicates, 0);
    // FIFOs, sockets, links to them, dangling links and link loops are not
    // listed.
    EXPECT_EQ(names(all), listed);
  }

  const Listing all = list(tree_ / "*.*");
  for (const char* directory : {".", "..", "sub", ".cache"}) {
    SCOPED_TRACE(directory);
    EXPECT_TRUE(all.entries.at(directory).isDirectory);
    EXPECT_FALSE(all.entries.at(directory).isLink);
  }
  const struct {
    const char* name;
    uint64_t size;
  } files[] = {
      {"readme", 3}, {"readme.txt", 10}, {"notes.md", 5},
      {"empty", 0},  {"link_file", 10},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    EXPECT_FALSE(all.entries.at(file.name).isDirectory);
    EXPECT_FALSE(all.entries.at(file.name).isLink);
    EXPECT_EQ(all.entries.at(file.name).size, file.size);
  }
  // A link to a directory is listed as one, marked so that it is never
  // entered.
  EXPECT_TRUE(all.entries.at("link_dir").isDirectory);
  EXPECT_TRUE(all.entries.at("link_dir").isLink);
}

TEST_F(EnumerationTest, KindsWithoutSizes) {
  const Listing all = list(tree_ / "*.*", EntryDetail::kKindOnly);
  ASSERT_EQ(all.first, FindResult::kEntry);
  for (const char* special :
       {"fifo", "link_fifo", "socket", "dangling", "loop"}) {
    EXPECT_EQ(names(all).count(special), 0u) << special;
  }
  EXPECT_FALSE(all.entries.at("readme").isDirectory);
  EXPECT_FALSE(all.entries.at("link_file").isDirectory);
  EXPECT_TRUE(all.entries.at("sub").isDirectory);
  EXPECT_FALSE(all.entries.at("sub").isLink);
  EXPECT_TRUE(all.entries.at("link_dir").isDirectory);
  EXPECT_TRUE(all.entries.at("link_dir").isLink);
}

TEST_F(EnumerationTest, PatternsFollowTheWindowsRules) {
  const struct {
    const char* pattern;
    std::set<std::string> names;
  } cases[] = {
      {"readme.*", {"readme", "readme.txt"}},
      {"readme", {"readme"}},
      {"r?adme", {"readme"}},
      {"*.md", {"notes.md"}},
      {"*.txt", {"readme.txt"}},
      {"link_*", {"link_file", "link_dir"}},
      {".*", {".", "..", ".cache"}},
      {"s*", {"sub"}},
  };
  for (const auto& match : cases) {
    SCOPED_TRACE(match.pattern);
    const Listing listing = list(tree_ / match.pattern);
    EXPECT_EQ(listing.first, FindResult::kEntry);
    EXPECT_EQ(names(listing), match.names);
  }
  const Listing sized = list(tree_ / "readme.*");
  EXPECT_EQ(sized.entries.at("readme").size, 3u);
  EXPECT_EQ(sized.entries.at("readme.txt").size, 10u);
}

TEST_F(EnumerationTest, NothingMatchingIsTheEndNotAnError) {
  // Case matters, as on the file system.
  for (const char* pattern : {"README.*", "nomatch*", "*.TXT", "fifo",
                              "link_fifo", "socket", "dangling"}) {
    SCOPED_TRACE(pattern);
    EXPECT_EQ(list(tree_ / pattern).first, FindResult::kEnd);
  }
}

TEST_F(EnumerationTest, EmptyDirectoryGivesItsDotEntriesOnly) {
  make_directory(tree_ / "hollow");
  const Listing hollow = list(tree_ / "hollow/*.*");
  EXPECT_EQ(names(hollow), (std::set<std::string>{".", ".."}));
  EXPECT_EQ(list(tree_ / "hollow/*.txt").first, FindResult::kEnd);
}

TEST_F(EnumerationTest, MissingDirectoryIsNoEntry) {
  EXPECT_NE(list(tree_ / "nosuch/*.*").first, FindResult::kEntry);
  EXPECT_NE(list(tree_ / "readme/*.*").first, FindResult::kEntry);
}

TEST_F(EnumerationTest, UnreadableDirectoryIsAnErrorWithCode5) {
  make_directory(tree_ / "locked");
  write_file(tree_ / "locked/inside", "x");
  ASSERT_EQ(chmod((tree_ / "locked").c_str(), 0300), 0);  // no read right
  const std::string search = tree_ / "locked/*.*";
  const int status = run_unprivileged([&] {
    DirectorySearch* handle = nullptr;
    DirectoryEntry entry{};
    const FindResult result = platform::find_first_entry(
        search.c_str(), EntryDetail::kKindOnly, &handle, &entry);
    if (result != FindResult::kError) return 1;
    if (handle != nullptr) return 2;
    return platform::last_error() == 5 ? 0 : 3;
  });
  if (status == kCouldNotDropPrivileges) {
    GTEST_SKIP() << "cannot act as an unprivileged user here";
  }
  EXPECT_EQ(status, 0) << "1: not kError, 2: search left open, 3: code not 5";
}

TEST_F(EnumerationTest, NamesAreCopiedWhole) {
  const std::string longName(255, 'n');
  write_file(tree_ / longName, "x");
  const std::string odd = "with space %s \\ \xff";
  write_file(tree_ / odd, "yz");
  const Listing all = list(tree_ / "*.*");
  ASSERT_EQ(all.entries.count(longName), 1u);
  EXPECT_EQ(all.entries.at(longName).size, 1u);
  ASSERT_EQ(all.entries.count(odd), 1u);
  EXPECT_EQ(all.entries.at(odd).size, 2u);
}

}  // namespace
