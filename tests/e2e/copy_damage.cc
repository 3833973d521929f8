/*
 * Writes two folder trees with known differences and turns other programs' reports on them into
 * sets and maps that a test can compare. Build first makes t1 and t2 alike and then changes t2
 * alone, so t1 stays the reference. OnlyInCopy and DiffOnlyIn share one notation, in which a
 * folder ends with "/", and FilesBelow expands such folders into files. FilesBelow and DiffOnlyIn
 * look at the folders on disk, so Build has to run before them.
 */
#include "copy_damage.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <utility>

#include "harness.h"

namespace e2e {
namespace {

constexpr int64_t kSeconds = 1600000000;

struct Original {
  const char* rel;
  uint64_t size;
};

constexpr Original kOriginal[] = {
    {"a.txt", 100},     {"b.bin", 2000},    {"dated.txt", 40},
    {"sub/c.txt", 300}, {"sub/d.txt", 10},  {"sub/deep/e.txt", 20},
    {"gone/f.txt", 30}, {"gone/g.txt", 31},
};

// Only in the copy.
constexpr const char* kExtraFiles[] = {
    "extra.txt",          "sub/new.txt",   "newdir/g.txt",
    "newdir/inner/h.txt", ".hidden/i.txt", "sub/deep/j.txt",
};

}  // namespace

void CopyDamage::Build() const {
  for (const Original& file : kOriginal) {
    for (const char* tree : {"/t1/", "/t2/"}) {
      const std::string path = dir_ + tree + file.rel;
      WritePattern(path, file.size);
      SetModificationTime(path, kSeconds, 0);
    }
  }
  // The write moves the modification time, so the next line puts it back: with size and time
  // equal, the contents alone can give this file away.
  PutByte(dir_ + "/t2/b.bin", 700, '#');
  SetModificationTime(dir_ + "/t2/b.bin", kSeconds, 0);
  WritePattern(dir_ + "/t2/sub/c.txt", 301);
  SetModificationTime(dir_ + "/t2/sub/c.txt", kSeconds, 0);
  std::filesystem::remove(dir_ + "/t2/sub/d.txt");
  RemoveTree(dir_ + "/t2/gone");
  SetModificationTime(dir_ + "/t2/dated.txt", kSeconds + 60, 0);
  for (const char* rel : kExtraFiles) {
    WritePattern(dir_ + "/t2/" + rel, 7);
  }
}

std::set<std::string> CopyDamage::OnlyInCopy() const {
  return {"extra.txt", "sub/new.txt", "newdir/", ".hidden/", "sub/deep/j.txt"};
}

std::set<std::string> CopyDamage::FilesBelow(
    const std::set<std::string>& entries, const std::string& tree) const {
  std::set<std::string> files;
  for (const std::string& entry : entries) {
    if (entry.empty() || entry.back() != '/') {
      files.insert(entry);
      continue;
    }
    const std::filesystem::path top = dir_ + "/" + tree + "/" + entry;
    for (const auto& item :
         std::filesystem::recursive_directory_iterator(top)) {
      if (!item.is_regular_file()) continue;
      files.insert(entry +
                   std::filesystem::relative(item.path(), top).string());
    }
  }
  return files;
}

bool HaveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path == nullptr ? "" : path);
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (!folder.empty() && access((folder + "/" + name).c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

std::set<std::string> DiffOnlyIn(const std::string& diffOutput,
                                 const std::string& dir,
                                 const std::string& tree) {
  std::set<std::string> found;
  std::istringstream lines(diffOutput);
  const std::string head = "Only in " + tree;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(head, 0) != 0) continue;
    const size_t colon = line.find(": ", head.size());
    if (colon == std::string::npos) continue;
    // "Only in t2/sub: new.txt" leaves "/sub" here and ends as "sub/new.txt"; "Only in t2:
    // extra.txt" leaves an empty folder and ends as "extra.txt".
    std::string folder = line.substr(head.size(), colon - head.size());
    if (!folder.empty() && folder[0] == '/') folder.erase(0, 1);
    if (!folder.empty()) folder += '/';
    std::string rel = folder + line.substr(colon + 2);
    // The line of diff does not tell a file from a folder, so the disk is asked.
    if (std::filesystem::is_directory(dir + "/" + tree + "/" + rel)) {
      rel += '/';
    }
    found.insert(rel);
  }
  return found;
}

std::map<std::string, char> RcloneClasses(const std::string& dir) {
  RunRequest request;
  request.cwd = dir;
  // No configuration file of the machine's is read.
  request.env = {{"RCLONE_CONFIG", "/dev/null"}};
  const RunResult result = RunProgram(
      {"rclone", "check", "t2", "t1", "--combined", "-", "-q"}, request);
  std::map<std::string, char> classes;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    // "+ sub/new.txt" is stored as '+' under "sub/new.txt"; lines of another shape are passed
    // over.
    if (line.size() > 2 && line[1] == ' ') classes[line.substr(2)] = line[0];
  }
  return classes;
}

}  // namespace e2e
