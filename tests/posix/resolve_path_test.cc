// Path arguments resolved against a small tree in the working directory.
#include "run/resolve_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "posix_fixture.h"

namespace {

class ResolvePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_directory(tree_ / "dir/sub");
    WriteFile(tree_ / "dir/a.txt", "a");
    WriteFile(tree_ / "dir/readme", "r");
    make_directory(tree_ / "my.dir");
    make_directory(tree_ / "backup.2024");
    make_directory(tree_ / "backup");  // the dot probe must win over it
    make_directory(tree_ / "data");
    make_directory(tree_ / ".cache");
    WriteFile(tree_ / "readme", "r");
    WriteFile(tree_ / "file.txt", "f");
    inside_ = std::make_unique<ScopedWorkingDirectory>(tree_.path());
  }
  void TearDown() override { inside_.reset(); }

  ScratchTree tree_;
  std::unique_ptr<ScopedWorkingDirectory> inside_;
};

struct ResolveCase {
  std::string argument;
  std::string directory;
  std::string pattern;
};

TEST_F(ResolvePathTest, ResolvesDirectoriesAndPatterns) {
  const std::string cwd = tree_.path();
  const ResolveCase cases[] = {
      // A name alone is looked for in the working directory.
      {"dir", cwd + "/dir/", "*.*"},
      {"readme", cwd + "/", "readme.*"},
      {"file.txt", cwd + "/", "file.txt"},
      {"nosuch", cwd + "/", "nosuch.*"},
      {"*.txt", cwd + "/", "*.txt"},
      // A typed directory stays relative.
      {"dir/", "dir/", "*.*"},
      {"dir/*.txt", "dir/", "*.txt"},
      {"dir/*", "dir/", "*.*"},
      {"dir/readme", "dir/", "readme.*"},
      {"dir/sub", "dir/sub/", "*.*"},
      {"./dir", "./dir/", "*.*"},
      {"my.dir/", "my.dir/", "*.*"},
      // A directory whose name has a dot is walked itself.
      {"my.dir", cwd + "/my.dir/", "*.*"},
      {"backup.2024", cwd + "/backup.2024/", "*.*"},
      {".cache", cwd + "/.cache/", "*.*"},
      {"..", cwd + "/../", "*.*"},
      // Otherwise the name before the dot may be the directory.
      {"data.old", cwd + "/data/", "*.old"},
      // Absolute arguments.
      {cwd + "/dir", cwd + "/dir/", "*.*"},
      {cwd + "/dir/", cwd + "/dir/", "*.*"},
      {cwd + "/dir/*.txt", cwd + "/dir/", "*.txt"},
      {cwd + "/dir/readme", cwd + "/dir/", "readme.*"},
      {cwd + "/my.dir", cwd + "/my.dir/", "*.*"},
      {cwd + "/data.old", cwd + "/data/", "*.old"},
      {"/", "/", "*.*"},
  };
  for (const ResolveCase& path : cases) {
    SCOPED_TRACE("argument [" + path.argument + "]");
    ResolvedPath resolved;
    ASSERT_TRUE(resolve_path(path.argument, &resolved));
    EXPECT_EQ(resolved.drive, "");
    EXPECT_EQ(resolved.directory, path.directory);
    EXPECT_EQ(resolved.pattern, path.pattern);
    EXPECT_EQ(tree_root(resolved), path.directory);
    // The working directory is not moved by the probes.
    EXPECT_EQ(std::filesystem::current_path().string(), cwd);
  }
}

TEST_F(ResolvePathTest, MissingDirectoriesFail) {
  const std::string cwd = tree_.path();
  for (const std::string& argument :
       {std::string("nosuch/"), std::string("nosuch/x.txt"),
        std::string("dir/nosuch/x"), std::string("readme/"),
        std::string("readme/x"), cwd + "/nosuch/x.txt", cwd + "/nosuch/"}) {
    SCOPED_TRACE("argument [" + argument + "]");
    ResolvedPath resolved;
    EXPECT_FALSE(resolve_path(argument, &resolved));
    EXPECT_EQ(std::filesystem::current_path().string(), cwd);
  }
}

}  // namespace
