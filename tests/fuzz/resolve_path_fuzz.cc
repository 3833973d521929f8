// Fuzzes resolve_path with the input, up to its first NUL byte (an argument
// cannot hold one), as the path argument. The working directory is a small
// tree made at start-up, so that relative arguments reach every probe: run
// the target with absolute corpus and -artifact_prefix paths.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "quorv/platform/paths.h"
#include "quorv/records.h"
#include "run/resolve_path.h"

namespace {

std::string g_fixture;  // absolute, without a final separator

void remove_fixture();

void fail(const char* what) {
  fprintf(stderr, "resolve_path_fuzz: %s\n", what);
  remove_fixture();  // abort skips the atexit handler
  abort();
}

// Prints the argument with the resolved parts, then removes the fixture itself, because abort runs
// no atexit handlers.
void check(bool condition, const char* what, const std::string& argument,
           const ResolvedPath& resolved) {
  if (condition) return;
  fprintf(stderr,
          "resolve_path_fuzz: %s\n  argument: \"%s\"\n  drive: \"%s\"\n"
          "  directory: \"%s\"\n  pattern: \"%s\"\n",
          what, argument.c_str(), resolved.drive.c_str(),
          resolved.directory.c_str(), resolved.pattern.c_str());
  remove_fixture();
  abort();
}

// Parents stand before their children: make_fixture creates the entries front to back, and
// remove_fixture deletes them back to front. A new entry must keep that order.
const char* const kDirectories[] = {
    "data", "data/sub", "data/sub/deep", "my.dir", "my.dir/inner", "empty",
};
// Each file's folder must be listed in kDirectories, since fopen creates no folders.
const char* const kFiles[] = {
    "data/readme", "data/a.txt", "data/b.tar.gz", "data/sub/c.txt",
    "my.dir/x",    "top.txt",    "noext",
};

void make_fixture() {
  char fixture[] = "/tmp/quorv-fuzz-resolve-path-XXXXXX";
  // mkdtemp writes the final name over the X's in place. If it fails, g_fixture is still empty and
  // the cleanup in fail does nothing.
  if (mkdtemp(fixture) == nullptr) fail("cannot make the fixture directory");
  // Set before anything is created inside, so that a failure further on still removes the part
  // already built.
  g_fixture = fixture;
  for (const char* directory : kDirectories) {
    if (mkdir((g_fixture + "/" + directory).c_str(), 0755) != 0) {
      fail("cannot make a fixture directory");
    }
  }
  for (const char* file : kFiles) {
    FILE* created = fopen((g_fixture + "/" + file).c_str(), "w");
    if (created == nullptr) fail("cannot make a fixture file");
    fputs("quorv\n", created);
    fclose(created);
  }
}

// Results are ignored because the tree may be only half built when fail calls this. The paths are
// absolute, so the working directory does not matter.
void remove_fixture() {
  if (g_fixture.empty()) return;
  for (const char* file : kFiles) unlink((g_fixture + "/" + file).c_str());
  // rmdir takes only empty directories, so children go first: i runs from 6 to 1, removing
  // "empty", then "my.dir/inner", then "my.dir". Using i - 1 as the index keeps the unsigned
  // counter from wrapping below zero.
  for (size_t i = sizeof kDirectories / sizeof kDirectories[0]; i > 0; --i) {
    rmdir((g_fixture + "/" + kDirectories[i - 1]).c_str());
  }
  rmdir(g_fixture.c_str());
}

// A getcwd failure counts as a changed directory.
bool working_directory_is_fixture() {
  char area[4096];
  return getcwd(area, sizeof area) != nullptr && g_fixture == area;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  make_fixture();
  if (chdir(g_fixture.c_str()) != 0) fail("cannot enter the fixture");
  atexit(remove_fixture);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input has no terminator, so strnlen stops at size: the three bytes 'a', NUL, 'b' give "a".
  const std::string argument(
      reinterpret_cast<const char*>(data),
      strnlen(reinterpret_cast<const char*>(data), size));
  ResolvedPath resolved;
  const bool found = resolve_path(argument, &resolved);
  // Comes before the early return, so a rejected argument must leave the directory unchanged too;
  // later inputs depend on it.
  check(working_directory_is_fixture(), "working directory changed", argument,
        resolved);
  if (!found) return 0;

  auto expect = [&](bool condition, const char* what) {
    check(condition, what, argument, resolved);
  };
  expect(resolved.drive.empty(), "a drive on POSIX");
  expect(!resolved.directory.empty() && resolved.directory.back() == '/',
         "directory does not end in '/'");
  expect(!resolved.pattern.empty(), "empty pattern");
  expect(resolved.pattern.find('/') == std::string::npos,
         "pattern holds a separator");
  // An empty extension becomes ".*"; any other starts with its dot.
  expect(resolved.pattern.find('.') != std::string::npos,
         "pattern without an extension part");
  // For example, "data/" must resolve to the pattern "*.*".
  if (!argument.empty() && argument.back() == '/') {
    expect(resolved.pattern == "*.*", "a final '/' left a name pattern");
  }
  expect(platform::is_directory(tree_root(resolved)),
         "the root is not an existing directory");
  return 0;
}
