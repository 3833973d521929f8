// What one file's check came to, and the rules every pass applies to each
// file: the size window, the allocated-size rounding and the stop rule.
#ifndef QUORV_TREE_FILE_OUTCOME_H_
#define QUORV_TREE_FILE_OUTCOME_H_

#include <cstdint>

enum class FileOutcome {
  kPassed,    // checked and found as it should be
  kReported,  // a problem reported and counted that never stops the run
  // A failure that stops the run while errors stop it: a read failure, a
  // content difference, or a path that is not found (the tree below it is
  // missing, so nothing further can match).
  kFailed,
};

// The one place that turns a file's outcome into a stop request.
void apply_stop_rule(FileOutcome outcome);

// The size window of /min and /max.
bool in_size_window(uint64_t size);

// Size rounded up to whole sectors of tree 1.
uint64_t allocated_size(uint64_t size);

// What requests of tree `tree` (0 or 1) are rounded to: whole sectors of
// its own where the cache is passed by, else nothing (0).
uint32_t request_unit_of_tree(int tree);

#endif  // QUORV_TREE_FILE_OUTCOME_H_
