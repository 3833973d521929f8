// Fuzzes parse_command_line. The input is the argument list, the arguments
// separated by NUL bytes; the empty input is the empty command line.
//
// The parser ends the process for the usage text and for every fatal
// message; the exit seam turns that into an exception caught here. Log
// options create files, so the target works in a scratch directory made at
// start-up: run it with absolute corpus and -artifact_prefix paths.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "quorv/platform/paths.h"
#include "quorv/records.h"
#include "support/emit.h"
#include "support/json_lines.h"

namespace {

struct ExitRequest {
  int status;
};

[[noreturn]] void throw_exit(int status) { throw ExitRequest{status}; }

std::string g_scratch;  // absolute, without a final separator

bool starts_with_word(const std::string& argument, const char* word) {
  const size_t length = strlen(word);
  if (argument.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    char c = argument[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// The options that open a file while the command line is read.
bool opens_a_file(const std::string& argument) {
  return starts_with_word(argument, "/log") ||
         starts_with_word(argument, "/json");
}

// A log or JSON option names its file with whatever follows the option
// word. Kept to a plain name, the file lands in the scratch directory: the
// target runs as whoever starts it and must not create or truncate files
// elsewhere.
void confine_log_name(std::string* argument) {
  if (!opens_a_file(*argument)) return;
  for (size_t i = 1; i < argument->size(); ++i) {
    if ((*argument)[i] == '/') (*argument)[i] = '_';
  }
}

bool is_help_or_version(const std::string& argument) {
  return argument == "--help" || argument == "-h" || argument == "/?" ||
         argument == "--version" ||
         (argument.size() == 5 && starts_with_word(argument, "/help"));
}

std::vector<std::string> split_arguments(const uint8_t* data, size_t size) {
  std::vector<std::string> arguments;
  if (size == 0) return arguments;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  arguments.push_back(current);
  return arguments;
}

// An earlier log file stays open when a later log option opens another;
// only the last is reachable through close_log_file. Closes the descriptors
// that still point into the scratch directory, so that a long run does not
// run out of them.
void close_leaked_log_descriptors() {
  DIR* descriptors = opendir("/proc/self/fd");
  if (descriptors == nullptr) return;
  const int own = dirfd(descriptors);
  const std::string prefix = g_scratch + "/";
  std::vector<int> leaked;
  while (const dirent* entry = readdir(descriptors)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = atoi(entry->d_name);
    if (fd == own) continue;
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    char target[4096];
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    target[length] = '\0';
    if (strncmp(target, prefix.c_str(), prefix.size()) == 0) {
      leaked.push_back(fd);
    }
  }
  closedir(descriptors);
  for (int fd : leaked) close(fd);
}

// Removes what the input's log options created. Only regular files can
// appear: fopen creates nothing else.
void clean_scratch() {
  DIR* scratch = opendir(g_scratch.c_str());
  if (scratch == nullptr) return;
  std::vector<std::string> created;
  while (const dirent* entry = readdir(scratch)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
      continue;
    }
    created.push_back(g_scratch + "/" + entry->d_name);
  }
  closedir(scratch);
  if (created.empty()) return;
  close_leaked_log_descriptors();
  for (const std::string& path : created) unlink(path.c_str());
}

void remove_scratch() {
  if (g_scratch.empty()) return;
  clean_scratch();
  rmdir(g_scratch.c_str());
}

void fail(const char* what) {
  fprintf(stderr, "command_line_fuzz: %s\n", what);
  remove_scratch();  // abort skips the atexit handler
  abort();
}

void check(bool condition, const char* what) {
  if (!condition) fail(what);
}

// What every completed parse leaves true, whatever the arguments were.
void check_settings(size_t argumentCount) {
  const RunSettings& s = g_settings;
  check(argumentCount >= 1, "parse returned without arguments");
  check(s.bufferCount >= 1 && s.bufferCount <= 10000,
        "buffer count outside 1..10000");
  check(s.path1.size() <= platform::max_path_argument(), "path1 too long");
  check(s.path2.size() <= platform::max_path_argument(), "path2 too long");
  check(s.logFileName.size() <= platform::max_log_file_name(),
        "log file name too long");
  check(s.path2.empty() || !s.path1.empty(), "path2 set before path1");
  if (seek_mode(s) || s.directoriesOnly) {
    check(s.path2.empty(), "path2 kept in a seek or directory-list run");
  }
  check(s.logToFile == log_file_open(), "log state disagrees with the file");
  if (!s.directoriesOnly) check(s.openFiles, "openFiles off without /d");
  if (s.directoriesOnly && !s.verbosityChosen) {
    check(!s.listDirectories && !s.listFiles,
          "directory-list run lists without a verbosity option");
  }
  if (!s.hasSeekArgument) check(s.seekArgument.empty(), "stray seek text");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char scratch[] = "/tmp/quorv-fuzz-command-line-XXXXXX";
  if (mkdtemp(scratch) == nullptr) fail("cannot make a scratch directory");
  g_scratch = scratch;
  if (chdir(scratch) != 0) fail("cannot enter the scratch directory");
  atexit(remove_scratch);
  // The usage text and the fatal lines go to standard output.
  if (freopen("/dev/null", "w", stdout) == nullptr) fail("no /dev/null");
  set_exit_handler(throw_exit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> arguments = split_arguments(data, size);
  for (std::string& argument : arguments) confine_log_name(&argument);
  std::vector<const char*> argv;
  argv.push_back("quorv");
  for (const std::string& argument : arguments)
    argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size() - 1);

  g_settings = RunSettings{};
  try {
    parse_command_line(argc, argv.data());
    check_settings(arguments.size());
  } catch (const ExitRequest& exit) {
    // The usage text (no argument, or a help switch alone) and the
    // version (--version alone), and only they, end with status 0.
    if (exit.status == 0) {
      check(arguments.empty() ||
                (arguments.size() == 1 && is_help_or_version(arguments[0])),
            "status 0 for a command line that asks for no help");
    } else {
      check(exit.status == 100, "fatal exit with a status other than 100");
    }
  }
  close_log_file();
  close_json_file();
  clean_scratch();
  return 0;
}
