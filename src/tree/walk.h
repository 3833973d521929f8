// The depth-first walk of tree 1 and the per-directory passes it triggers.
#ifndef QUORV_TREE_WALK_H_
#define QUORV_TREE_WALK_H_

#include <string>

void walk_directory(const std::string& base, const std::string& sub,
                    const std::string& pattern);

#endif  // QUORV_TREE_WALK_H_
