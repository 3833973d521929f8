// Directory enumeration on a real tree with files, directories, symbolic
// links, a FIFO and a socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "posix_fixture.h"
#include "quorv/platform/directory.h"
#include "quorv/platform/error.h"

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
    WriteFile(tree_ / "readme", "abc");
    WriteFile(tree_ / "readme.txt", "0123456789");
    WriteFile(tree_ / "notes.md", "12345");
    WriteFile(tree_ / "empty", "");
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
  WriteFile(tree_ / "locked/inside", "x");
  ASSERT_EQ(chmod((tree_ / "locked").c_str(), 0300), 0);  // no read right
  const std::string search = tree_ / "locked/*.*";
  const int status = run_unprivileged([&] {
    DirectorySearch* handle = nullptr;
    DirectoryEntry entry{};
    const FindResult result = platform::find_first_entry(
        search.c_str(), EntryDetail::kKindOnly, &handle, &entry);
    if (result != FindResult::kError) return 1;
    if (handle != nullptr) return 2;
    return platform::code_number(platform::last_error().code) == 5 ? 0 : 3;
  });
  if (status == kCouldNotDropPrivileges) {
    GTEST_SKIP() << "cannot act as an unprivileged user here";
  }
  EXPECT_EQ(status, 0) << "1: not kError, 2: search left open, 3: code not 5";
}

TEST_F(EnumerationTest, NamesAreCopiedWhole) {
  const std::string longName(255, 'n');
  WriteFile(tree_ / longName, "x");
  const std::string odd = "with space %s \\ \xff";
  WriteFile(tree_ / odd, "yz");
  const Listing all = list(tree_ / "*.*");
  ASSERT_EQ(all.entries.count(longName), 1u);
  EXPECT_EQ(all.entries.at(longName).size, 1u);
  ASSERT_EQ(all.entries.count(odd), 1u);
  EXPECT_EQ(all.entries.at(odd).size, 2u);
}

// A subdirectory searched while its parent's search is open is opened
// relative to the parent without following a link: one that became a link
// after the listing is refused with code 5. A directory searched on its own
// (a tree's root) may be reached through a link.
TEST_F(EnumerationTest, SubdirectoryThatBecameALinkIsRefused) {
  struct Case {
    const char* name;
    bool parentOpen;
    FindResult expected;
  };
  for (const Case& c : {Case{"within its parent", true, FindResult::kError},
                        Case{"on its own", false, FindResult::kEntry}}) {
    SCOPED_TRACE(c.name);
    make_directory(tree_ / "swapped");
    DirectorySearch* parent = nullptr;
    DirectoryEntry entry{};
    if (c.parentOpen) {
      ASSERT_EQ(
          platform::find_first_entry((tree_ / "*.*").c_str(),
                                     EntryDetail::kKindOnly, &parent, &entry),
          FindResult::kEntry);
    }
    ASSERT_EQ(rmdir((tree_ / "swapped").c_str()), 0);
    ASSERT_EQ(symlink("sub", (tree_ / "swapped").c_str()), 0);
    DirectorySearch* child = nullptr;
    EXPECT_EQ(
        platform::find_first_entry((tree_ / "swapped/*.*").c_str(),
                                   EntryDetail::kKindOnly, &child, &entry),
        c.expected);
    if (c.expected == FindResult::kError) {
      EXPECT_EQ(platform::code_number(platform::last_error().code), 5u);
    }
    platform::close_search(child);
    platform::close_search(parent);
    ASSERT_EQ(unlink((tree_ / "swapped").c_str()), 0);
  }
}

// A file listed by the walk that is gone when its pass asks for its size is
// still listed, with code 2, so that it is reported rather than passed over.
TEST_F(EnumerationTest, FileGoneBeforeItsSizeIsReadIsListedWithTheCode) {
  DirectorySearch* walk = nullptr;
  DirectoryEntry entry{};
  ASSERT_EQ(platform::find_first_entry((tree_ / "*.*").c_str(),
                                       EntryDetail::kKindOnly, &walk, &entry),
            FindResult::kEntry);
  ASSERT_EQ(unlink((tree_ / "notes.md").c_str()), 0);
  const Listing pass = list(tree_ / "*.*");
  platform::close_search(walk);
  ASSERT_EQ(pass.entries.count("notes.md"), 1u);
  EXPECT_FALSE(pass.entries.at("notes.md").isDirectory);
  EXPECT_EQ(platform::code_number(pass.entries.at("notes.md").detailError.code),
            2u);
  EXPECT_EQ(platform::code_number(pass.entries.at("readme").detailError.code),
            0u);
}

// With many searches open at once (a deep walk), the outer ones give up
// their descriptors and open their directory again by path when they need
// it. A directory moved away and replaced by another of the same name
// meanwhile is not taken for it: its search ends with code 3.
TEST_F(EnumerationTest, OuterSearchGoesOnOnlyInTheSameDirectory) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "in place");
    ScratchTree tree;
    std::string chain = tree / "outer";
    for (int level = 0; level < 40; ++level) chain += "/d";
    make_directory(chain);
    WriteFile(tree / "outer/file", "abc");
    DirectorySearch* outer = nullptr;
    DirectoryEntry entry{};
    const std::string outerSearch = tree / "outer/*.*";
    ASSERT_EQ(platform::find_first_entry(
                  outerSearch.c_str(), EntryDetail::kKindOnly, &outer, &entry),
              FindResult::kEntry);
    std::vector<DirectorySearch*> inner;
    std::string path = tree / "outer/";
    for (int level = 0; level < 40; ++level) {
      path += "d/";
      DirectorySearch* search = nullptr;
      ASSERT_EQ(
          platform::find_first_entry((path + "*.*").c_str(),
                                     EntryDetail::kKindOnly, &search, &entry),
          FindResult::kEntry);
      inner.push_back(search);
    }
    if (replaced) {
      ASSERT_EQ(rename((tree / "outer").c_str(), (tree / "moved").c_str()), 0);
      make_directory(tree / "outer");
      WriteFile(tree / "outer/file", "abc");
    }
    // The pass over the outer directory replays its listing and needs the
    // files' sizes from the directory itself.
    DirectorySearch* pass = nullptr;
    FindResult result = platform::find_first_entry(
        outerSearch.c_str(), EntryDetail::kKindAndSize, &pass, &entry);
    bool sawFile = false;
    while (result == FindResult::kEntry) {
      if (entry.name == "file") sawFile = entry.size == 3;
      result = platform::find_next_entry(pass, &entry);
    }
    if (replaced) {
      EXPECT_EQ(result, FindResult::kError);
      EXPECT_EQ(platform::code_number(platform::last_error().code), 3u);
    } else {
      EXPECT_EQ(result, FindResult::kEnd);
      EXPECT_TRUE(sawFile);
    }
    platform::close_search(pass);
    for (auto it = inner.rbegin(); it != inner.rend(); ++it) {
      platform::close_search(*it);
    }
    platform::close_search(outer);
  }
}

// A directory read whole within the replay limits is replayed to a second
// search while the first is open: a file made in between is not seen. One
// entry or one byte of names more, and the second search reads the
// directory itself and sees it.
TEST(ListingReplayTest, ReplaysUpToItsLimitsAndReadsAfreshPastThem) {
  struct Limit {
    const char* name;
    size_t files;       // besides "." and ".."
    size_t nameLength;  // of every file but the last
    size_t lastLength;  // at the limit; one more passes it
  };
  // "." and ".." are 3 bytes of names and 2 entries.
  const size_t longNames = (platform::kListingReplayNameBytes - 3) / 255;
  const Limit limits[] = {
      {"entries", platform::kListingReplayEntries - 2, 8, 8},
      {"name bytes", longNames + 1, 255,
       platform::kListingReplayNameBytes - 3 - longNames * 255},
  };
  const auto name_of = [](size_t index, size_t length) {
    std::string name = std::to_string(index);
    name.resize(length, 'p');
    return name;
  };
  for (const Limit& limit : limits) {
    ScratchTree tree;
    for (size_t i = 0; i + 1 < limit.files; ++i) {
      WriteFile(tree / name_of(i, limit.nameLength), "");
    }
    const std::string last = tree / name_of(limit.files - 1, limit.lastLength);
    WriteFile(last, "");
    for (const bool past : {false, true}) {
      SCOPED_TRACE(std::string(limit.name) + (past ? ", past" : ", at"));
      // Past the entry limit by one more file; past the name bytes by one
      // more byte in the last name.
      const bool added = past && limit.lastLength == limit.nameLength;
      if (added) {
        WriteFile(tree / name_of(limit.files, limit.nameLength), "");
      } else if (past) {
        ASSERT_EQ(rename(last.c_str(), (last + "p").c_str()), 0);
      }
      DirectorySearch* first = nullptr;
      DirectoryEntry entry{};
      ASSERT_EQ(
          platform::find_first_entry((tree / "*.*").c_str(),
                                     EntryDetail::kKindOnly, &first, &entry),
          FindResult::kEntry);
      WriteFile(tree / "+new", "");
      const Listing second = list(tree / "*.*", EntryDetail::kKindOnly);
      platform::close_search(first);
      EXPECT_EQ(second.entries.count("+new"), past ? 1u : 0u);
      EXPECT_EQ(second.entries.size(),
                limit.files + 2 + (added ? 1 : 0) + (past ? 1 : 0))
          << "every entry is listed";
      ASSERT_EQ(unlink((tree / "+new").c_str()), 0);
    }
  }
}

}  // namespace

namespace {

// The descriptors this process has open.
size_t open_descriptors() {
  size_t count = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Walks `directory` as the tool does, each search open while its
// subdirectories are walked; counts the folders and the most descriptors
// open on the way.
void walk_listing(const std::string& directory, size_t* folders, size_t* most) {
  ++*folders;
  DirectorySearch* search = nullptr;
  DirectoryEntry entry{};
  FindResult result = platform::find_first_entry(
      (directory + "*.*").c_str(), EntryDetail::kKindOnly, &search, &entry);
  ASSERT_EQ(result, FindResult::kEntry) << directory;
  *most = std::max(*most, open_descriptors());
  // Slower than the helpers, as a walk that prints its lines is: they get
  // far ahead.
  usleep(300);
  while (result == FindResult::kEntry) {
    if (entry.isDirectory && entry.name != "." && entry.name != "..") {
      walk_listing(directory + entry.name + "/", folders, most);
    }
    result = platform::find_next_entry(search, &entry);
  }
  EXPECT_EQ(result, FindResult::kEnd) << directory;
  platform::close_search(search);
}

}  // namespace

// Folders listed ahead by one helper thread, on a comb: each level holds the
// next and a side folder with one more below, so that the helper, which
// goes deep first, leaves the side folder waiting at many levels: more than
// the descriptors the helpers may hold for waiting folders. Every folder still
// comes to the walk, the descriptors open stay within bounds at every
// step, and all are given back after.
TEST(ListAheadTest, DeepCombIsListedWholeWithinTheDescriptorBound) {
  ScratchTree tree;
  std::string level = tree / "comb";
  // More folders than the helpers keep listed ahead: they stop with
  // folders waiting, until the walk has taken half.
  constexpr int kLevels = 300;
  for (int i = 0; i < kLevels; ++i) {
    // The names change from level to level, and so does the order the
    // system lists them in: the next level first at about half of them.
    make_directory(level + "/side" + std::to_string(i) + "/s");
    WriteFile(level + "/f", "x");
    level += "/next" + std::to_string(i);
  }
  make_directory(level);
  const size_t before = open_descriptors();
  platform::list_directories_ahead(1);
  size_t folders = 0;
  size_t most = 0;
  walk_listing(tree / "comb/", &folders, &most);
  platform::list_directories_ahead(0);
  EXPECT_EQ(folders, 3u * kLevels + 1);
  // The walk's own 16, the helpers' 16 for waiting folders, one being
  // listed, and the few a step may hold while it hands one over.
  EXPECT_LE(most, before + 16 + 16 + 4);
  // A helper closes what it let go just after the walk took its folder.
  size_t after = open_descriptors();
  for (int tries = 0; tries < 100 && after > before; ++tries) {
    usleep(10000);
    after = open_descriptors();
  }
  EXPECT_EQ(after, before);
}
