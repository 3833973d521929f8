// One original tree and a copy of it damaged in every way a compare tells
// apart, to hold the tool's findings against other programs' on the same
// copy: `diff -rq` and `rclone check`.
#ifndef QUORV_TESTS_E2E_COPY_DAMAGE_H_
#define QUORV_TESTS_E2E_COPY_DAMAGE_H_

#include <map>
#include <set>
#include <string>

namespace e2e {

// t1 (the original) and t2 (the copy) below `dir`. The copy has one file
// whose contents differ, one of another size, one file and one folder
// missing, one file of another time, and files and folders (a dot-named
// one among them) that the original lacks, at the top and further down.
class CopyDamage {
 public:
  explicit CopyDamage(std::string dir) : dir_(std::move(dir)) {}
  void Build() const;
  // The entries only the copy holds, relative with "/", folders with a
  // final "/" and without their contents.
  std::set<std::string> OnlyInCopy() const;
  // `entries` with each folder among them replaced by the files below it
  // in `tree` (t1 or t2).
  std::set<std::string> FilesBelow(const std::set<std::string>& entries,
                                   const std::string& tree) const;

 private:
  std::string dir_;
};

// Whether `name` is a program on PATH.
bool HaveProgram(const std::string& name);

// The entries of diff -rq's "Only in <tree>...: name" lines, relative to
// `tree` with "/", folders (as found in `dir`/`tree`) with a final "/".
std::set<std::string> DiffOnlyIn(const std::string& diffOutput,
                                 const std::string& dir,
                                 const std::string& tree);

// `rclone check t2 t1 --combined -` in `dir`: each file's class. With the
// copy as rclone's source, "+" is a file only in the copy, "-" one missing
// from it, "*" one that differs, "=" one that matches, "!" an error.
std::map<std::string, char> RcloneClasses(const std::string& dir);

}  // namespace e2e

#endif  // QUORV_TESTS_E2E_COPY_DAMAGE_H_
