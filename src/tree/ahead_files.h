// Files of a directory opened before their turn, with their first stretch
// being read, so that the device and the readers have the next files to
// work on while the current one is checked. Each entry of the pass has one
// file (verify) or a pair (compare) in a slot; its turn takes the files,
// and the codes of their opens, from the slot, so that every report is the
// one an open in its turn gives.
#ifndef QUORV_TREE_AHEAD_FILES_H_
#define QUORV_TREE_AHEAD_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "quorv/platform/digest.h"
#include "quorv/platform/file.h"
#include "tree/chunk_file.h"
#include "tree/read_ahead.h"

inline constexpr uint64_t kSizeFromOpen = ~uint64_t{0};
// A size the listing left for later: the reader reads it by name first, as
// the listing would have, and opens the file only where it is a file.
inline constexpr uint64_t kSizeToRead = kSizeFromOpen - 1;

struct AheadFiles {
  bool opened = false;  // the opens were made; a failed one ended them
  size_t count = 0;     // files of the entry, opened or not
  platform::FileHandle* files[kMaxReadFiles] = {};
  platform::SystemError openErrors[kMaxReadFiles] = {};
  bool asksCache = false;  // tells whether the data is cached (see .cc)
  bool reading = false;    // `job` reads the first stretch of every file
  ReadJob job;
  // Handed to a reader, which opens the files and reads their first
  // stretch: nothing above is looked at until open_in_turn.
  bool onReader = false;
  // For the reader: the names, where they lie, and the size its turn
  // reads (kSizeFromOpen: the opened files' own; kSizeToRead: read by the
  // reader).
  std::string names[kMaxReadFiles];
  platform::FilePlace places[kMaxReadFiles];
  uint64_t size = 0;
  // Where the size was kSizeToRead: what the reader found.
  bool sizeRead = false;
  uint64_t readSize = 0;
  platform::SystemError readSizeError;
  bool descriptorsShort = false;  // an open on the reader found none left
  // The files of the slot's entry before, for the reader of its next job
  // to close: a close costs the pass about as much as checking a small
  // cached file.
  platform::FileHandle* closing[kMaxReadFiles] = {};
  platform::Digest* digest = nullptr;  // the slot's own, kept for the run
  platform::DigestKind digestKind = platform::DigestKind::kSha256;
};

// Files opened ahead at most, whatever their number per entry: enough to
// keep every reader and the device's queue busy with small files.
inline constexpr size_t kFilesAhead = 16;

// How many entries ahead of their turn a pass with `filesPerEntry` files
// per entry opens; 0 where files are read in order only.
size_t entries_ahead(size_t filesPerEntry);

// The slot of an entry (see for_each_entry_ahead), from 0 to
// entries_ahead().
AheadFiles* ahead_slot(size_t slot);

// Opens the entry's files (at most kMaxReadFiles) into its slot, in order,
// up to the first that fails, as its turn always opened them; the codes
// wait in the slot for the turn. Ahead of the turn, or in it when the
// entry was not opened ahead. True when every one opened.
bool open_entry_files(const std::string* names, size_t count,
                      AheadFiles* ahead);

// Opens the entry's files ahead of its turn, where that gains: always
// under no buffering, through the cache only while its data is not cached
// already. Where the system runs out of descriptors, the slot is left
// unopened, for its turn, and no more files are opened ahead in the run:
// files held ahead could otherwise take every descriptor the turns need.
// True when every one opened.
bool open_ahead(const std::string* names, size_t count, AheadFiles* ahead);

// Through the cache: hands the entry's files to a reader, which opens
// them and, where their data is one stretch, reads and visits it, while
// earlier entries are checked. A longer file is only opened: read in its
// turn, chunk by chunk, it shows its progress. `size` as the turn will
// read it; kSizeFromOpen for a pair, whose data is read only where both
// opened sizes are equal and in the window; kSizeToRead for a file whose
// size the listing left for later (see size_from_reader). Anything the
// reader meets that is not plain (an open refused) is left for the turn to
// do again, so that every report is the one a turn gives. With
// `digestKind`, the reader also hashes the first file's data
// (ReadJob::digest). True when handed over.
bool check_ahead(const std::string* names, size_t count, uint64_t size,
                 ChunkVisit visit, const platform::DigestKind* digestKind,
                 AheadFiles* ahead);

// The size of the entry's file as its reader read it (kSizeToRead), or
// why it could not; false where no reader read it, and the turn reads it.
bool size_from_reader(AheadFiles* ahead, uint64_t* size,
                      platform::SystemError* detailError);

// True while files go by their turns alone because the pass found no
// processor free (see check_ahead): the readers are then left only the
// work that gains even on a busy machine.
bool processors_busy();

// The turn's opens: the slot as the reader it was handed to (check_ahead)
// left it, as if open_ahead and start_first_part had filled it, else the
// opens made now. Where the system has no descriptor left for them, the
// files opened ahead for later entries are closed, for their own turns to
// open, and the opens are made again.
void open_in_turn(const std::string* names, size_t count, AheadFiles* ahead);

// Has the first bytes of the files, all opened ahead and of `size` bytes
// each, read by a reader (which runs `visit` over them) or, through the
// cache, asked of the system, while earlier entries are checked.
// `requestUnits` as the turn reads the files (see ChunkFile).
void start_first_part(AheadFiles* ahead, uint64_t size,
                      const uint32_t* requestUnits, ChunkVisit visit);

// The first stretch being read for the turn, or null.
inline ReadJob* first_part(AheadFiles* ahead) {
  return ahead->reading ? &ahead->job : nullptr;
}

// Ends the entry: a read not taken is taken back, the files are closed
// (the last first) and the slot is free for the next entry.
void close_ahead(AheadFiles* ahead);

#endif  // QUORV_TREE_AHEAD_FILES_H_
