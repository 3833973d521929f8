// The counting walk: on a thread of its own, it lists the run's selection
// (the pattern, /s, /min and /max) ahead of the checking walk, directories
// and sizes only, and adds up the files and bytes the run will check.
#ifndef QUORV_TREE_COUNT_WALK_H_
#define QUORV_TREE_COUNT_WALK_H_

#include <string>

#include "support/status_line.h"

// Starts counting the tree below `directory` (ending in the separator)
// with `pattern` into `totals`, which must outlive the thread (it sets
// `released` when done with it). False when no thread could be started.
bool start_count_walk(const std::string& directory, const std::string& pattern,
                      CountProgress* totals);

#endif  // QUORV_TREE_COUNT_WALK_H_
