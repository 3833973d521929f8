// Turns a path argument into drive, directory and file-name pattern.
#ifndef QUORV_RUN_RESOLVE_PATH_H_
#define QUORV_RUN_RESOLVE_PATH_H_

#include <string>

#include "quorv/records.h"

// True when the argument names an existing directory, possibly with a
// pattern. The current drive is the same afterwards.
bool resolve_path(const std::string& argument, ResolvedPath* resolved);

// The root of a tree: drive followed by directory.
std::string tree_root(const ResolvedPath& resolved);

#endif  // QUORV_RUN_RESOLVE_PATH_H_
