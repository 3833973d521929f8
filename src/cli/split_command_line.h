// The Windows command line, split into arguments.
#ifndef QUORV_CLI_SPLIT_COMMAND_LINE_H_
#define QUORV_CLI_SPLIT_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

// Splits a command line (UTF-8) into the program name and its arguments.
// Blanks outside quotes separate arguments; quotes group and are dropped.
// A quote is never part of an argument (no Windows name holds one), so a
// backslash before a quote is kept as a backslash: "D:\" is D:\ and
// "Q:\data\" /v3 is Q:\data\ followed by /v3. Two backslashes before a
// quote still stand for one, as programs that quote arguments write them.
std::vector<std::string> split_command_line(std::string_view line);

#endif  // QUORV_CLI_SPLIT_COMMAND_LINE_H_
