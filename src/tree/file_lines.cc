/*
 * Formats the lines about files and directories and hands them to emit, at listing level for
 * routine results and at report level for directories and problems. Names pass through
 * display_name with a local string that must live until emit returns, since the returned pointer
 * may point into it. Open failures take their code and text from the global g_lastOpenError, so
 * they must be printed before another open replaces it. A compared file's line is built by several
 * calls in order: its start, a difference if there is one, then the verdict that ends it.
 */
#include "tree/file_lines.h"

#include "quorv/records.h"
#include "support/display_name.h"
#include "support/emit.h"
#include "support/status_line.h"
#include "tree/open_read.h"

namespace {

// uint64_t is unsigned long on some platforms and unsigned long long on others; the cast makes the
// argument fit %llu on both.
unsigned long long wide(uint64_t value) {
  return static_cast<unsigned long long>(value);
}

// "*** Error %u %s\n" with the code and text of the last open.
void print_open_error() {
  emit(MSG_REPORT, "*** Error %u %s\n",
       platform::code_number(g_lastOpenError.error.code),
       g_lastOpenError.text.c_str());
}

}  // namespace

void print_directory_line(const std::string& directory) {
  std::string shown;
  const char* name = display_name(directory, &shown);
  // The blanks come from "%*s" with an empty string, because the width in "%-72s" counts bytes and
  // would misalign names with multibyte characters.
  emit(MSG_REPORT, " Dir= %s%*s\n", name, padding_to_columns(name, 72), "");
}

void print_path_length_refusal(size_t length, size_t limit) {
  // The console always shows it; a log file gets it as well, so that the
  // record of the run says what was not walked.
  if (log_file_open()) console(" path length %zu > %zu\n", length, limit);
  emit(MSG_REPORT, " path length %zu > %zu\n", length, limit);
}

void print_unreadable_directory(const std::string& directory) {
  std::string shown;
  emit(MSG_REPORT, "*** path1 %s cannot be accessed\n",
       display_name(directory, &shown));
  print_open_error();
}

void print_verify_line_start(const std::string& fullName, const char* entryName,
                             uint64_t size) {
  std::string shown;
  // Leaves the line open: OK, Seek, a bare line end or a read failure finishes it.
  if (g_settings.listDirectories) {
    const char* name = display_name(entryName, &shown);
    emit(MSG_LISTING, "%10llu %s%*s", wide(size), name,
         padding_to_columns(name, 30), "");
  } else {
    const char* name = display_name(fullName, &shown);
    emit(MSG_LISTING, "%s%*s", name, padding_to_columns(name, 64), "");
  }
}

// The two trailing blanks make the text four characters wide, so it covers a percentage that
// show_progress left at this spot.
void print_verify_ok() { emit(MSG_LISTING, "OK  \n"); }

void print_seek_done() { emit(MSG_LISTING, "Seek\n"); }

void print_line_end() { emit(MSG_LISTING, "\n"); }

void print_listed_file(const std::string& fullName) {
  std::string shown;
  const char* name = display_name(fullName, &shown);
  emit(MSG_LISTING, "%s%*s\n", name, padding_to_columns(name, 78), "");
}

void print_verify_open_failure(const std::string& name) {
  std::string shown;
  emit(MSG_REPORT, "*** path1 %s cannot be accessed\n",
       display_name(name, &shown));
  print_open_error();
}

void print_path1_open_failure(const std::string& name1) {
  std::string shown;
  emit(MSG_REPORT, "*** path1 %s\n", display_name(name1, &shown));
  print_open_error();
}

void print_path2_open_failure(const std::string& name2) {
  std::string shown;
  // Only this code counts as a missing partner and goes without an error line; other failures,
  // such as denied access, show their code and text.
  if (g_lastOpenError.error.code == platform::ErrorCode::kFileNotFound) {
    emit(MSG_REPORT, "*** path2 %s no match\n", display_name(name2, &shown));
    return;
  }
  emit(MSG_REPORT, "*** path2 %s\n", display_name(name2, &shown));
  print_open_error();
}

void print_only_in_path2(const std::string& name2) {
  std::string shown;
  emit(MSG_REPORT, "*** path2 %s not in path1\n", display_name(name2, &shown));
}

void print_unreadable_path2_directory(const std::string& directory2) {
  std::string shown;
  emit(MSG_REPORT, "*** path2 %s cannot be accessed\n",
       display_name(directory2, &shown));
  print_open_error();
}

void print_path2_taken(const std::string& name2, const std::string& owner2) {
  // Two strings are needed because both names are arguments of one emit call; with a shared one,
  // the second conversion could overwrite the first.
  std::string shown;
  std::string shownOwner;
  emit(MSG_REPORT, "*** path2 %s no match (the same file as %s)\n",
       display_name(name2, &shown), display_name(owner2, &shownOwner));
}

void print_compare_line_start(uint64_t size1, const char* entryName) {
  std::string shown;
  const char* name = display_name(entryName, &shown);
  emit(MSG_LISTING, "%10llu %s%*s ", wide(size1), name,
       padding_to_columns(name, 30), "");
}

// Printed at report level although the line's start is only at listing level, so a difference does
// not depend on the listing being shown.
void print_difference(const char* name1, uint64_t offset) {
  if (g_settings.listFiles) {
    emit(MSG_REPORT, "** starting at %llu files differ", wide(offset));
  } else {
    std::string shown;
    emit(MSG_REPORT, "** %s starting at %llu files differ",
         display_name(name1, &shown), wide(offset));
  }
}

// For sizes 10 and 12 with equal contents and dates, the first test fails, "same" is printed, then
// " ** sizes differ 12" and the line end. With file listing off, size 10 and the entry name come
// first.
void print_compare_verdict(const char* entryName,
                           const CompareVerdict& verdict) {
  if (!verdict.sizesDiffer && !verdict.datesDiffer && !verdict.contentFailed) {
    emit(MSG_LISTING, "same\n");
    return;
  }
  if (!verdict.contentFailed) {
    // Without file listing the line's start was not shown.
    if (!g_settings.listFiles) {
      std::string shown;
      const char* name = display_name(entryName, &shown);
      emit(MSG_REPORT, "%10llu %s%*s ", wide(verdict.size1), name,
           padding_to_columns(name, 30), "");
    }
    emit(MSG_REPORT, "same");
  }
  // These parts are appended to whatever is already on the line, either "same" or the text of a
  // content failure, hence their leading blank.
  if (verdict.sizesDiffer) {
    emit(MSG_REPORT, " ** sizes differ %llu", wide(verdict.size2));
  }
  if (verdict.datesDiffer) emit(MSG_REPORT, " ** dates differ");
  emit(MSG_REPORT, "\n");
}

void print_audit_same() { emit(MSG_LISTING, "same\n"); }

void print_audit_differs(const std::string& fullName) {
  // Unlike print_difference, both shapes end the line themselves, as no verdict call follows to do
  // it.
  if (g_settings.listFiles) {
    emit(MSG_REPORT, "** digests differ\n");
    return;
  }
  std::string shown;
  emit(MSG_REPORT, "** %s digests differ\n", display_name(fullName, &shown));
}

void print_audit_new(const std::string& fullName) {
  std::string shown;
  emit(MSG_REPORT, "*** path1 %s new, not in the list\n",
       display_name(fullName, &shown));
}

void print_audit_missing(const std::string& fullName) {
  std::string shown;
  emit(MSG_REPORT, "*** path1 %s missing\n", display_name(fullName, &shown));
}

void print_skipped_list_line(const std::string& listName, uint64_t line,
                             const char* why) {
  std::string shown;
  emit(MSG_REPORT, "*** %s line %llu skipped: %s\n",
       display_name(listName, &shown), wide(line), why);
}

void print_read_failure(const char* name, platform::SystemError error,
                        uint64_t offset) {
  // Has to run before the lines below: it puts the text for this error into g_lastOpenError.text,
  // which the second line prints. The code comes from `error` itself.
  error_name_text(error, "Read ");
  std::string shown;
  emit(MSG_REPORT, "\nRead Error %s\n", display_name(name, &shown));
  emit(MSG_REPORT, "***  Error %u %s\n", platform::code_number(error.code),
       g_lastOpenError.text.c_str());
  emit(MSG_REPORT, "    starting at offset %llu - rest of file skipped\n",
       wide(offset));
}

void show_progress(Progress* progress, uint64_t offset) {
  // Comes before the early return so that the status line learns the offset even when no
  // percentage is shown.
  status_file_offset(offset);
  // Backspaces overwrite only on a screen: a file or pipe gets the lines.
  if (log_file_open() || !g_settings.listFiles || !console_is_terminal()) {
    return;
  }
  // Past 22,000,000 bytes the percentage divides first: kept so that the
  // shown steps match earlier releases on large files.
  const uint64_t percentage = offset < 22000000
                                  ? offset * 100 / progress->total
                                  : offset / (progress->total / 100);
  // Of 1,000,000 bytes, offset 250,000 gives 25; with `nextShown` at 20 it is printed and the next
  // step becomes 35, ten past the value shown rather than the next multiple of ten. Dividing first
  // can round up: offset 22,000,000 of 22,000,050 gives 100, where multiplying first would give
  // 99. `total` must be above zero.
  if (static_cast<int64_t>(percentage) < progress->nextShown) return;
  // The number and percent sign take four characters, and the four backspaces return the cursor to
  // where they began.
  console("%3d%%\b\b\b\b", static_cast<int>(percentage));
  flush_console_for_viewer();
  progress->nextShown = static_cast<int64_t>(percentage) + 10;
}
