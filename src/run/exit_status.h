// The exit status of /rc: what a run found, as bits that add up, so that a
// script can act on a run without reading its summary.
#ifndef QUORV_RUN_EXIT_STATUS_H_
#define QUORV_RUN_EXIT_STATUS_H_

#include <cstdint>
#include <string>

#include "quorv/records.h"

enum ExitStatusBit : int {
  kStatusDiffer = 1,          // contents or size
  kStatusMissingInPath2 = 2,  // a file of path1 has no twin in path2
  kStatusUnreadable = 4,      // a file or folder failed to read or open
  kStatusDatesDiffer = 8,     // compared times differ
  kStatusOnlyInPath2 = 16,    // entries only path2 holds
  kStatusNotAllChecked = 32,  // stopped, cancelled, or no file found
};

// How a run ended, beside its counts.
struct RunEnd {
  StopRequest stop = StopRequest::kNone;
  // A stop left an entry that still had to be checked.
  bool entriesLeft = false;
};

// Whether the stop left anything unchecked: a stop after the last entry
// that needed its turn did not.
inline bool stopped_early(const RunEnd& end) {
  return end.stop != StopRequest::kNone && end.entriesLeft;
}

// 0 when every selected file was checked and found fine.
int exit_status_bits(const RunCounters& counters, const RunEnd& end);

// An audit's findings against its list: a file that differs from it,
// a name of the list the walk did not meet, a file the list does not name.
// Read failures are in the counters already.
int audit_status_bits(uint32_t differ, uint32_t missing, uint32_t added);

// The bits spelled out: "1 differ, 32 not all checked".
std::string exit_status_text(int bits);

#endif  // QUORV_RUN_EXIT_STATUS_H_
