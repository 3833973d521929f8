// The option table, value options, path arguments and log options, read
// back from g_settings after parse_command_line.
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "quorv/records.h"
#include "support/emit.h"
#include "test_files.h"
#include "working_folder.h"

namespace {

using Arguments = std::vector<std::string>;

// Builds an argv with the program name in position 0 and hands it to parse_command_line. The
// pointers borrow the strings of `arguments`, which therefore have to outlive the call. Nothing is
// returned: the outcome is in the global g_settings, in the log file that a log option opened, or
// in the end of the process. Tests that expect an exit run this in a death-test child and look at
// its status and files; the option table compares g_settings with a fresh RunSettings that has the
// expected changes made.
void parse(const Arguments& arguments) {
  std::vector<const char*> argv{"quorv"};
  for (const std::string& argument : arguments)
    argv.push_back(argument.c_str());
  parse_command_line(static_cast<int>(argv.size()), argv.data());
}

std::string describe(const Arguments& arguments) {
  std::string text = "arguments:";
  for (const std::string& argument : arguments) text += " [" + argument + "]";
  return text;
}

// Every field, so that an option that also changes a neighbour is caught.
void expect_settings(const RunSettings& want) {
  const RunSettings& got = g_settings;
  EXPECT_EQ(got.path1, want.path1);
  EXPECT_EQ(got.path2, want.path2);
  EXPECT_EQ(got.recurse, want.recurse);
  EXPECT_EQ(got.directoriesOnly, want.directoriesOnly);
  EXPECT_EQ(got.openFiles, want.openFiles);
  EXPECT_EQ(got.compareDates, want.compareDates);
  EXPECT_EQ(got.verbosityChosen, want.verbosityChosen);
  EXPECT_EQ(got.listDirectories, want.listDirectories);
  EXPECT_EQ(got.listFiles, want.listFiles);
  EXPECT_EQ(got.stopOnErrors, want.stopOnErrors);
  EXPECT_EQ(got.minSize, want.minSize);
  EXPECT_EQ(got.maxSize, want.maxSize);
  // Seek mode is compared by its outcome and not by hasSeekArgument, because the flag alone does
  // not switch it on.
  EXPECT_EQ(seek_mode(got), seek_mode(want));
  EXPECT_EQ(got.seekArgument, want.seekArgument);
  EXPECT_EQ(got.logToFile, want.logToFile);
  EXPECT_EQ(got.logFileName, want.logFileName);
  EXPECT_EQ(got.noBuffering, want.noBuffering);
  EXPECT_EQ(got.bufferCount, want.bufferCount);
  EXPECT_EQ(got.reportPath2Only, want.reportPath2Only);
}

// One row of the option table: `change` is applied to a fresh RunSettings, so it names only what
// the arguments alter. A plain function pointer takes the named helpers below as well as lambdas
// that capture nothing.
struct OptionCase {
  Arguments arguments;
  void (*change)(RunSettings&);  // what differs from the initial settings
};

void keep_going(RunSettings& s) { s.stopOnErrors = false; }
void no_recursion(RunSettings& s) { s.recurse = false; }
// For lines whose options cancel out or set nothing: "/-s" then "/S" switches recursion off and on
// again, which ends at the initial value.
void unchanged(RunSettings&) {}
void directories_without_opens(RunSettings& s) {
  s.directoriesOnly = true;
  s.openFiles = false;
  s.listDirectories = false;
  s.listFiles = false;
}
void directories_with_opens(RunSettings& s) {
  s.directoriesOnly = true;
  s.listDirectories = false;
  s.listFiles = false;
}
// verbosityChosen is set even for /v0, whose two flags equal the initial ones; it is what tells a
// listing that was asked for from the default, which a directory-only run silences.
void verbosity(RunSettings& s, bool directories, bool files) {
  s.verbosityChosen = true;
  s.listDirectories = directories;
  s.listFiles = files;
}
void buffers(RunSettings& s, int32_t count) { s.bufferCount = count; }

// What "/min -1" gives: -1 converted to an unsigned 64-bit value wraps to 2^64 - 1.
constexpr uint64_t kLargestBound = std::numeric_limits<uint64_t>::max();

// A value option consumes its neighbour: in "/min 5 /min /e" the second /min takes "/e" as its
// number, which reads as 0, so minSize is back at 0 and stopOnErrors is untouched. For /buf the
// clamp has to come before any narrowing to 32 bits: 4294967297 is 2^32 + 1 and would turn into 1
// if it were cut down first, while the row expects 10000.
const OptionCase kOptionCases[] = {
    // Case-insensitive prefixes: each word also matches longer arguments.
    {{"/e"}, keep_going},
    {{"/E"}, keep_going},
    {{"/error"}, keep_going},
    {{"/-s"}, no_recursion},
    {{"/-S"}, no_recursion},
    {{"/-s", "/subdirs"}, unchanged},
    {{"/-s", "/S"}, unchanged},
    {{"/-t"}, [](RunSettings& s) { s.compareDates = false; }},
    {{"/-T", "/times"}, unchanged},
    {{"/-c"}, [](RunSettings& s) { s.noBuffering = true; }},
    {{"/-C", "/cache"}, unchanged},
    {{"/x"}, [](RunSettings& s) { s.reportPath2Only = true; }},
    {{"/X"}, [](RunSettings& s) { s.reportPath2Only = true; }},
    {{"/v1"}, [](RunSettings& s) { verbosity(s, false, true); }},
    {{"/V2"}, [](RunSettings& s) { verbosity(s, true, false); }},
    {{"/v3"}, [](RunSettings& s) { verbosity(s, false, false); }},
    {{"/v3x"}, [](RunSettings& s) { verbosity(s, false, false); }},
    {{"/v3", "/v0"}, [](RunSettings& s) { verbosity(s, true, true); }},
    // /do comes before /d in the table.
    {{"/d"}, directories_without_opens},
    {{"/dir"}, directories_without_opens},
    {{"/do"}, directories_with_opens},
    {{"/DOS"}, directories_with_opens},
    {{"/do", "/d"}, directories_without_opens},
    {{"/d", "/do"}, directories_with_opens},
    // A chosen verbosity wins over the benchmark's silence, in either order.
    {{"/d", "/v0"},
     [](RunSettings& s) {
       // This helper clears both list flags, so verbosity has to come after it; the other way
       // round the row would expect silence.
       directories_without_opens(s);
       verbosity(s, true, true);
     }},
    {{"/v0", "/d"},
     [](RunSettings& s) {
       // The same expectation as with "/d" first: the directory mode must not switch off a listing
       // that was already chosen.
       directories_without_opens(s);
       verbosity(s, true, true);
     }},
    {{"/v2", "/do"},
     [](RunSettings& s) {
       directories_with_opens(s);
       verbosity(s, true, false);
     }},
    {{"/do", "/v1"},
     [](RunSettings& s) {
       directories_with_opens(s);
       verbosity(s, false, true);
     }},
    // Size bounds.
    {{"/min", "5"}, [](RunSettings& s) { s.minSize = 5; }},
    {{"/minsize", "7"}, [](RunSettings& s) { s.minSize = 7; }},
    {{"/MAX", "9"}, [](RunSettings& s) { s.maxSize = 9; }},
    {{"/maximum", "12abc"}, [](RunSettings& s) { s.maxSize = 12; }},
    {{"/max", "3", "/max", "abc"}, unchanged},
    {{"/min", "-1"}, [](RunSettings& s) { s.minSize = kLargestBound; }},
    {{"/max", "4294967296"},
     [](RunSettings& s) { s.maxSize = uint64_t{4294967296}; }},
    // A value option takes the next position whatever it holds...
    {{"/min", "5", "/min", "/e"}, unchanged},
    {{"/max", "/v3"}, unchanged},
    {{"/-s", "/f", "/s"},
     [](RunSettings& s) {
       // Recursion stays off, because "/s" is taken as the value of /f and is not read as an
       // option.
       no_recursion(s);
       s.hasSeekArgument = true;
       s.seekArgument = "/s";
     }},
    // ...and at the end of the line sets nothing.
    {{"/min", "5", "/min"}, [](RunSettings& s) { s.minSize = 5; }},
    {{"/buf"}, unchanged},
    {{"/f"}, unchanged},
    // Buffer count, clamped to 1..10000.
    {{"/buf", "32"}, [](RunSettings& s) { buffers(s, 32); }},
    {{"/buffers", "8"}, [](RunSettings& s) { buffers(s, 8); }},
    {{"/buf", "0"}, [](RunSettings& s) { buffers(s, 1); }},
    {{"/buf", "-7"}, [](RunSettings& s) { buffers(s, 1); }},
    {{"/buf", "garbage"}, [](RunSettings& s) { buffers(s, 1); }},
    {{"/buf", "9999"}, [](RunSettings& s) { buffers(s, 9999); }},
    {{"/buf", "10000"}, [](RunSettings& s) { buffers(s, 10000); }},
    {{"/buf", "99999"}, [](RunSettings& s) { buffers(s, 10000); }},
    {{"/buf", "4294967297"}, [](RunSettings& s) { buffers(s, 10000); }},
    {{"/buf", "99999999999999999999999"},
     [](RunSettings& s) { buffers(s, 10000); }},
    // Seek mode needs a value with at least one character.
    {{"/f", "x"},
     [](RunSettings& s) {
       s.hasSeekArgument = true;
       s.seekArgument = "x";
     }},
    {{"/F", ""}, [](RunSettings& s) { s.hasSeekArgument = true; }},
    // Positional arguments, mixed with options.
    {{"a"}, [](RunSettings& s) { s.path1 = "a"; }},
    {{"/e", "a", "/v1", "b"},
     [](RunSettings& s) {
       keep_going(s);
       verbosity(s, false, true);
       s.path1 = "a";
       s.path2 = "b";
     }},
    // Seek and directory-only runs never compare.
    {{"a", "b", "/f", "x"},
     [](RunSettings& s) {
       s.path1 = "a";
       s.hasSeekArgument = true;
       s.seekArgument = "x";
     }},
    {{"a", "/d", "b"},
     [](RunSettings& s) {
       directories_without_opens(s);
       s.path1 = "a";
     }},
    {{"a", "b", "/do"},
     [](RunSettings& s) {
       // Here "b" is read before "/do", and in the row above after "/d"; path2 is dropped in both,
       // so the rule cannot depend on which came first.
       directories_with_opens(s);
       s.path1 = "a";
     }},
    {{"a", "b", "/f", ""},
     [](RunSettings& s) {
       // Both paths stay although hasSeekArgument is set, so the drop of path2 has to go by
       // seek_mode and not by the flag.
       s.path1 = "a";
       s.path2 = "b";
       s.hasSeekArgument = true;
     }},
};

// g_settings and the open log file belong to the whole process, so each test starts from the
// initial settings and leaves neither behind for the next one.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override { g_settings = RunSettings{}; }
  void TearDown() override {
    // Runs also after tests that opened no log or closed it themselves, so close_log_file has to
    // accept having nothing to close.
    close_log_file();
    g_settings = RunSettings{};
  }
};

#ifndef _WIN32
// On POSIX an argument is an option only while its first component is not
// an entry of the root directory; the words used here must not be.
TEST_F(CommandLineTest, OptionWordsUsedHereAreNotRootEntries) {
  // A new option word in the tables belongs in this list too. Only the first component counts: for
  // "/log.no-such-folder/x.log" the list holds "log.no-such-folder".
  std::istringstream words(
      "e E error -s -S subdirs S -t -T times -c -C cache v0 v1 V2 v3 v3x d "
      "dir do DOS min minsize MAX max maximum buf buffers f F s vx ? v x lo "
      "-e mi - log LOG loga Log.run.txt log.longname log.x logfoo log. "
      "log.first LOGA.x loga.x logaX log.fatal.txt log.no-such-folder");
  for (std::string word; words >> word;) {
    // symlink_status does not follow links, so a dangling link in the root directory counts as an
    // entry as well.
    EXPECT_FALSE(
        std::filesystem::exists(std::filesystem::symlink_status("/" + word)))
        << "/" << word << " exists, so it would be read as a path";
  }
}
#endif

TEST_F(CommandLineTest, OptionTable) {
  for (const OptionCase& option : kOptionCases) {
    SCOPED_TRACE(describe(option.arguments));
    // SetUp runs once for the whole table, so each row has to clear what the row before it set.
    g_settings = RunSettings{};
    parse(option.arguments);
    RunSettings want;
    option.change(want);
    expect_settings(want);
  }
}

// OptionTable starts both sides from RunSettings{}, so a changed default would pass there
// unnoticed; the defaults are spelt out here instead.
TEST_F(CommandLineTest, InitialSettings) {
  const RunSettings settings;
  EXPECT_TRUE(settings.recurse);
  EXPECT_TRUE(settings.openFiles);
  EXPECT_TRUE(settings.compareDates);
  EXPECT_TRUE(settings.listDirectories);
  EXPECT_TRUE(settings.listFiles);
  EXPECT_TRUE(settings.stopOnErrors);
  EXPECT_FALSE(settings.directoriesOnly);
  EXPECT_FALSE(settings.verbosityChosen);
  EXPECT_FALSE(settings.noBuffering);
  EXPECT_FALSE(settings.logToFile);
  EXPECT_FALSE(seek_mode(settings));
  // The usage text shows the same 16 for /buf, and the same Quorv.LOG for /log, so a new default
  // has to be changed there too.
  EXPECT_EQ(settings.bufferCount, 16);
  EXPECT_EQ(settings.minSize, 0u);
  EXPECT_EQ(settings.maxSize, 0u);
  EXPECT_EQ(settings.logFileName, "Quorv.LOG");
}

using CommandLineDeathTest = CommandLineTest;

// Runs in a death-test child with standard output sent to a file of the
// working folder, so that the parent can read what the console showed.
[[noreturn]] void parse_with_console_to_file(const Arguments& arguments) {
  // Status 7 is expected by no row of the table, so a failed redirection cannot pass for a good
  // result.
  if (std::freopen("console.txt", "w", stdout) == nullptr) std::exit(7);
  parse(arguments);
  // Reached only when the parser returns. std::exit flushes stdout, so the file holds the whole
  // text when the parent reads it.
  std::exit(0);
}

// The text expected for an empty command line and for the help switches. The banner and notice are
// taken from the program's own constants, while the lines below them are repeated word for word,
// so a change to the usage text has to be made here as well.
std::string usage_text() {
  std::string text = std::string(kBannerLine) + kNoticeLine;
  for (const char* line : {
           "\n",
           " Syntax: Quorv path1 [path2] [options]\n",
           "         path1 = [drive:][path][filename]\n",
           "         path2 = compare path1 to this path\n",
           " Notes : Subdirs from path1 must exist in path2\n",
           "         If path2 is omitted, a verify of data only is performed\n",
           " Options: (Press any key to interrupt command after the current "
           "file)\n",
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
           " /e        = errors ok, keep processing even if files do not "
           "compare\n",
           " /v0       = verbose list : v0= all(def), v1= no dirs, v2=no "
           "files, v3=no list\n",
           " /-s       = do not process subdirectories.  /s = process "
           "(default)\n",
           " /-t       = do not compare date & time      /t = compare "
           "(default)\n",
       }) {
    text += line;
  }
  return text;
}

struct ExitCase {
  Arguments arguments;
  int status;
  std::string console;
  // A log file the run opened and its content at the end, when named.
  const char* logName;
  const char* logText;
};

// A fatal message ends the run with status 100 and goes to one place: to the console as "Error :
// ** ..." or, once a log file is open, to that file as "Error ** ...", without the colon. In the
// row with /e, /vx and /-s the run ends at the invalid option in the middle.
TEST_F(CommandLineDeathTest, UsageFatalMessagesAndLogOpenFailure) {
  WorkingFolder folder;
  const ExitCase cases[] = {
      // The usage text only when there are no arguments at all.
      {{}, 0, usage_text(), nullptr, nullptr},
      {{"/e", "a"}, 0, "", nullptr, nullptr},
      {{"/vx"}, 100, "Error : ** Invalid option /vx\n", nullptr, nullptr},
      // The help switches alone on the line print it too, and --version
      // the name and version; with anything else they mean what they did.
      {{"/?"}, 0, usage_text(), nullptr, nullptr},
      {{"/help"}, 0, usage_text(), nullptr, nullptr},
      {{"/HELP"}, 0, usage_text(), nullptr, nullptr},
      {{"--help"}, 0, usage_text(), nullptr, nullptr},
      {{"-h"}, 0, usage_text(), nullptr, nullptr},
      {{"--version"}, 0, "Quorv 1.23\n", nullptr, nullptr},
      {{"/?", "a"}, 100, "Error : ** Invalid option /?\n", nullptr, nullptr},
      {{"a", "/help"},
       100,
       "Error : ** Invalid option /help\n",
       nullptr,
       nullptr},
      {{"/helpme"},
       100,
       "Error : ** Invalid option /helpme\n",
       nullptr,
       nullptr},
      {{"/v"}, 100, "Error : ** Invalid option /v\n", nullptr, nullptr},
      {{"/q"}, 100, "Error : ** Invalid option /q\n", nullptr, nullptr},
      {{"/lo"}, 100, "Error : ** Invalid option /lo\n", nullptr, nullptr},
      {{"/-e"}, 100, "Error : ** Invalid option /-e\n", nullptr, nullptr},
      {{"/mi"}, 100, "Error : ** Invalid option /mi\n", nullptr, nullptr},
      {{"/-"}, 100, "Error : ** Invalid option /-\n", nullptr, nullptr},
      {{"/e", "/vx", "/-s"},
       100,
       "Error : ** Invalid option /vx\n",
       nullptr,
       nullptr},
      // Listing off does not hide a fatal message.
      {{"/v3", "/vx"},
       100,
       "Error : ** Invalid option /vx\n",
       nullptr,
       nullptr},
      {{"a", "b", "c"}, 100, "Error : ** Invalid option c\n", nullptr, nullptr},
      // With a log file open the fatal message goes there only.
      {{"/log.fatal.txt", "/vx"},
       100,
       "",
       "fatal.txt",
       "Error ** Invalid option /vx\n"},
      {{"/log.fatal.txt", "a", "b", "c"},
       100,
       "",
       "fatal.txt",
       "Error ** Invalid option c\n"},
      // A log file that cannot be opened is told on the console, always.
      {{"/log.no-such-folder/x.log"},
       100,
       "Could not open Log file no-such-folder/x.log",
       nullptr,
       nullptr},
      {{"/log.first", "/log.no-such-folder/x.log"},
       100,
       "Could not open Log file no-such-folder/x.log",
       "first",
       ""},
  };
  int row = 0;
  for (const ExitCase& outcome : cases) {
    SCOPED_TRACE(describe(outcome.arguments));
    // Each row gets its own folder: two rows log to fatal.txt, and a file left by the first could
    // otherwise satisfy the second.
    folder.enter_fresh("case" + std::to_string(row++));
    EXPECT_EXIT(parse_with_console_to_file(outcome.arguments),
                ::testing::ExitedWithCode(outcome.status), "");
    EXPECT_EQ(read_text_file("console.txt"), outcome.console);
    if (outcome.logName != nullptr) {
      EXPECT_EQ(read_text_file(outcome.logName), outcome.logText);
    }
  }
}

// Log options run in a child, so that every log file it opened is flushed
// and closed by the process end before the files are looked at.
struct LogCase {
  Arguments arguments;
  std::map<std::string, std::string> existing;
  std::string logFileName;
  // Content after one "line\n" was emitted; nullopt: the file must not exist.
  std::map<std::string, std::optional<std::string>> files;
};

// Changes to g_settings in the child are lost to the parent, so the settings are checked here and
// the result travels in the exit status: 0 when right, 3 when not. An option that turns out fatal
// gives 100, which fails the row too.
[[noreturn]] void parse_emit_and_exit(const LogCase& log) {
  parse(log.arguments);
  emit(MSG_REPORT, "line\n");
  const bool settingsRight =
      g_settings.logToFile && g_settings.logFileName == log.logFileName;
  std::exit(settingsRight ? 0 : 3);
}

// The name is what follows the character after /log or /loga. In "/logaX" that character is the X,
// no name is left, and the run appends to Quorv.LOG. In "/log.longname /log.x" the second name is
// shorter than the first; the absence of "xongname" shows that x was not merely written over the
// start of the old name.
TEST_F(CommandLineDeathTest, LogOptions) {
  WorkingFolder folder;
  const LogCase cases[] = {
      {{"/log"},
       {{"Quorv.LOG", "old\n"}},
       "Quorv.LOG",
       {{"Quorv.LOG", "line\n"}}},
      {{"/LOG"}, {}, "Quorv.LOG", {{"Quorv.LOG", "line\n"}}},
      {{"/loga"},
       {{"Quorv.LOG", "old\n"}},
       "Quorv.LOG",
       {{"Quorv.LOG", "old\nline\n"}}},
      {{"/Log.run.txt"},
       {},
       "run.txt",
       {{"run.txt", "line\n"}, {"Quorv.LOG", std::nullopt}}},
      // A second log option opens another file and writes there from then on.
      {{"/LOG", "/Log.run.txt"},
       {},
       "run.txt",
       {{"Quorv.LOG", ""}, {"run.txt", "line\n"}}},
      {{"/log.longname", "/log.x"},
       {},
       "x",
       {{"longname", ""}, {"x", "line\n"}, {"xongname", std::nullopt}}},
      // The character before the name is skipped whatever it is.
      {{"/logfoo"},
       {},
       "oo",
       {{"oo", "line\n"}, {"foo", std::nullopt}, {"Quorv.LOG", std::nullopt}}},
      {{"/log."}, {}, "Quorv.LOG", {{"Quorv.LOG", "line\n"}}},
      {{"/log.first", "/log."}, {}, "first", {{"first", "line\n"}}},
      {{"/LOGA.x"},
       {{"x", "old\n"}},
       "x",
       {{"x", "old\nline\n"}, {"Quorv.LOG", std::nullopt}}},
      {{"/loga.x"}, {}, "x", {{"x", "line\n"}}},
      {{"/logaX"},
       {{"Quorv.LOG", "old\n"}},
       "Quorv.LOG",
       {{"Quorv.LOG", "old\nline\n"}, {"X", std::nullopt}}},
      // Options after a log option are still read.
      {{"/log.run.txt", "/e", "path"}, {}, "run.txt", {{"run.txt", "line\n"}}},
  };
  int row = 0;
  for (const LogCase& log : cases) {
    SCOPED_TRACE(describe(log.arguments));
    folder.enter_fresh("case" + std::to_string(row++));
    // Written before the child starts, since replacing and appending differ only when there is old
    // content: "/log" leaves just the new line, "/loga" keeps the old one before it.
    for (const auto& [name, text] : log.existing)
      test_files::WriteFile(name, text);
    EXPECT_EXIT(parse_emit_and_exit(log), ::testing::ExitedWithCode(0), "");
    for (const auto& [name, text] : log.files) {
      SCOPED_TRACE("file " + name);
      // A missing file compares equal to nullopt, so a row can also demand that no file of that
      // name was made.
      EXPECT_EQ(read_text_file(name), text);
    }
  }
}

// The same options in this process: the settings that the run reads later.
TEST_F(CommandLineTest, LogOptionSetsLogToFile) {
  WorkingFolder folder;
  parse({"/LOGA.x", "/v2"});
  EXPECT_TRUE(g_settings.logToFile);
  EXPECT_TRUE(log_file_open());
  EXPECT_EQ(g_settings.logFileName, "x");
  // Shows that /v2 after the log option was still read.
  EXPECT_FALSE(g_settings.listFiles);
  // TearDown would close the log only after `folder` has been destroyed, so it is closed here
  // while that object still exists.
  close_log_file();
  EXPECT_TRUE(std::filesystem::exists("x"));
}

struct NumberCase {
  const char* text;
  int64_t value;
};

// Reading skips leading white space, takes one sign and stops at the first character that is no
// digit, so "0x10" gives 0 and "3.9" gives 3. Numbers out of range stick at the nearest limit and
// do not wrap: 18446744073709551615, which is 2^64 - 1, gives kMax and not -1.
TEST(ParseLeadingNumberTest, ReadsLikeAtol) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const NumberCase cases[] = {
      {"42", 42},
      {"007", 7},
      {"  42", 42},
      {" \t\n\v\f\r3", 3},
      {"+5", 5},
      {"-5", -5},
      {"12abc", 12},
      {"1 2", 1},
      {"3.9", 3},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"+", 0},
      {"--5", 0},
      {"- 5", 0},
      {"0x10", 0},
      {"4294967296", int64_t{4294967296}},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"18446744073709551615", kMax},
      {"99999999999999999999999999", kMax},
      {"-9223372036854775808", kMin},
      {"-99999999999999999999999999", kMin},
  };
  for (const NumberCase& number : cases) {
    SCOPED_TRACE(std::string("text: [") + number.text + "]");
    EXPECT_EQ(parse_leading_number(number.text), number.value);
  }
}

}  // namespace
