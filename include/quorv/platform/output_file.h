// Files the tool writes besides its log: a checksum list, written under a
// temporary name beside its own and put in its place when complete, so
// that a list is never seen half written.
#ifndef QUORV_PLATFORM_OUTPUT_FILE_H_
#define QUORV_PLATFORM_OUTPUT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "quorv/platform/file.h"  // FileIdentity

namespace platform {

struct OutputFile;  // opaque

// Creates a new, empty file in the folder of `name`, under a name of its
// own (given in `temporaryName`) that no other file holds. Null on failure,
// with the system's words in system_message().
OutputFile* create_file_beside(const char* name, std::string* temporaryName);
// Writes all of `data`; false when any of it was not written (disk full).
bool write_output(OutputFile* file, const void* data, size_t length);
// Makes what was written durable and closes the file; false when any of
// it was lost. The file is closed either way.
bool close_output(OutputFile* file);
bool output_identity(OutputFile* file, FileIdentity* identity);

// Gives `from` the name `to`, in place of any file of that name.
bool replace_file(const char* from, const char* to);
bool remove_file(const char* name);

// The identity of the file `name` names; false when it cannot be found.
bool file_identity(const char* name, FileIdentity* identity);

// The system's own words for the last failure of the calling thread's
// services above.
std::string system_message();

}  // namespace platform

#endif  // QUORV_PLATFORM_OUTPUT_FILE_H_
