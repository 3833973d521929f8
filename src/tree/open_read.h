// Opening files for reading, and naming system error codes.
#ifndef QUORV_TREE_OPEN_READ_H_
#define QUORV_TREE_OPEN_READ_H_

#include <cstdint>

#include "quorv/platform.h"

// Sets g_lastOpenError.text to the action word and the code's name.
void error_name_text(uint32_t code, const char* action);
const char* error_name(uint32_t code);

platform::FileHandle* open_for_read(const char* name, bool noBuffering);

// Keeps the code of an open (of a file or a directory) and its "Open " text.
void record_open_error(uint32_t code);

#endif  // QUORV_TREE_OPEN_READ_H_
