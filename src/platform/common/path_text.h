// Path splitting and joining over a separator character, shared by the
// platform layers that have no system service for it.
#ifndef QUORV_PLATFORM_COMMON_PATH_TEXT_H_
#define QUORV_PLATFORM_COMMON_PATH_TEXT_H_

#include <string>

#include "quorv/platform/paths.h"

// `drives` says whether a leading letter and colon is a drive.
platform::PathParts split_path_text(const std::string& path, char separator,
                                    bool drives);
std::string join_path_text(const std::string& drive,
                           const std::string& directory,
                           const std::string& name,
                           const std::string& extension, char separator);

#endif  // QUORV_PLATFORM_COMMON_PATH_TEXT_H_
