/*
 * Turns the counters and settings of a finished run into its closing report. print_run_report
 * picks one mode, replaces a zero processing time before deriving a rate from it, and lets the
 * mode's report function print the findings and answer with a number of beeps. The stop notice,
 * the beeps, the time line, the exit status, the JSON summary and the closing of the log follow in
 * that order. The figures come from globals that are read again at several points, so the walk and
 * the checksum work must have ended before the call. A JSON or log file that cannot be finished
 * ends the process with status 100 instead of returning what the run found.
 */
#include "run/run_report.h"

#include <cstdio>

#include "quorv/platform/clock.h"
#include "quorv/platform/console.h"
#include "quorv/records.h"
#include "run/exit_status.h"
#include "support/display_name.h"
#include "support/emit.h"
#include "support/json_lines.h"
#include "tree/checksums.h"

namespace {

// Room for twelve digits and their three commas, 999,999,999,999; a larger number widens the
// field.
constexpr int kNumberWidth = 15;

// The largest 64-bit value has 20 digits, so the buffer of 32 holds it with its terminator and
// snprintf cuts nothing. The result carries leading spaces: 1234567 gives "1,234,567" after six of
// them.
std::string grouped_number(uint64_t value) {
  char digits[32];
  snprintf(digits, sizeof digits, "%llu",
           static_cast<unsigned long long>(value));
  return format_thousands(digits, kNumberWidth);
}

// Chosen once per report and handed on, so that the wording, the unit of the rate and the JSON
// fields agree.
enum class RunMode { kCompare, kDirectoryList, kSeek, kVerify, kAudit };

// The order of the tests is the priority when several settings are on. A second path makes the run
// a compare whatever else is set, an audit comes before a directory list or a seek, and verify is
// what remains.
RunMode run_mode() {
  if (!g_settings.path2.empty()) return RunMode::kCompare;
  if (auditing()) return RunMode::kAudit;
  if (g_settings.directoriesOnly) return RunMode::kDirectoryList;
  if (seek_mode(g_settings)) return RunMode::kSeek;
  return RunMode::kVerify;
}

// Returns the number of beeps: 3 for a problem, 1 when files were compared without one, 2 when
// there was no file. Different dates are reported but do not count as a problem: 10 files with 2
// differing dates and no other finding still give "All files are the same" and one beep.
int report_compare(const std::string& bytesText) {
  std::string shown1;
  std::string shown2;
  // Each name gets a string of its own, because both results are in use during the same call.
  emit(MSG_REPORT, "Compared %s to %s\n", display_name(g_trees.root1, &shown1),
       display_name(g_trees.root2, &shown2));
  emit(MSG_REPORT,
       "Compared %u directories %u files, %s bytes (%u .dot Dirs)\n",
       g_counters.directories, g_counters.files, bytesText.c_str(),
       g_counters.dotDirectories);
  // Entries only path2 holds (/x) leave the copy unlike the original.
  if (g_counters.failedFiles != 0 || g_counters.path1Unreadable != 0 ||
      g_counters.path2Unreadable != 0 || g_counters.onlyInPath2 != 0) {
    if (g_counters.failedFiles != 0) {
      emit(MSG_REPORT, " *** %u files failed to compare ***\n",
           g_counters.failedFiles);
    }
    if (g_counters.path1Unreadable != 0) {
      emit(MSG_REPORT, " *** %u files path1 could not be accessed ***\n",
           g_counters.path1Unreadable);
    }
    if (g_counters.path2Unreadable != 0) {
      emit(MSG_REPORT, " *** %u files path2 could not be accessed ***\n",
           g_counters.path2Unreadable);
    }
    if (g_counters.onlyInPath2 != 0) {
      emit(MSG_REPORT, " *** %u entries only in path2 ***\n",
           g_counters.onlyInPath2);
    }
    // The dates line appears here as well as after the success line, since this branch returns
    // before reaching that one.
    if (g_counters.datesDiffer != 0) {
      emit(MSG_REPORT, " *** %u files had different dates ***\n",
           g_counters.datesDiffer);
    }
    return 3;
  }
  if (g_counters.files != 0) {
    emit(MSG_REPORT, " *** All files are the same ***\n");
    if (g_counters.datesDiffer != 0) {
      emit(MSG_REPORT, " *** %u files had different dates ***\n",
           g_counters.datesDiffer);
    }
    return 1;
  }
  // Reached with no file counted and no problem found, so an empty selection does not pass for a
  // successful compare.
  emit(MSG_REPORT, " *** No files found ***\n");
  return 2;
}

// Each kind of finding of an audit; returns the number of beeps.
int report_audit(const std::string& bytesText) {
  std::string shownRoot;
  std::string shownList;
  emit(MSG_REPORT, "Audited %s against %s\n",
       display_name(g_trees.root1, &shownRoot),
       display_name(g_settings.auditListName, &shownList));
  emit(MSG_REPORT, "Audited %u directories %u files, %s bytes (%u .dot Dirs)\n",
       g_counters.directories, g_counters.files, bytesText.c_str(),
       g_counters.dotDirectories);
  // The audit's own findings live in the checksum counters, while read failures and unreadable
  // files come from the run counters; the table below brings both together.
  const ChecksumCounters& found = g_checksumCounters;
  emit(MSG_REPORT, " %u files are the same as the list\n", found.same);
  // Each text is used as the format string for its count, so it must hold exactly one %u and no
  // other conversion.
  struct Finding {
    uint32_t count;
    const char* text;
  };
  const Finding findings[] = {
      {found.differ, " *** %u files differ from the list ***\n"},
      {g_counters.failedFiles, " *** %u files failed to read ***\n"},
      {g_counters.path1Unreadable, " *** %u files could not be accessed ***\n"},
      {found.added, " *** %u files are new, not in the list ***\n"},
      {found.missing, " *** %u files of the list are missing ***\n"},
      {found.skippedLines, " *** %u lines of the list were skipped ***\n"},
  };
  // One nonzero row is enough to rule out the success line, skipped lines of the list included: a
  // list that was partly unreadable has not confirmed the whole tree.
  bool problems = false;
  for (const Finding& finding : findings) {
    if (finding.count == 0) continue;
    emit(MSG_REPORT, finding.text, finding.count);
    problems = true;
  }
  if (problems) return 3;
  // Files were counted and no row of the table fired.
  if (g_counters.files != 0) {
    emit(MSG_REPORT, " *** All files are the same as the list ***\n");
    return 1;
  }
  emit(MSG_REPORT, " *** No files found ***\n");
  return 2;
}

// The outcome of a verify or seek run; returns the number of beeps.
int report_verify_outcome() {
  if (g_counters.failedFiles != 0 || g_counters.path1Unreadable != 0) {
    if (g_counters.failedFiles != 0) {
      emit(MSG_REPORT, " *** %u files failed to verify ***\n",
           g_counters.failedFiles);
    }
    if (g_counters.path1Unreadable != 0) {
      emit(MSG_REPORT, " *** %u files could not be accessed ***\n",
           g_counters.path1Unreadable);
    }
    return 3;
  }
  if (g_counters.files != 0) {
    emit(MSG_REPORT, " *** All files are ok ***\n");
    return 1;
  }
  emit(MSG_REPORT, " *** No files found ***\n");
  return 2;
}

// Splits milliseconds into seconds and a three-digit rest, where %03u keeps the leading zeros:
// 1050 ms prints as 1.050, not 1.50. The processing time passed in has already been through the
// zero-time rule; the wall time is the measured one.
void print_time_line(RunMode mode, uint32_t processingMs, uint32_t wallMs,
                     const std::string& rateText) {
  const unsigned seconds = processingMs / 1000;
  const unsigned milliseconds = processingMs % 1000;
  const unsigned wallSeconds = wallMs / 1000;
  const unsigned wallMilliseconds = wallMs % 1000;
  switch (mode) {
    case RunMode::kDirectoryList:
      emit(MSG_REPORT,
           " %1u.%03u seconds (%s dirnames/sec)  clock = %1u.%03u secs\n",
           seconds, milliseconds, rateText.c_str(), wallSeconds,
           wallMilliseconds);
      break;
    case RunMode::kSeek: {
      // The average comes in microseconds and is printed as milliseconds with three decimals. 100
      // files in 600 ms are 300 positionings of 2000 microseconds each, shown as 2.000.
      const uint64_t average =
          seek_average_microseconds(processingMs, g_counters.files);
      emit(MSG_REPORT,
           " %1u.%03u seconds (%1llu.%03llu avg)  clock = %1u.%03u secs\n",
           seconds, milliseconds,
           static_cast<unsigned long long>(average / 1000),
           static_cast<unsigned long long>(average % 1000), wallSeconds,
           wallMilliseconds);
      break;
    }
    // These three modes measure bytes, so they share one line.
    case RunMode::kCompare:
    case RunMode::kVerify:
    case RunMode::kAudit:
      emit(MSG_REPORT,
           " %1u.%03u seconds (%s bytes/sec)  clock = %1u.%03u secs\n", seconds,
           milliseconds, rateText.c_str(), wallSeconds, wallMilliseconds);
      break;
  }
}

// The counts above cover only what came before a stop that left entries.
void report_stop(const RunEnd& end) {
  // A run that stopped_early does not report as cut short gets no notice, and its counts stand as
  // they are.
  if (!stopped_early(end)) return;
  if (end.stop == StopRequest::kCancelled) {
    emit(MSG_REPORT, " *** Cancelled: the rest was not checked ***\n");
  } else {
    emit(MSG_REPORT,
         " *** Stopped at the first problem: the rest was not checked (/e "
         "checks every file) ***\n");
  }
}

// The words are values in the JSON file, so changing one affects whoever reads that file. The
// switch has no default, which lets a compiler warn when a new mode is not handled.
const char* mode_word(RunMode mode) {
  switch (mode) {
    case RunMode::kCompare:
      return "compare";
    case RunMode::kDirectoryList:
      return "list";
    case RunMode::kSeek:
      return "seek";
    case RunMode::kAudit:
      return "audit";
    case RunMode::kVerify:
      break;
  }
  return "verify";
}

// The last object of the JSON Lines file: the summary's counts and the
// times of the time line, then the file is closed; one that lost a write
// is fatal, as a log file is.
void finish_json(RunMode mode, const RunEnd& end, uint32_t processingMs,
                 uint32_t wallMs, uint64_t rate) {
  // Without an open JSON file there is nothing to write or close.
  if (!json_file_open()) return;
  JsonObject object;
  json_text(&object, "type", "summary");
  json_text(&object, "mode", mode_word(mode));
  json_number(&object, "directories", g_counters.directories);
  json_number(&object, "dot_directories", g_counters.dotDirectories);
  json_number(&object, "files", g_counters.files);
  json_number(&object, "bytes", g_counters.allocatedBytes);
  json_number(&object, "failed", g_counters.failedFiles);
  json_number(&object, "path1_unreadable", g_counters.path1Unreadable);
  // The fields that concern a second tree appear only for a compare; a reader of the file must
  // expect them to be absent otherwise.
  if (mode == RunMode::kCompare) {
    json_number(&object, "path2_unreadable", g_counters.path2Unreadable);
    json_number(&object, "dates_differ", g_counters.datesDiffer);
    json_number(&object, "only_in_path2", g_counters.onlyInPath2);
  }
  if (mode == RunMode::kAudit) {
    json_number(&object, "audit_same", g_checksumCounters.same);
    json_number(&object, "audit_differ", g_checksumCounters.differ);
    json_number(&object, "audit_new", g_checksumCounters.added);
    json_number(&object, "audit_missing", g_checksumCounters.missing);
  }
  // Stopped or cancelled with entries left unchecked, as the summary says.
  json_flag(&object, "stopped",
            stopped_early(end) && end.stop == StopRequest::kFirstProblem);
  // This flag and the one before it need an early stop and test different requests, so at most one
  // of them is true.
  json_flag(&object, "cancelled",
            stopped_early(end) && end.stop == StopRequest::kCancelled);
  // The bits of /rc, whether or not the process ends with them.
  json_number(&object, "status",
              static_cast<uint64_t>(exit_status_bits(g_counters, end)));
  json_number(&object, "processing_ms", processingMs);
  json_number(&object, "clock_ms", wallMs);
  // The key names the unit, because a directory list divides names by the time and the other modes
  // divide bytes.
  json_number(&object,
              mode == RunMode::kDirectoryList ? "dirnames_per_second"
                                              : "bytes_per_second",
              rate);
  write_json(object);
  // The result of closing decides, as a write may fail before or during it. The message goes
  // through console and the process ends here, ahead of the closing of the log.
  if (!close_json_file()) {
    std::string shown;
    console("Error : ** Could not write JSON file %s\n",
            console_display_name(g_settings.jsonFileName.c_str(), &shown));
    exit_process(100);
  }
}

}  // namespace

// A comma goes before a digit when a multiple of three digits remains, itself included. In
// "1234567" that is at 2, with six remaining, and at 5, with three. The test against count keeps
// "123456" from starting with a comma. The digits are copied unchecked, so a sign would be counted
// as one.
std::string format_thousands(std::string_view digits, int width) {
  const size_t count = digits.size();
  std::string grouped;
  grouped.reserve(count + count / 3 + 1);
  for (size_t i = 0; i < count; ++i) {
    const size_t remaining = count - i;
    if (remaining > 2 && remaining != count && remaining % 3 == 0) {
      grouped += ',';
    }
    grouped += digits[i];
  }
  // A longer number widens the field: no digit is ever cut.
  if (width > 0 && grouped.size() < static_cast<size_t>(width)) {
    grouped.insert(0, static_cast<size_t>(width) - grouped.size(), ' ');
  }
  return grouped;
}

// Leaves a measured time alone, and also a zero time when nothing was processed, where a rate of 0
// is right. Otherwise the outcome carries the time to use from then on: a wall clock of 2 ms gives
// 25, one of 40 ms gives 40 with a half figure of 20.
ZeroTimeOutcome apply_zero_time_rule(uint32_t processingMs, uint32_t wallMs,
                                     bool processedSomething) {
  ZeroTimeOutcome outcome{processingMs, false, false, 0};
  if (processingMs != 0 || !processedSomething) return outcome;
  outcome.applied = true;
  // The wall clock may be 0 as well, and taking it over would leave the time at zero and the rate
  // with it.
  if (wallMs <= 2) {
    outcome.shortClock = true;
    outcome.processingMs = 25;
  } else {
    outcome.halfClockMs = wallMs / 2;
    outcome.processingMs = wallMs;
  }
  return outcome;
}

// The factor 1000 turns milliseconds into seconds: 1,000,000 bytes in 250 ms give 4,000,000. It is
// applied in floating point, where a large byte count cannot wrap as it could in 64-bit integers.
// A float is exact up to 16,777,216 ms, about 4.7 hours; longer times may be rounded. The fraction
// of the result is cut off.
uint64_t rate_per_second(uint64_t amount, uint32_t processingMs) {
  if (processingMs == 0) return 0;
  // The time passes through a float, as it always has: kept so that rates
  // match earlier releases' logs to the last digit.
  const long double seconds = static_cast<float>(processingMs);
  return static_cast<uint64_t>(static_cast<long double>(amount) * 1000.0L /
                               seconds);
}

// No files count as one, which avoids a division by zero. Both products are formed in 64 bits,
// since a processing time above about 71 minutes times 1000 would no longer fit in 32.
uint64_t seek_average_microseconds(uint32_t processingMs, uint32_t files) {
  const uint64_t positionings =
      static_cast<uint64_t>(files == 0 ? 1 : files) * 3;
  return static_cast<uint64_t>(processingMs) * 1000 / positionings;
}

// A count of zero does nothing, not even the flush.
void beep_times(int count) {
  // The beeps take seconds: the summary is out before them.
  if (count > 0) flush_output();
  for (int i = 0; i < count; ++i) {
    // Without anything to sound, nothing waits either.
    if (!platform::sound_tone(1000, 500)) return;
    // The pause stands between tones, so three beeps wait twice and nothing waits after the last
    // one.
    if (i + 1 < count) platform::sleep_milliseconds(1000);
  }
}

// The steps depend on their order: the zero-time rule comes before the rate, the mode's summary
// before the beeps it asks for, and the log is closed after the last line.
int print_run_report(uint32_t processingMs, uint32_t wallMs) {
  const RunMode mode = run_mode();
  // Widened before the addition, so two large counters cannot wrap in 32 bits.
  const uint64_t listedNames =
      static_cast<uint64_t>(g_counters.directories) + g_counters.files;
  // What counts as work follows the mode, as the rate does: names for a directory list, bytes for
  // the rest.
  const bool processedSomething = mode == RunMode::kDirectoryList
                                      ? listedNames != 0
                                      : g_counters.allocatedBytes != 0;
  const ZeroTimeOutcome zero =
      apply_zero_time_rule(processingMs, wallMs, processedSomething);
  if (zero.applied && zero.shortClock) {
    emit(MSG_REPORT, "*** Time is 0 sec, .025 assumed ***\n");
  } else if (zero.applied) {
    emit(MSG_REPORT, "*** Time is 0 sec, .0%u assumed ***\n", zero.halfClockMs);
  }
  // From here on the assumed time replaces the measured one in the rate, the time line and the
  // JSON file.
  processingMs = zero.processingMs;

  const uint64_t rate = rate_per_second(
      mode == RunMode::kDirectoryList ? listedNames : g_counters.allocatedBytes,
      processingMs);
  const std::string bytesText = grouped_number(g_counters.allocatedBytes);
  const std::string rateText = grouped_number(rate);

  // A directory list leaves this at zero, so it ends without a sound.
  int beeps = 0;
  std::string shownRoot;
  const char* root1 = display_name(g_trees.root1, &shownRoot);
  switch (mode) {
    case RunMode::kCompare:
      beeps = report_compare(bytesText);
      break;
    case RunMode::kDirectoryList:
      emit(MSG_REPORT, "Directory List %s\n", root1);
      // The byte count is printed only when the listing was set to open files.
      if (g_settings.openFiles) {
        emit(MSG_REPORT,
             "Listed %u directories %u files, %s bytes (%u .dot Dirs)\n",
             g_counters.directories, g_counters.files, bytesText.c_str(),
             g_counters.dotDirectories);
      } else {
        emit(MSG_REPORT, "Listed %u directories %u files (%u .dot Dirs)\n",
             g_counters.directories, g_counters.files,
             g_counters.dotDirectories);
      }
      break;
    case RunMode::kSeek:
      emit(MSG_REPORT, "Seeked %s\n", root1);
      emit(MSG_REPORT, "Seeked %u directories %u files (%u .dot Dirs)\n",
           g_counters.directories, g_counters.files, g_counters.dotDirectories);
      beeps = report_verify_outcome();
      break;
    case RunMode::kAudit:
      beeps = report_audit(bytesText);
      break;
    case RunMode::kVerify:
      emit(MSG_REPORT, "Verified %s\n", root1);
      emit(MSG_REPORT,
           "Verified %u directories %u files, %s bytes (%u .dot Dirs)\n",
           g_counters.directories, g_counters.files, bytesText.c_str(),
           g_counters.dotDirectories);
      beeps = report_verify_outcome();
      break;
  }
  // One copy of the stop state serves the notice, the exit status and the JSON summary, so the
  // three describe the same end.
  const RunEnd end{g_stopRequest, g_entriesLeft};
  report_stop(end);
  beep_times(beeps);
  print_time_line(mode, processingMs, wallMs, rateText);
  int status = 0;
  // Without this setting the status stays 0 even when problems were found; the report text is then
  // what tells of them.
  if (g_settings.exitStatusBits) {
    status = exit_status_bits(g_counters, end);
    if (auditing()) {
      // The audit bits are added to those already set, so a read failure stays visible beside a
      // difference from the list.
      status |= audit_status_bits(g_checksumCounters.differ,
                                  g_checksumCounters.missing,
                                  g_checksumCounters.added);
    }
    emit(MSG_REPORT, "Exit status %d (%s)\n", status,
         exit_status_text(status).c_str());
  }
  finish_json(mode, end, processingMs, wallMs, rate);
  if (log_file_open()) {
    emit(MSG_REPORT, "\n");
    // A log that lost lines is not the record the person asked for.
    if (!close_log_file()) {
      std::string shown;
      console("Error : ** Could not write Log file %s\n",
              console_display_name(g_settings.logFileName.c_str(), &shown));
      exit_process(100);
    }
  }
  return status;
}
