#include <cerrno>
#include <cstdio>

#include "cli/command_line.h"
#include "run/run_setup.h"
#include "support/emit.h"

int main(int argc, char** argv) {
  configure_console_output();
  parse_command_line(argc, argv);
  const int status = run_quorv();
  // Output that could not be written is a failure, never a completed run.
  if (!finish_console_output()) {
    // A reader that went away (| head) needs no message.
    if (errno != EPIPE)
      fputs("quorv: the output could not be written\n", stderr);
    return 100;
  }
  return status;
}
