// Splitting a path into drive, directory, name and extension, and joining
// the parts again, for the POSIX ('/', no drives) and Windows ('\\', drives)
// conventions alike.
#include "platform/common/path_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The two flags tell whether the path had a drive or a directory at all; in the cases below they
// are true exactly where the matching text is not empty.
struct SplitCase {
  const char* path;
  char separator;
  bool drives;
  const char* drive;
  const char* directory;
  const char* name;
  const char* extension;
  bool hasDrive;
  bool hasDirectory;
};

// The directory runs through the last separator and keeps it, and the extension starts at the last
// dot after that and keeps the dot. So "a.tar.gz" splits into "a.tar" and ".gz", and "dir.d/file"
// has no extension because its dot lies in the directory. A leading dot counts too, which leaves
// ".profile" with an empty name.
TEST(PathTextTest, Split) {
  const SplitCase cases[] = {
      // POSIX: no drives, '/' separates, '\\' is a name character.
      {"/srv/data/file.txt", '/', false, "", "/srv/data/", "file", ".txt",
       false, true},
      {"file", '/', false, "", "", "file", "", false, false},
      {"a.tar.gz", '/', false, "", "", "a.tar", ".gz", false, false},
      {".profile", '/', false, "", "", "", ".profile", false, false},
      {"/", '/', false, "", "/", "", "", false, true},
      {"dir/", '/', false, "", "dir/", "", "", false, true},
      {"dir.d/file", '/', false, "", "dir.d/", "file", "", false, true},
      {"sub/*.txt", '/', false, "", "sub/", "*", ".txt", false, true},
      {"../up", '/', false, "", "../", "up", "", false, true},
      {"C:x", '/', false, "", "", "C:x", "", false, false},
      {"a\\b.c", '/', false, "", "", "a\\b", ".c", false, false},
      // Windows: a letter and colon is a drive, '\\' separates.
      {"C:\\data\\file.txt", '\\', true, "C:", "\\data\\", "file", ".txt", true,
       true},
      {"c:", '\\', true, "c:", "", "", "", true, false},
      {"D:sub\\*.txt", '\\', true, "D:", "sub\\", "*", ".txt", true, true},
      {"C:\\data.old", '\\', true, "C:", "\\", "data", ".old", true, true},
      {"C:\\my.dir\\", '\\', true, "C:", "\\my.dir\\", "", "", true, true},
      {"\\data", '\\', true, "", "\\", "data", "", false, true},
      {"readme", '\\', true, "", "", "readme", "", false, false},
      {"a/b", '\\', true, "", "", "a/b", "", false, false},
  };
  for (const SplitCase& split : cases) {
    SCOPED_TRACE(std::string("path [") + split.path + "]");
    // The convention comes from the arguments, not from the system the test runs on, so both can
    // be checked anywhere. Without drives "C:x" is all name, and with a backslash as separator
    // "a/b" is not divided.
    const platform::PathParts parts =
        split_path_text(split.path, split.separator, split.drives);
    EXPECT_EQ(parts.drive, split.drive);
    EXPECT_EQ(parts.directory, split.directory);
    EXPECT_EQ(parts.name, split.name);
    EXPECT_EQ(parts.extension, split.extension);
    EXPECT_EQ(parts.hasDrive, split.hasDrive);
    EXPECT_EQ(parts.hasDirectory, split.hasDirectory);
  }
}

struct JoinCase {
  const char* drive;
  const char* directory;
  const char* name;
  const char* extension;
  char separator;
  const char* joined;
};

// A separator is added only after a directory that is not empty and does not end in the one given.
// "a\" joined with "/" therefore becomes "a\/b", as the backslash does not count there. Nothing is
// put after a drive: "C:" and "x" give "C:x", since a separator would turn a path relative to the
// drive's current directory into one from its root.
TEST(PathTextTest, JoinInsertsSeparatorAfterDirectoryLackingOne) {
  const JoinCase cases[] = {
      {"", "/srv/data", "f", ".txt", '/', "/srv/data/f.txt"},
      {"", "/srv/data/", "f", ".txt", '/', "/srv/data/f.txt"},
      {"", "dir", "", "", '/', "dir/"},
      {"", "/", "", "", '/', "/"},
      {"", "", "f", ".txt", '/', "f.txt"},
      {"", "", "", "", '/', ""},
      {"", "a\\", "b", "", '/', "a\\/b"},
      {"C:", "\\data", "", "", '\\', "C:\\data\\"},
      {"C:", "\\data\\", "*", ".*", '\\', "C:\\data\\*.*"},
      {"C:", "", "x", "", '\\', "C:x"},
      {"C:", "sub\\", "", "", '\\', "C:sub\\"},
  };
  for (const JoinCase& join : cases) {
    // The brackets keep empty parts visible in a failure message.
    EXPECT_EQ(join_path_text(join.drive, join.directory, join.name,
                             join.extension, join.separator),
              join.joined)
        << "[" << join.drive << "][" << join.directory << "][" << join.name
        << "][" << join.extension << "]";
  }
}

// The parts fit together again because split leaves the separator on the directory and the dot on
// the extension, so join has nothing to add. "d:rel\*.*" becomes "d:", "rel\", "*" and ".*", which
// simply follow one another.
TEST(PathTextTest, SplitThenJoinGivesThePathBack) {
  struct RoundTrip {
    const char* path;
    char separator;
    bool drives;
  };
  const RoundTrip paths[] = {
      {"/srv/data/file.txt", '/', false},
      {"rel/dir/", '/', false},
      {"a.b.c", '/', false},
      {"C:\\x\\y.z", '\\', true},
      {"d:rel\\*.*", '\\', true},
  };
  for (const RoundTrip& trip : paths) {
    const platform::PathParts parts =
        split_path_text(trip.path, trip.separator, trip.drives);
    // Join must get the separator the path was split with; another one would be added after the
    // directory.
    EXPECT_EQ(join_path_text(parts.drive, parts.directory, parts.name,
                             parts.extension, trip.separator),
              trip.path);
  }
}

}  // namespace
