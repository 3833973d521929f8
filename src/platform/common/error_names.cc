// The printed names of the error codes, as the error lines show them.
#include "quorv/platform/error.h"

namespace platform {

namespace {

// Codes 1 to 38; most names are padded to 25 characters.
constexpr const char* kErrorNames[] = {
    "ERROR_INVALID_FUNCTION   ", "ERROR_FILE_NOT_FOUND     ",
    "ERROR_PATH_NOT_FOUND     ", "ERROR_TOO_MANY_OPEN_FILES",
    "ERROR_ACCESS_DENIED      ", "ERROR_INVALID_HANDLE     ",
    "ERROR_CTL_BLOCKS_TRASHED ", "ERROR_NOT_ENOUGH_MEMORY  ",
    "ERROR_INVALID_BLOCK      ", "ERROR_BAD_ENVIRONMENT    ",
    "ERROR_BAD_FORMAT         ", "ERROR_INVALID_ACCESS     ",
    "ERROR_INVALID_DATA       ", "ERROR_OUT_OF_MEMORY      ",
    "ERROR_INVALID_DRIVE      ", "ERROR_CURRENT_DIRECTORY  ",
    "ERROR_NOT_SAME_DEVICE    ", "ERROR_NO_MORE_FILES      ",
    "ERROR_WRITE_PROTECT      ", "ERROR_BAD_UNIT           ",
    "ERROR_NOT_READY          ", "ERROR_INVALID_REQUEST    ",
    "ERROR_CRC                ", "ERROR_BAD_LENGTH         ",
    "ERROR_SEEK               ", "ERROR_NOT_DOS_DISK       ",
    "ERROR_SECTOR_NOT_FOUND   ", "ERROR_OUT_OF_PAPER       ",
    "ERROR_WRITE_FAULT        ", "ERROR_READ_FAULT         ",
    "ERROR_GEN_FAILURE        ", "ERROR_SHARING_VIOLATION  ",
    "ERROR_LOCK_VIOLATION     ", "ERROR_WRONG_DISK         ",
    "ERROR_FCB_UNAVAILABLE    ", "ERROR_SHARING_BUFFER_EXCEEDED",
    "ERROR_Spare              ", "ERROR ERROR_HANDLE_EOF   ",
};
// Counted from the table itself, so the range check in error_name follows when a name is added at
// the end.
constexpr uint32_t kNamedCodes = sizeof(kErrorNames) / sizeof(kErrorNames[0]);

}  // namespace

// A name's place in the table is its code less one: code 2 reads kErrorNames[1], the
// file-not-found name. Inserting or moving an entry would therefore rename the codes after it. The
// text returned is a literal that lives for the whole run, and the caller must not free it.
const char* error_name(ErrorCode code) {
  const uint32_t number = code_number(code);
  // Code 0 has to be kept out, since 0 - 1 wraps in unsigned arithmetic to an index far past the
  // table.
  if (number >= 1 && number <= kNamedCodes) return kErrorNames[number - 1];
  return "Unusual error not in table?";
}

}  // namespace platform
