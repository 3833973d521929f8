// The one loop that reads a file's data, for verify and compare alike: the
// same chunk of one or two files at a time, in order, with the progress
// percentage, until the size is read, a read fails or the visitor stops.
#ifndef QUORV_TREE_READ_CHUNKS_H_
#define QUORV_TREE_READ_CHUNKS_H_

#include <cstddef>
#include <cstdint>

#include "quorv/platform/digest.h"
#include "quorv/platform/error.h"
#include "tree/chunk_file.h"

enum class ChunkEnd {
  kComplete,  // every chunk was read and visited
  // A read failed: `failedFile`, `error`. Also when the data of every
  // file ended before the size, by the same count: then the code is
  // ErrorCode::kHandleEof, of the first file, and `offset` is where the data
  // ended.
  kReadFailed,
  kStopped,  // the visitor stopped the loop: `stopDetail`
};

struct ChunkResult {
  ChunkEnd end;
  size_t failedFile;            // index into the files, on kReadFailed
  platform::SystemError error;  // the system's failure of the read
  uint64_t offset;      // start of the chunk the loop ended in, but above
  uint64_t stopDetail;  // what the visitor gave when it stopped
};

struct ReadJob;

// Takes every byte of the first file, in order, on the thread that calls
// read_chunks, once the chunk holding it has been read and visited; bytes
// of a chunk that failed or stopped the loop never reach it.
struct ChunkSink {
  void (*take)(void* context, const unsigned char* data, size_t length);
  void* context;
  // Where `take` adds the bytes to this digest and does nothing else: the
  // readers of a long file's stretches may add theirs to it, in order,
  // themselves.
  platform::Digest* digest = nullptr;
};

// Reads `size` bytes of each file in chunks of the transfer size, from the
// files' current positions (which must be the start). `firstPart`, when
// given, is a read already under way of the files' first bytes (see
// read_ahead.h), which this call finishes. `sink`, when given, takes the
// first file's bytes.
ChunkResult read_chunks(ChunkFile* files, size_t fileCount, uint64_t size,
                        ChunkVisit visit, ReadJob* firstPart = nullptr,
                        const ChunkSink* sink = nullptr);

#endif  // QUORV_TREE_READ_CHUNKS_H_
