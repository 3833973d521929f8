#include "run/exit_status.h"

namespace {

struct BitName {
  int bit;
  const char* name;
};

constexpr BitName kBitNames[] = {
    {kStatusDiffer, "differ"},
    {kStatusMissingInPath2, "missing in path2"},
    {kStatusUnreadable, "failed to read or open"},
    {kStatusDatesDiffer, "dates differ"},
    {kStatusOnlyInPath2, "only in path2"},
    {kStatusNotAllChecked, "not all checked"},
};

}  // namespace

int exit_status_bits(const RunCounters& counters, const RunEnd& end) {
  int bits = 0;
  if (counters.filesDiffer != 0) bits |= kStatusDiffer;
  if (counters.path2Missing != 0) bits |= kStatusMissingInPath2;
  // A failed file that did not differ failed to read; a path2 file that
  // could not be opened and is there failed to open.
  const bool readFailed = counters.failedFiles > counters.filesDiffer;
  const bool path2Unopened = counters.path2Unreadable > counters.path2Missing;
  if (counters.path1Unreadable != 0 || readFailed || path2Unopened) {
    bits |= kStatusUnreadable;
  }
  if (counters.datesDiffer != 0) bits |= kStatusDatesDiffer;
  if (counters.onlyInPath2 != 0) bits |= kStatusOnlyInPath2;
  // Findings of other kinds go above this line: a run that found nothing at
  // all, not even a file, checked nothing.
  const bool foundNothing = bits == 0 && counters.files == 0;
  if (stopped_early(end) || foundNothing) bits |= kStatusNotAllChecked;
  return bits;
}

int audit_status_bits(uint32_t differ, uint32_t missing, uint32_t added) {
  int bits = 0;
  if (differ != 0) bits |= kStatusDiffer;
  if (missing != 0) bits |= kStatusMissingInPath2;
  if (added != 0) bits |= kStatusOnlyInPath2;
  return bits;
}

std::string exit_status_text(int bits) {
  if (bits == 0) return "every file checked and fine";
  std::string text;
  for (const BitName& named : kBitNames) {
    if ((bits & named.bit) == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::to_string(named.bit);
    text += ' ';
    text += named.name;
  }
  return text;
}
