#include "cli/command_line.h"
#include "run/run_setup.h"
#include "support/emit.h"

int main(int argc, char** argv) {
  configure_console_output();
  parse_command_line(argc, argv);
  exit_process(run_quorv());
}
