// File-name pattern matching with the rules of the Windows directory search.
#ifndef QUORV_PLATFORM_COMMON_WILDCARD_H_
#define QUORV_PLATFORM_COMMON_WILDCARD_H_

#include <string_view>

// "*" matches any run of characters and "?" any one character, case
// sensitively. A pattern ending in ".*" also matches the name without any
// extension, so "*.*" matches every name and "readme.*" matches "readme".
bool wildcard_matches(std::string_view pattern, std::string_view name);

#endif  // QUORV_PLATFORM_COMMON_WILDCARD_H_
