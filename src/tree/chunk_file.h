// A file as the read loop and the readers both see it: its handle, its
// transfer buffer and request unit, and what one chunk of it brought; and
// the visitor run over each chunk read.
#ifndef QUORV_TREE_CHUNK_FILE_H_
#define QUORV_TREE_CHUNK_FILE_H_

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

// Called once the chunk at `offset` of every file is in its buffer; false
// stops the loop, with what the caller needs to report it in `stopDetail`.
// A file whose bytesRead is below the chunk has no data past them (files
// that came back short by different counts differ). Chunks ahead of the
// reported one may be visited on reader threads, so a visitor touches
// nothing but its arguments.
using ChunkVisit = bool (*)(uint64_t offset, uint32_t chunk,
                            const ChunkFile* files, size_t fileCount,
                            uint64_t* stopDetail);

#endif  // QUORV_TREE_CHUNK_FILE_H_
