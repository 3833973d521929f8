// The operating-system services the tool relies on. This header is the only
// door to the system: platform-posix.cc and platform-win32.cc implement it,
// the build picks one, and nothing else includes a system header.
#ifndef QUORV_PLATFORM_H_
#define QUORV_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

// ---- Directory enumeration -------------------------------------------------

struct DirectoryEntry {
  std::string name;  // as long as the system gives it
  bool isDirectory;
  bool isLink;    // a link to a directory: listed, never entered
  uint64_t size;  // files only; 0 when the search did not ask for sizes
  // Non-zero when a size was asked for but the file's details could not be
  // read: the system's code, so that the file is reported, not passed over.
  uint32_t detailError;
};

// What a search must fill in. Sizes cost a stat per entry on POSIX, so the
// walk, which only needs kinds, asks for less.
enum class EntryDetail { kKindOnly, kKindAndSize };

enum class FindResult {
  kEntry,  // an entry was stored
  kEnd,    // no (more) matching entries
  kError,  // the directory could not be read; last_error() has the code
};

struct DirectorySearch;  // opaque

// Starts a search on `searchText`: a directory path (ending in the
// separator) followed by a wildcard pattern. On kEntry `*search` is open and
// must be closed with close_search; otherwise it is null.
//
// Subdirectories (POSIX). A search of a directory one name below the
// directory of an open search (the walk entering a subdirectory it has just
// listed) opens that name relative to the open one without following a
// link: an entry that became a link after the listing fails with code 5
// and is never entered. Directory descriptors stay few however deep the
// tree: past a small number, the outer searches that read their directory
// whole give up their descriptors and open the directory again by path
// when they need it, checking that it is still the same directory (code 3
// when it is not).
//
// Listing replay (POSIX). A search reads its directory whole when it holds
// at most kListingReplayEntries entries and kListingReplayNameBytes bytes of
// names. While such a search is open, a later search of the same directory
// text replays its entries instead of reading the directory again: the
// pass over a directory sees exactly the entries its walk saw, and each
// directory is read once. A larger directory is not kept: every search of
// it reads it for itself, as Windows always does.
inline constexpr size_t kListingReplayEntries = 65536;
inline constexpr size_t kListingReplayNameBytes = 4 * 1024 * 1024;

FindResult find_first_entry(const char* searchText, EntryDetail detail,
                            DirectorySearch** search, DirectoryEntry* entry);
FindResult find_next_entry(DirectorySearch* search, DirectoryEntry* entry);
void close_search(DirectorySearch* search);

// ---- Files -----------------------------------------------------------------

struct FileHandle;  // opaque

// Transfer buffers start at a multiple of this, whatever the sector size:
// uncached reads on some devices need no less.
inline constexpr uint32_t kTransferAlignment = 4096;

// Opens an existing file for reading from its start. `errorCode` receives
// the system's code of this open, 0 on success. Returns null on failure.
// With `noBuffering` the reads bypass the system's cache where the file
// system allows it (on POSIX, data not yet written out is written first,
// and the file's pages are dropped from the cache before it is read, so
// that reads the file system serves through its cache all the same, or
// after refusing O_DIRECT, come from the medium too).
FileHandle* open_file_for_read(const char* name, bool noBuffering,
                               uint32_t* errorCode);

// Reads `length` bytes at the current position into `area`, which starts
// at a multiple of kTransferAlignment and has room for `length` bytes.
// Under no buffering `length` is a whole number of the tree's sectors
// (Windows refuses anything else); the POSIX layer aligns each request to
// the file's own device itself and never reads past the size the file had
// when it was opened.
// A short answer from the system is followed by further reads: `bytesRead`
// is below `length` only when a read returned nothing, that is where the
// file's data ended (Windows' uncached reads, which move whole sectors,
// come back short only there and are not asked again). False on failure,
// with the code in last_error() and the bytes read before it in
// `bytesRead`. The next read starts right after the bytes returned.
bool read_file(FileHandle* file, void* area, uint32_t length,
               uint32_t* bytesRead);

// Reads from several threads at once: whether read_file_at is there. A
// build without it reads every file in order, one request at a time.
bool concurrent_reads_supported();

// Starts a thread that runs `run(context)` and is never joined. It starts
// with every signal blocked, so that signals (Ctrl-Z, Ctrl-C) reach the
// main thread, which keeps the terminal. False when the system refuses.
bool start_detached_thread(void (*run)(void* context), void* context);

// Reads up to `length` bytes at `offset` without moving the position, and
// may run on any thread, alongside other reads of the same file (but not
// alongside read_file or set_file_position on it). Offsets and lengths
// follow read_file's rules for the file. `bytesRead` is below `length`
// at the end of the file, or where an uncached read came back short.
// False on any failure, with the system's code in `errorCode` (0 where
// the read was not tried: a request this call cannot take); nothing is
// recorded for last_error(), so a caller that must place the failure
// reads that part again with read_file.
bool read_file_at(FileHandle* file, uint64_t offset, void* area,
                  uint32_t length, uint32_t* bytesRead, uint32_t* errorCode);

// Tells the system that `length` bytes at `offset` will be read soon, so
// that it can start reading them from the medium; a hint only, and none
// under no buffering, where the system's cache is not used.
void advise_will_read(FileHandle* file, uint64_t offset, uint64_t length);

// Whether the file is read past the system's cache (no buffering).
bool reads_bypass_cache(FileHandle* file);

// Whether `length` bytes at `offset` are in the system's cache, or on
// their way into it, so that reading them would not wait for the medium
// to be asked. False when it cannot be told (POSIX). Windows cannot be
// asked at all and answers true for every cached file.
bool range_in_cache(FileHandle* file, uint64_t offset, uint64_t length);

// Moves to `position` bytes from the start; false (and no move) when the
// system refuses, for instance for a negative position.
bool set_file_position(FileHandle* file, int64_t position);

bool get_file_size(FileHandle* file, uint64_t* size);

// The time a comparison checks: creation time on Windows, modification time
// (with nanoseconds) on POSIX, where copies cannot set a birth time.
struct FileTime {
  int64_t ticks;
};
bool get_file_time(FileHandle* file, FileTime* time);
bool file_times_equal(const FileTime& a, const FileTime& b);
// The length of one FileTime tick: 1 ns on POSIX, 100 ns on Windows.
uint32_t file_time_tick_nanoseconds();
// The step, in nanoseconds, at which the file system holding a tree keeps
// the compared time (2 s on FAT, 100 ns on NTFS, ...); 1 where it cannot be
// told. Windows asks the drive's volume; POSIX the tree's root directory.
uint64_t time_step_nanoseconds(const char* drive, const char* root);

void close_file(FileHandle* file);

// The code of the last failed read or enumeration, in the numbering of the
// error-name table (Windows system error codes).
uint32_t last_error();

// ---- Disk, clock, sound ----------------------------------------------------

// Bytes per sector of the storage holding a tree. Windows asks the drive
// root (drive + separator); POSIX asks the tree's root directory.
bool query_bytes_per_sector(const char* drive, const char* root,
                            uint32_t* bytesPerSector);
// What the failure message names: the drive on Windows, the root on POSIX.
const char* sector_query_label(const char* drive, const char* root);

uint32_t tick_count();  // milliseconds, wrapping at 2^32

// Sounds one tone; false when nothing can sound (no console or terminal),
// in which case the caller does not pause between tones either.
bool sound_tone(uint32_t hertz, uint32_t milliseconds);
void sleep_milliseconds(uint32_t milliseconds);

// ---- Console ---------------------------------------------------------------

// The keyboard is the terminal (the console on Windows), whatever standard
// input and output are.
bool key_waiting();
int read_key();  // waits for one keystroke, without echo
// Writes to the terminal the keys are read from, so that the person at the
// keyboard sees it also when output is redirected; false without one.
bool write_to_keyboard_terminal(const char* text, size_t length);
// Whether standard output is a terminal (a console on Windows).
bool stdout_is_terminal();

// Windows: whether standard output is a console window, which is written
// characters (WriteConsoleW) rather than bytes. Always false on POSIX.
bool stdout_is_console_window();
// Writes UTF-8 text to that console window; false when it was not written.
// A character cut between two writes is held until its rest comes.
bool write_console_window(const char* text, size_t length);

// Windows: the process's command line as UTF-8, for the tool to split by
// its own rule. False on POSIX, where the arguments come split.
bool command_line_text(std::string* line);

// fopen with a UTF-8 name, for the log file.
FILE* open_text_file(const char* name, const char* mode);

// ---- Drives, directories and path texts ------------------------------------

char separator();
// Whether a character ends a directory in a typed path: both slashes on
// Windows, "/" on POSIX.
bool is_separator(char c);
size_t max_search_length();  // longest search text the walk accepts
size_t max_path_argument();  // longest path argument accepted
size_t max_log_file_name();  // longest log file name accepted
// A text's length as the limits above count it: UTF-16 units on Windows,
// bytes on POSIX.
size_t text_length(const char* text);

int current_drive();                // A is 0; POSIX has the one drive 0
void set_current_drive(int drive);  // no effect on POSIX
std::string drive_text(int drive);  // "C:"; empty on POSIX
int drive_number(const std::string& driveText);  // from the upper-cased letter

// The current directory of `drive` without drive and without the leading
// separator; empty at the root. False when it cannot be read.
bool current_directory(int drive, std::string* directory);

struct PathParts {
  std::string drive;      // letter and colon, or empty
  std::string directory;  // through the last separator, or empty
  std::string name;       // the rest up to the last dot
  std::string extension;  // from the last dot, dot included
  bool hasDrive;
  bool hasDirectory;
};
PathParts split_path(const std::string& path);
// Joins the parts, inserting a separator after a directory that lacks one.
std::string join_path(const std::string& drive, const std::string& directory,
                      const std::string& name, const std::string& extension);

// True exactly when `path` names an existing directory. The empty path, and
// a drive alone, name that drive's current directory.
bool is_directory(const std::string& path);

// Whether two tree roots name the same place by the file system's rule.
bool same_root(const std::string& a, const std::string& b);

// Whether an argument beginning with the option introducer "/" is really an
// absolute path (POSIX only; always false on Windows).
bool argument_is_absolute_path(const char* argument);

}  // namespace platform

#endif  // QUORV_PLATFORM_H_
