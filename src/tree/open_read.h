// Naming system error codes, and keeping the code of the last open.
#ifndef QUORV_TREE_OPEN_READ_H_
#define QUORV_TREE_OPEN_READ_H_

#include "quorv/platform/error.h"

// Sets g_lastOpenError.text to the action word and the code's name.
void error_name_text(platform::ErrorCode code, const char* action);

// Keeps the code of an open (of a file or a directory) and its "Open " text.
void record_open_error(platform::ErrorCode code);

#endif  // QUORV_TREE_OPEN_READ_H_
