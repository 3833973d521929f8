// Naming system error codes, and keeping the code of the last open.
#ifndef QUORV_TREE_OPEN_READ_H_
#define QUORV_TREE_OPEN_READ_H_

#include "quorv/platform/error.h"

// Sets g_lastOpenError.text to the action word and the code's name, then,
// where the system gave its own, its name and text in parentheses.
void error_name_text(platform::SystemError error, const char* action);

// Keeps the failure of an open (of a file or a directory) and its "Open "
// text.
void record_open_error(platform::SystemError error);

#endif  // QUORV_TREE_OPEN_READ_H_
