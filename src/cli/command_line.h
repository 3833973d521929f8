// The command line: options into RunSettings, the usage text, the log file.
#ifndef QUORV_CLI_COMMAND_LINE_H_
#define QUORV_CLI_COMMAND_LINE_H_

#include <cstdint>

inline constexpr const char* kBannerLine =
    "= Quorvane = v1.23   Compare or Verify lot's of files\n";
inline constexpr const char* kNoticeLine =
    "  (c) 2026 the Quorv developers. Free to use, without any warranty.\n";

// What --version prints: the name and the version of the banner line.
inline constexpr const char* kVersionLine = "Quorv 1.23\n";

void parse_command_line(int argc, const char* const* argv);
[[noreturn]] void print_usage();

// Reads a number the way atol does: leading blanks, an optional sign, then
// decimal digits; anything else ends it, and no digits give 0. Values beyond
// the 64-bit range saturate instead of wrapping.
int64_t parse_leading_number(const char* text);

#endif  // QUORV_CLI_COMMAND_LINE_H_
