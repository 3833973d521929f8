// Opening files for reading, naming system error codes, and the report of a
// failed read.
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

// The line under a failed open: "*** Error N Open NAME" for the last open.
void print_open_error();
// A path that was not found stops the run when errors stop it: the tree
// under it is missing, so nothing further can match.
void stop_if_path_not_found();

// Prints the three-line read failure report; stops the run when errors
// stop it.
void report_read_error(const char* name, uint64_t offset);

#endif  // QUORV_TREE_OPEN_READ_H_
