// Every line the walk and the passes print about one file or directory.
// Each function names the shape it prints; names are always arguments of
// the format, never part of it. Counting and the stop rule are the
// callers' business: nothing here changes a counter.
#ifndef QUORV_TREE_FILE_LINES_H_
#define QUORV_TREE_FILE_LINES_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "quorv/platform/error.h"

// ---- Directories
// -------------------------------------------------------------

// " Dir= %-72s\n" (report level), while directory listing is on.
void print_directory_line(const std::string& directory);

// " path length %zu > %zu\n" (report level), and on the console as well
// while a log file is open: a directory whose search text is longer than
// the platform accepts.
void print_path_length_refusal(size_t length, size_t limit);

// "*** path1 %s cannot be accessed\n" and "*** Error %u %s\n" with the code
// and text of the last open: a directory that cannot be enumerated.
void print_unreadable_directory(const std::string& directory);

// ---- Verify, list and seek
// ----------------------------------------------------

// The start of a verified file's line: "%10llu %-30s" with size and entry
// name while directories are listed, else "%-64s" with the full name.
void print_verify_line_start(const std::string& fullName, const char* entryName,
                             uint64_t size);
// "OK  \n": every chunk was read.
void print_verify_ok();
// "Seek\n": the seek test positioned the file.
void print_seek_done();
// "\n": ends the line of a file the listing benchmark opened.
void print_line_end();
// "%-78s\n": a file listed without being opened.
void print_listed_file(const std::string& fullName);
// "*** path1 %s cannot be accessed\n" and "*** Error %u %s\n": a file that
// cannot be opened, or whose details cannot be read.
void print_verify_open_failure(const std::string& name);

// ---- Compare
// -------------------------------------------------------------------

// "*** path1 %s\n" and "*** Error %u %s\n": a path1 file that cannot be
// opened.
void print_path1_open_failure(const std::string& name1);
// "*** path2 %s no match\n" when the path2 file does not exist (code 2),
// else "*** path2 %s\n" and "*** Error %u %s\n".
void print_path2_open_failure(const std::string& name2);
// "*** path2 %s no match (the same file as %s)\n": the path2 file that
// another path1 name of the folder opened already.
void print_path2_taken(const std::string& name2, const std::string& owner2);
// "%10llu %-30s " with size1 and the entry name (listing level): the start
// of a compared file's line.
void print_compare_line_start(uint64_t size1, const char* entryName);
// "** starting at %llu files differ" while files are listed (the line names
// the file already), else "** %s starting at %llu files differ" with name1.
// No line end: the verdict adds it.
void print_difference(const char* name1, uint64_t offset);

// "*** path2 %s not in path1\n" (/x): an entry of path2 that path1 lacks;
// a folder's name ends with the separator.
void print_only_in_path2(const std::string& name2);
// "*** path2 %s cannot be accessed\n" and "*** Error %u %s\n" (/x): a
// path2 folder whose entries cannot be listed.
void print_unreadable_path2_directory(const std::string& directory2);

struct CompareVerdict {
  uint64_t size1;
  uint64_t size2;
  bool sizesDiffer;
  bool datesDiffer;
  // The contents differed or a read failed: their text is already out.
  bool contentFailed;
};
// The end of a compared file's line: "same\n" (listing level) when nothing
// differs; else the line's start when files are not listed, "same" unless
// the contents failed, " ** sizes differ %llu", " ** dates differ" and "\n".
void print_compare_verdict(const char* entryName,
                           const CompareVerdict& verdict);

// ---- Audit against a checksum list
// ---------------------------------------------------

// "same\n" (listing level) after the compare line start: the digest is
// the list's.
void print_audit_same();
// "** digests differ\n" while files are listed (the line names the file),
// else "** %s digests differ\n" with the full name.
void print_audit_differs(const std::string& fullName);
// "*** path1 %s new, not in the list\n": a file the list does not name.
void print_audit_new(const std::string& fullName);
// "*** path1 %s missing\n": a name of the list the walk did not meet.
void print_audit_missing(const std::string& fullName);
// "*** %s line %llu skipped: %s\n" with the list's name, the line number
// and why: a line of the list that is not taken.
void print_skipped_list_line(const std::string& listName, uint64_t line,
                             const char* why);

// ---- Both passes
// ------------------------------------------------------------------

// "\nRead Error %s\n", "***  Error %u %s\n" and "    starting at offset %llu
// - rest of file skipped\n": the leading line end closes the file's line.
// The code's "Read " text replaces the last open's text.
void print_read_failure(const char* name, platform::SystemError error,
                        uint64_t offset);

// "%3d%%\b\b\b\b" on the console: the in-place percentage of a file being
// read, at most once per 10 points, only when standard output is a terminal,
// never with a log file or with file listing off. The next line's text
// overwrites it.
struct Progress {
  uint64_t total;
  int64_t nextShown;
};
void show_progress(Progress* progress, uint64_t offset);

#endif  // QUORV_TREE_FILE_LINES_H_
