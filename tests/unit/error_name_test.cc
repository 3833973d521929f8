// The names of system error codes 1 to 38, exactly as the reports print
// them, trailing spaces included.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "quorv/records.h"
#include "tree/open_read.h"

namespace {

const char* const kErrorNames[] = {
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
constexpr const char* kUnusual = "Unusual error not in table?";

TEST(ErrorNameTest, EveryNamedCode) {
  static_assert(sizeof(kErrorNames) / sizeof(kErrorNames[0]) == 38);
  for (uint32_t code = 1; code <= 38; ++code) {
    EXPECT_STREQ(platform::error_name(platform::code_from_number(code)),
                 kErrorNames[code - 1])
        << "code " << code;
  }
}

TEST(ErrorNameTest, CodesOutsideTheTable) {
  for (uint32_t code : {0u, 39u, 87u, 206u, 0xFFFFFFFFu}) {
    EXPECT_STREQ(platform::error_name(platform::code_from_number(code)),
                 kUnusual)
        << "code " << code;
  }
}

TEST(ErrorNameTest, TextIsActionWordAndName) {
  g_lastOpenError = LastOpenError{};
  error_name_text({platform::code_from_number(2), 0}, "Open ");
  EXPECT_EQ(g_lastOpenError.text, "Open ERROR_FILE_NOT_FOUND     ");
  // Each call replaces the text whole.
  error_name_text({platform::code_from_number(23), 0}, "Read ");
  EXPECT_EQ(g_lastOpenError.text, "Read ERROR_CRC                ");
  error_name_text({platform::code_from_number(0), 0}, "Open ");
  EXPECT_EQ(g_lastOpenError.text, "Open Unusual error not in table?");
  error_name_text({platform::code_from_number(39), 0}, "Read ");
  EXPECT_EQ(g_lastOpenError.text, "Read Unusual error not in table?");
  error_name_text({platform::code_from_number(36), 0}, "Open ");
  EXPECT_EQ(g_lastOpenError.text, "Open ERROR_SHARING_BUFFER_EXCEEDED");
  // The code is the open's business, not the naming's.
  EXPECT_EQ(platform::code_number(g_lastOpenError.error.code), 0u);
}

// What the system said comes after the padded name, in parentheses, where
// the platform has its own words for it (POSIX: errno's); the line begins
// as it always has.
TEST(ErrorNameTest, TheSystemsOwnWordsFollowTheName) {
  g_lastOpenError = LastOpenError{};
  const std::string native = platform::native_error_text(EIO);
  error_name_text({platform::ErrorCode::kCrc, EIO}, "Read ");
  EXPECT_EQ(g_lastOpenError.text,
            native.empty() ? "Read ERROR_CRC                "
                           : "Read ERROR_CRC                 (" + native + ")");
  // A failure the tool found itself has no words of the system's.
  error_name_text({platform::ErrorCode::kHandleEof, 0}, "Read ");
  EXPECT_EQ(g_lastOpenError.text, "Read ERROR ERROR_HANDLE_EOF   ");
  EXPECT_EQ(platform::native_error_text(0), "");
}

}  // namespace
