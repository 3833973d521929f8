// The run's shared records and message levels. All run state is
// process-wide and lives for the whole run; the instances are defined in the
// module that owns each record.
#ifndef QUORV_RECORDS_H_
#define QUORV_RECORDS_H_

#include <cstdint>
#include <string>

#include "quorv/platform/error.h"

enum MessageLevel : int {
  MSG_FATAL = 1,
  MSG_REPORT = -2,
  MSG_LISTING = -1,
};

struct RunSettings {
  std::string path1;
  std::string path2;
  bool recurse = true;
  bool directoriesOnly = false;
  bool openFiles = true;
  bool compareDates = true;
  bool verbosityChosen = false;
  bool listDirectories = true;
  bool listFiles = true;
  bool stopOnErrors = true;
  uint64_t minSize = 0;  // 0 = no minimum
  uint64_t maxSize = 0;  // 0 = no maximum
  bool hasSeekArgument = false;
  std::string seekArgument;
  bool logToFile = false;
  std::string logFileName = "Quorv.LOG";
  bool noBuffering = false;
  int32_t bufferCount = 16;
  bool statusLine = true;  // /-p turns it off
  // /x: a compare also reports the entries that only path2 holds.
  bool reportPath2Only = false;
  bool exitStatusBits = false;  // /rc: the exit status tells what was found
  // Checksum lists: written while checking (/hash), or checked against.
  std::string hashListName;
  std::string auditListName;
  // /json.NAME: the JSON Lines file being written; empty for none.
  std::string jsonFileName;
};

// Only the presence of a non-empty /f value matters.
inline bool seek_mode(const RunSettings& settings) {
  return settings.hasSeekArgument && !settings.seekArgument.empty();
}

struct ResolvedPath {
  std::string drive;
  std::string directory;
  std::string pattern;
};

struct RunCounters {
  uint32_t directories = 0;
  uint32_t dotDirectories = 0;
  uint32_t files = 0;
  uint32_t failedFiles = 0;
  uint32_t path1Unreadable = 0;
  uint32_t path2Unreadable = 0;
  uint32_t datesDiffer = 0;
  // /x: path2 entries (a folder counts once) that path1 lacks.
  uint32_t onlyInPath2 = 0;
  // Sizes of the handled path1 files rounded up to whole sectors. Kept as an
  // exact 64-bit count, so no total is ever rounded.
  uint64_t allocatedBytes = 0;
  // Not printed; what the exit status tells apart within the counts above.
  uint32_t filesDiffer = 0;   // of failedFiles: sizes or contents differ
  uint32_t path2Missing = 0;  // of path2Unreadable: not found
};

struct TransferBuffers {
  unsigned char* buffer1 = nullptr;
  unsigned char* buffer2 = nullptr;
  uint32_t transferSize = 0;
};

struct LastOpenError {
  platform::SystemError error;  // its code is the one printed
  std::string text;
};

// The sector size assumed until the system tells one, and for any storage
// that reports a smaller one.
inline constexpr uint32_t kDefaultSectorSize = 512;

// The tree roots and sector sizes fixed by run setup.
struct RunTrees {
  ResolvedPath path1;
  ResolvedPath path2;
  std::string root1;
  std::string root2;
  size_t root1Length = 0;
  uint32_t sectorSize1 = kDefaultSectorSize;
  uint32_t sectorSize2 = 0;  // 0: no tree 2
  // Compare runs: the steps (in nanoseconds) at which each tree's file
  // system keeps the compared time, and the coarser one in file-time ticks,
  // below which two times are one.
  uint64_t timeStep1 = 1;
  uint64_t timeStep2 = 1;
  uint64_t comparedTimeStep = 1;
};

// Why the run ends before its walk does, if it does. Polled before each
// entry's turn.
enum class StopRequest {
  kNone,
  kFirstProblem,  // a file failed while /e is off: the stop rule
  kCancelled,     // the person answered yes at the cancel prompt
};

extern RunSettings g_settings;
extern RunCounters g_counters;
extern TransferBuffers g_buffers;
extern RunTrees g_trees;
extern LastOpenError g_lastOpenError;
extern StopRequest g_stopRequest;
// Set when a stop leaves an entry that still had its check to come.
extern bool g_entriesLeft;

#endif  // QUORV_RECORDS_H_
