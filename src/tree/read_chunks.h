// The one loop that reads a file's data, for verify and compare alike: the
// same chunk of one or two files at a time, in order, with the progress
// percentage, until the size is read, a read fails or the visitor stops.
#ifndef QUORV_TREE_READ_CHUNKS_H_
#define QUORV_TREE_READ_CHUNKS_H_

#include <cstddef>
#include <cstdint>

#include "quorv/platform/file.h"

struct ChunkFile {
  platform::FileHandle* file;
  unsigned char* buffer;  // aligned, with room for a rounded-up chunk
  // Requests are rounded up to whole multiples of this (uncached reads
  // transfer whole sectors only); 0 or 1 reads the chunk as it is.
  uint32_t requestUnit;
  uint32_t bytesRead;  // of the latest chunk, no more than the chunk
};

// The length to ask the system for `length` bytes of a file: rounded up to
// whole multiples of the file's request unit (0 or 1: as it is).
inline uint32_t request_length(uint64_t length, uint32_t unit) {
  if (unit <= 1) return static_cast<uint32_t>(length);
  return static_cast<uint32_t>((length + unit - 1) / unit * unit);
}

enum class ChunkEnd {
  kComplete,  // every chunk was read and visited
  // A read failed: `failedFile`, `errorCode`. Also when the data of every
  // file ended before the size, by the same count: then the code is
  // ErrorCode::kHandleEof, of the first file, and `offset` is where the data
  // ended.
  kReadFailed,
  kStopped,  // the visitor stopped the loop: `stopDetail`
};

struct ChunkResult {
  ChunkEnd end;
  size_t failedFile;              // index into the files, on kReadFailed
  platform::ErrorCode errorCode;  // the system's code of the failed read
  uint64_t offset;      // start of the chunk the loop ended in, but above
  uint64_t stopDetail;  // what the visitor gave when it stopped
};

// Called once the chunk at `offset` of every file is in its buffer; false
// stops the loop, with what the caller needs to report it in `stopDetail`.
// A file whose bytesRead is below the chunk has no data past them (files
// that came back short by different counts differ). Chunks ahead of the
// reported one may be visited on reader threads, so a visitor touches
// nothing but its arguments.
using ChunkVisit = bool (*)(uint64_t offset, uint32_t chunk,
                            const ChunkFile* files, size_t fileCount,
                            uint64_t* stopDetail);

struct ReadJob;

// Reads `size` bytes of each file in chunks of the transfer size, from the
// files' current positions (which must be the start). `firstPart`, when
// given, is a read already under way of the files' first bytes (see
// read_ahead.h), which this call finishes.
ChunkResult read_chunks(ChunkFile* files, size_t fileCount, uint64_t size,
                        ChunkVisit visit, ReadJob* firstPart = nullptr);

#endif  // QUORV_TREE_READ_CHUNKS_H_
