#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/split_command_line.h"
#include "quorv/platform/console.h"
#include "run/run_setup.h"
#include "support/emit.h"

int main(int argc, char** argv) {
  configure_console_output();
  // Windows hands over the whole line, which the tool splits itself (and
  // reads as UTF-8); POSIX gives the arguments split already.
  std::string line;
  std::vector<std::string> words;
  if (platform::command_line_text(&line)) {
    words = split_command_line(line);
  } else {
    words.assign(argv, argv + argc);
  }
  std::vector<const char*> arguments;
  for (const std::string& word : words) arguments.push_back(word.c_str());
  parse_command_line(static_cast<int>(arguments.size()), arguments.data());
  exit_process(run_quorv());
}
