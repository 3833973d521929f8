/*
 * Turns the argument list into g_settings, and opens the log and JSON files as soon as their
 * options are met. parse_command_line goes once through the words from left to right: a word that
 * is_option refuses becomes path1 or path2, and any other is looked up in kOptionTable and carried
 * out by the switch. Settings are overwritten in place, so the later of two opposed options wins.
 * Rules that span several options, such as /hash against /d, are checked after the loop, when the
 * order of typing no longer matters. Help, version and bad input end in exit_process or fatal, not
 * in a returned error.
 */
#include "cli/command_line.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "quorv/platform/paths.h"
#include "quorv/records.h"
#include "support/display_name.h"
#include "support/emit.h"
#include "support/json_lines.h"

RunSettings g_settings;

namespace {

enum class OptionAction {
  kLog,
  kKeepGoing,
  kVerbosity3,
  kVerbosity2,
  kVerbosity1,
  kVerbosity0,
  kRecurse,
  kNoRecurse,
  kDates,
  kNoDates,
  kDirectoriesWithOpens,
  kDirectoriesOnly,
  kMinSize,
  kMaxSize,
  kBuffers,
  kSeek,
  kCache,
  kNoCache,
  kNoStatusLine,
  kPath2Only,
  kExitStatusBits,
  kHashList,
  kAuditList,
  kJson,
};

struct OptionWord {
  const char* word;
  OptionAction action;
};

// Matched in this order over each word's own length, so that longer
// arguments match too (/error is /e) and /do wins over /d.
constexpr OptionWord kOptionTable[] = {
    {"/log", OptionAction::kLog},
    {"/e", OptionAction::kKeepGoing},
    {"/v3", OptionAction::kVerbosity3},
    {"/v2", OptionAction::kVerbosity2},
    {"/v1", OptionAction::kVerbosity1},
    {"/v0", OptionAction::kVerbosity0},
    {"/s", OptionAction::kRecurse},
    {"/-s", OptionAction::kNoRecurse},
    {"/t", OptionAction::kDates},
    {"/-t", OptionAction::kNoDates},
    {"/do", OptionAction::kDirectoriesWithOpens},
    {"/d", OptionAction::kDirectoriesOnly},
    {"/min", OptionAction::kMinSize},
    {"/max", OptionAction::kMaxSize},
    {"/buf", OptionAction::kBuffers},
    {"/f", OptionAction::kSeek},
    {"/c", OptionAction::kCache},
    {"/-c", OptionAction::kNoCache},
    {"/-p", OptionAction::kNoStatusLine},
    {"/x", OptionAction::kPath2Only},
    {"/rc", OptionAction::kExitStatusBits},
    {"/hash", OptionAction::kHashList},
    {"/audit", OptionAction::kAuditList},
    {"/json", OptionAction::kJson},
};

// Kept apart from kOptionTable, so a word added there does not show up here by itself. Each entry
// carries its own line end.
constexpr const char* kUsageLines[] = {
    "\n",
    " Syntax: Quorv path1 [path2] [options]\n",
    "         path1 = [drive:][path][filename]\n",
    "         path2 = compare path1 to this path\n",
    " Notes : Subdirs from path1 must exist in path2\n",
    "         If path2 is omitted, a verify of data only is performed\n",
    " Options: (Press any key to interrupt command after the current file)\n",
    " /log      = log msgs to logfile = Quorv.LOG\n",
    " /loga     = log msgs append ...\n",
    " /log.file = log with new logfile name (file= any name)\n",
    " /loga.file= log append ...\n",
    " /min #    = minimum size file to process\n",
    " /max #    = maximum size file to process\n",
    " /buf 16   = set # buffers\n",
    " /-c       = do not use cache /c = cache (default)\n",
    " /d        = directories only (no file opens)   BENCHMARK ONLY\n",
    " /do       = directories only (with file opens) BENCHMARK ONLY\n",
    " /e        = errors ok, keep processing even if files do not compare\n",
    (" /v0       = verbose list : v0= all(def), v1= no dirs, v2=no files, "
     "v3=no list\n"),
    " /-s       = do not process subdirectories.  /s = process (default)\n",
    " /-t       = do not compare date & time      /t = compare (default)\n",
};

char lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// An argument shorter than the word fails at its own terminating zero, which differs from the
// word's next character, so nothing past its end is read.
bool starts_with_ignoring_case(const char* argument, const char* word) {
  for (; *word != '\0'; ++argument, ++word) {
    if (lower_ascii(*argument) != lower_ascii(*word)) return false;
  }
  return true;
}

// The first match wins, so a word that begins with another table word has to stand before it: with
// /d ahead of /do, "/do" would be taken as /d and its file opens lost.
const OptionWord* find_option(const char* argument) {
  for (const OptionWord& option : kOptionTable) {
    if (starts_with_ignoring_case(argument, option.word)) return &option;
  }
  return nullptr;
}

void set_verbosity(bool listDirectories, bool listFiles) {
  g_settings.listDirectories = listDirectories;
  g_settings.listFiles = listFiles;
  // Remembered so that a later /d or /do leaves the chosen listing alone.
  g_settings.verbosityChosen = true;
}

// Listing goes quiet by default here, but an explicit /v wins on either side: "/v1 /d" skips the
// defaults below, and "/d /v1" overwrites them, so both list files and no directories.
void set_directories_only(bool openFiles) {
  g_settings.directoriesOnly = true;
  g_settings.openFiles = openFiles;
  if (!g_settings.verbosityChosen) {
    g_settings.listDirectories = false;
    g_settings.listFiles = false;
  }
}

// "-1" becomes 18446744073709551615. A text without digits gives 0, which RunSettings reads as no
// bound.
uint64_t size_bound(const char* text) {
  // A negative value wraps to a very large bound, as unsigned storage does.
  return static_cast<uint64_t>(parse_leading_number(text));
}

// Clamps while the value is still 64 bits wide; narrowing first would turn 4294967297 into 1
// instead of 10000. A text without digits arrives as 0 and gives one buffer.
int32_t clamped_buffer_count(int64_t value) {
  if (value < 1) return 1;
  if (value > 10000) return 10000;
  return static_cast<int32_t>(value);
}

// "/log.run" has its name at position 5 and "/loga.run" at 6. An "a" right after "/log" is always
// read as append, so "/logabc" appends to a file named "c".
void open_log_option(const char* argument) {
  const bool append = starts_with_ignoring_case(argument, "/loga");
  // The character before the name position is a separator, whatever it is.
  const size_t namePosition = append ? 6 : 5;
  const size_t length = strlen(argument);
  // With nothing after the separator ("/log" or "/log."), the name already in the settings stays,
  // at first the default one.
  if (length > namePosition) {
    if (platform::text_length(argument + namePosition) >
        platform::max_log_file_name()) {
      std::string shown;
      fatal("Log file name longer than %zu characters: %s\n",
            platform::max_log_file_name(),
            display_name(argument + namePosition, &shown));
    }
    g_settings.logFileName.assign(argument + namePosition);
  }
  if (!open_log_file(g_settings.logFileName.c_str(), append)) {
    std::string shown;
    console("Could not open Log file %s",
            console_display_name(g_settings.logFileName.c_str(), &shown));
    exit_process(100);
  }
  // Set only once the file is open, so the flag is never on without a log.
  g_settings.logToFile = true;
}

// "/json.NAME": as with /log.NAME the character before the name is a
// separator, whatever it is. A file that cannot be made is fatal.
void open_json_option(const char* argument) {
  // Five characters of "/json" plus one separator, so "/json.out" names "out".
  constexpr size_t kNamePosition = 6;
  const std::string name = strlen(argument) > kNamePosition
                               ? std::string(argument + kNamePosition)
                               : std::string("Quorv.jsonl");
  if (!open_json_file(name.c_str())) {
    std::string shown;
    fatal("Could not open JSON file %s\n", display_name(name, &shown));
  }
  // Stored only after the file was opened, since a non-empty name tells the rest of the run that
  // JSON Lines are being written.
  g_settings.jsonFileName = name;
}

void store_positional(const char* argument) {
  if (platform::text_length(argument) > platform::max_path_argument()) {
    std::string shown;
    fatal("Path argument longer than %zu characters: %s\n",
          platform::max_path_argument(), display_name(argument, &shown));
  }
  // An empty name marks a free place, so an empty argument does not use one up: the next path
  // fills the same place. A third path is reported as an invalid option.
  if (g_settings.path1.empty()) {
    g_settings.path1 = argument;
  } else if (g_settings.path2.empty()) {
    g_settings.path2 = argument;
  } else {
    std::string shown;
    fatal("Invalid option %s\n", display_name(argument, &shown));
  }
}

// "/hash.NAME", "/audit.NAME": the list's name follows the word and one
// character, as a log file's name does.
void set_list_name(const char* argument, size_t wordLength, std::string* name) {
  // Unlike /log and /json there is no default name: "/hash." has 6 characters, no more than 5 + 1,
  // and is refused. A name that is set is therefore never empty, which check_list_options relies
  // on to tell whether the option was given.
  if (strlen(argument) <= wordLength + 1) {
    std::string shown;
    fatal("Checksum list name missing: %s\n", display_name(argument, &shown));
  }
  name->assign(argument + wordLength + 1);
}

// A list is written or checked while every file's data is read, against
// path1 alone when checked.
void check_list_options() {
  const bool hash = !g_settings.hashListName.empty();
  const bool audit = !g_settings.auditListName.empty();
  if (!hash && !audit) return;
  if (hash && audit) fatal("/hash and /audit cannot be combined\n");
  // These modes are tested through seek_mode, so a /f with an empty value does not clash with a
  // list.
  if (g_settings.directoriesOnly || seek_mode(g_settings)) {
    fatal("%s needs the files read: not with /d, /do or /f\n",
          hash ? "/hash" : "/audit");
  }
  if (audit && !g_settings.path2.empty()) {
    fatal("/audit checks path1 against its list: no path2\n");
  }
}

// The switches people try first, alone on the line; anywhere else they
// keep their old meaning (a path, or an invalid option).
void answer_help_or_version(const char* argument) {
  const std::string_view word = argument;
  // The dash forms must match exactly, while "/help" may be in any case. The length test keeps the
  // prefix match from accepting longer words such as "/helpme".
  if (word == "--help" || word == "-h" || word == "/?" ||
      (word.size() == 5 && starts_with_ignoring_case(argument, "/help"))) {
    print_usage();
  }
  if (word == "--version") {
    console("%s", kVersionLine);
    exit_process(0);
  }
}

// Only "/" introduces an option, so a word beginning with "-" is stored as a path. On POSIX the
// path test keeps an absolute path from being read as an option.
bool is_option(const char* argument) {
  return argument[0] == '/' && !platform::argument_is_absolute_path(argument);
}

}  // namespace

// Takes one sign at most: "12abc" gives 12, "-5" gives -5, and "+-5" gives 0 because the second
// sign already ends the number.
int64_t parse_leading_number(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = (*text++ == '-');
  constexpr uint64_t kLimit =
      static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // Gathered without sign and capped at 2^63, one more than the largest int64_t. That value serves
  // both as the size of the smallest int64_t and as the mark for overflow.
  uint64_t magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    const uint64_t digit = static_cast<uint64_t>(*text - '0');
    // Testing before multiplying keeps the product from wrapping. After 922337203685477580 a digit
    // 8 still fits and gives exactly 2^63, while a 9 lowers the quotient to 922337203685477579 and
    // so saturates. Once capped, further digits leave the value at the cap.
    magnitude = magnitude > (kLimit + 1 - digit) / 10 ? kLimit + 1
                                                      : magnitude * 10 + digit;
  }
  // 2^63 has no positive int64_t to negate, so the smallest value is returned directly.
  if (negative) {
    return magnitude > kLimit ? std::numeric_limits<int64_t>::min()
                              : -static_cast<int64_t>(magnitude);
  }
  return magnitude > kLimit ? std::numeric_limits<int64_t>::max()
                            : static_cast<int64_t>(magnitude);
}

void print_usage() {
  console("%s", kBannerLine);
  console("%s", kNoticeLine);
  for (const char* line : kUsageLines) console("%s", line);
  // Status 0 also applies when the program is started without arguments, as parse_command_line
  // comes here for that too.
  exit_process(0);
}

void parse_command_line(int argc, const char* const* argv) {
  if (argc < 2) print_usage();
  // Asked before is_option, so a lone "/help" is answered even where it could be an absolute path.
  if (argc == 2) answer_help_or_version(argv[1]);
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (!is_option(argument)) {
      store_positional(argument);
      continue;
    }
    const OptionWord* option = find_option(argument);
    // The switch below reads option->action, so fatal must not return here.
    if (option == nullptr) {
      std::string shown;
      fatal("Invalid option %s\n", display_name(argument, &shown));
    }
    // Value options always take the next position; at the end of the line
    // nothing is set and parsing stops.
    const char* value = (i + 1 < argc) ? argv[i + 1] : nullptr;
    switch (option->action) {
      case OptionAction::kLog:
        open_log_option(argument);
        break;
      case OptionAction::kKeepGoing:
        g_settings.stopOnErrors = false;
        break;
      case OptionAction::kVerbosity3:
        set_verbosity(false, false);
        break;
      case OptionAction::kVerbosity2:
        set_verbosity(true, false);
        break;
      case OptionAction::kVerbosity1:
        set_verbosity(false, true);
        break;
      case OptionAction::kVerbosity0:
        set_verbosity(true, true);
        break;
      case OptionAction::kRecurse:
        g_settings.recurse = true;
        break;
      case OptionAction::kNoRecurse:
        g_settings.recurse = false;
        break;
      case OptionAction::kDates:
        g_settings.compareDates = true;
        break;
      case OptionAction::kNoDates:
        g_settings.compareDates = false;
        break;
      case OptionAction::kDirectoriesWithOpens:
        set_directories_only(true);
        break;
      case OptionAction::kDirectoriesOnly:
        set_directories_only(false);
        break;
      case OptionAction::kMinSize:
        // The value is the next word whatever it looks like: "/min /s" reads "/s" as 0 and never
        // applies it as an option. In "/min100" the digits are ignored and the following word is
        // still taken.
        if (value != nullptr) g_settings.minSize = size_bound(value);
        ++i;
        break;
      case OptionAction::kMaxSize:
        if (value != nullptr) g_settings.maxSize = size_bound(value);
        // Stepping on even without a value merely moves i past argc, which ends the loop.
        ++i;
        break;
      case OptionAction::kBuffers:
        if (value != nullptr) {
          g_settings.bufferCount =
              clamped_buffer_count(parse_leading_number(value));
        }
        ++i;
        break;
      case OptionAction::kSeek:
        if (value != nullptr) {
          g_settings.hasSeekArgument = true;
          g_settings.seekArgument = value;
        }
        ++i;
        break;
      case OptionAction::kCache:
        g_settings.noBuffering = false;
        break;
      case OptionAction::kNoCache:
        g_settings.noBuffering = true;
        break;
      case OptionAction::kNoStatusLine:
        g_settings.statusLine = false;
        break;
      case OptionAction::kPath2Only:
        g_settings.reportPath2Only = true;
        break;
      case OptionAction::kExitStatusBits:
        g_settings.exitStatusBits = true;
        break;
      case OptionAction::kHashList:
        // The number is the length of "/hash" as it stands in kOptionTable and must change along
        // with that word; the same holds for the 6 of "/audit" below.
        set_list_name(argument, 5, &g_settings.hashListName);
        break;
      case OptionAction::kAuditList:
        set_list_name(argument, 6, &g_settings.auditListName);
        break;
      case OptionAction::kJson:
        open_json_option(argument);
        break;
    }
  }
  check_list_options();
  // A second path typed with /d, /do or /f is accepted but dropped, so that path2 is empty
  // whenever one of these modes is on.
  if (seek_mode(g_settings) || g_settings.directoriesOnly) {
    g_settings.path2.clear();
  }
}
