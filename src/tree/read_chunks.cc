#include "tree/read_chunks.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "quorv/records.h"
#include "tree/ahead_files.h"
#include "tree/file_lines.h"
#include "tree/read_ahead.h"

namespace {

// An uncached read into pages never touched is answered from the cache by
// some file systems (btrfs), so each transfer buffer is written once
// before its first read.
void touch_buffers(const ChunkFile* files, size_t fileCount) {
  static const unsigned char* touched[kMaxReadFiles] = {};
  for (size_t i = 0; i < fileCount && i < kMaxReadFiles; ++i) {
    if (touched[i] == files[i].buffer) continue;
    memset(files[i].buffer, 0, g_buffers.transferSize);
    touched[i] = files[i].buffer;
  }
}

// Chunk by chunk through the files' own buffers, from `offset` up to `end`,
// each read at the position the one before it left; `reposition` first
// moves the files to `offset`.
ChunkResult read_in_order(ChunkFile* files, size_t fileCount, uint64_t offset,
                          uint64_t end, bool reposition, ChunkVisit visit,
                          const ChunkSink* sink, Progress* progress) {
  touch_buffers(files, fileCount);
  for (size_t i = 0; reposition && i < fileCount; ++i) {
    if (!platform::set_file_position(files[i].file,
                                     static_cast<int64_t>(offset))) {
      return {ChunkEnd::kReadFailed, i, platform::last_error(), offset, 0};
    }
  }
  while (offset < end) {
    show_progress(progress, offset);
    const uint64_t remaining = end - offset;
    const uint32_t chunk = remaining < g_buffers.transferSize
                               ? static_cast<uint32_t>(remaining)
                               : g_buffers.transferSize;
    bool allShortAlike = true;
    for (size_t i = 0; i < fileCount; ++i) {
      ChunkFile& file = files[i];
      file.bytesRead = 0;
      if (!platform::read_file(file.file, file.buffer,
                               request_length(chunk, file.requestUnit),
                               &file.bytesRead)) {
        return {ChunkEnd::kReadFailed, i, platform::last_error(), offset, 0};
      }
      // A rounded-up request may bring more than the chunk; that is not
      // the chunk's data.
      if (file.bytesRead > chunk) file.bytesRead = chunk;
      allShortAlike = allShortAlike && file.bytesRead < chunk &&
                      file.bytesRead == files[0].bytesRead;
    }
    // The data ended before the size: the rest was never read, so the file
    // is not taken for checked.
    if (fileCount > 0 && allShortAlike) {
      return {ChunkEnd::kReadFailed,
              0,
              {platform::ErrorCode::kHandleEof, 0},
              offset + files[0].bytesRead,
              0};
    }
    uint64_t detail = 0;
    if (visit != nullptr && !visit(offset, chunk, files, fileCount, &detail)) {
      return {ChunkEnd::kStopped, 0, platform::SystemError{}, offset, detail};
    }
    if (sink != nullptr) sink->take(sink->context, files[0].buffer, chunk);
    offset += chunk;
  }
  return {ChunkEnd::kComplete, 0, platform::SystemError{}, offset, 0};
}

// Up to this long a file read through the cache is asked for in one
// request, and its chunks taken from there: a system call per chunk costs
// more than the copy of a small cached chunk.
constexpr uint32_t kAtOnceMost = 256 * 1024;

// Null when memory is short: the file is then read in order.
unsigned char* at_once_area(size_t file) {
  static unsigned char* areas[kMaxReadFiles] = {};
  if (areas[file] == nullptr) {
    areas[file] = new (std::nothrow) unsigned char[kAtOnceMost];
  }
  return areas[file];
}

// The whole file (or pair) in one request each, then chunk by chunk as in
// order. Where a request fails or comes back short, the file is read in
// order instead, so that the report is the one a read in order gives; a
// failure that reading again did not meet is still reported, at the
// start, never taken for data.
ChunkResult read_at_once(ChunkFile* files, size_t fileCount, uint32_t size,
                         ChunkVisit visit, const ChunkSink* sink,
                         Progress* progress) {
  ChunkFile views[kMaxReadFiles];
  for (size_t i = 0; i < fileCount; ++i) {
    if (at_once_area(i) == nullptr) {
      return read_in_order(files, fileCount, 0, size, false, visit, sink,
                           progress);
    }
  }
  for (size_t i = 0; i < fileCount; ++i) {
    views[i] = files[i];
    views[i].buffer = at_once_area(i);
    uint32_t got = 0;
    if (!platform::read_file_at(files[i].file, 0, views[i].buffer, size,
                                &got)) {
      const platform::SystemError failure = platform::last_error();
      const ChunkResult again = read_in_order(files, fileCount, 0, size, false,
                                              visit, sink, progress);
      if (again.end != ChunkEnd::kComplete) return again;
      return {ChunkEnd::kReadFailed, i, failure, 0, 0};
    }
    if (got != size) {
      return read_in_order(files, fileCount, 0, size, false, visit, sink,
                           progress);
    }
  }
  unsigned char* starts[kMaxReadFiles];
  for (size_t i = 0; i < fileCount; ++i) starts[i] = views[i].buffer;
  for (uint64_t offset = 0; offset < size; offset += g_buffers.transferSize) {
    show_progress(progress, offset);
    const uint32_t chunk = static_cast<uint32_t>(
        std::min<uint64_t>(g_buffers.transferSize, size - offset));
    for (size_t i = 0; i < fileCount; ++i) {
      views[i].buffer = starts[i] + offset;
      views[i].bytesRead = chunk;
    }
    uint64_t detail = 0;
    if (visit != nullptr && !visit(offset, chunk, views, fileCount, &detail)) {
      return {ChunkEnd::kStopped, 0, platform::SystemError{}, offset, detail};
    }
    if (sink != nullptr) sink->take(sink->context, views[0].buffer, chunk);
  }
  return {ChunkEnd::kComplete, 0, platform::SystemError{}, size, 0};
}

// One stretch of the file (or pair) being read, while it is under way.
struct StretchSlot {
  ReadJob job;    // its read areas stay for the run
  bool byReader;  // a reader reads it; else it is read here, in its turn
};

// The stretches under way: stretch s is in slot (s - first) % depth, where
// `first` is 1 when the first stretch came read ahead with the file (and
// so is not in the ring) and 0 otherwise.
constexpr size_t kMostJobs = 16;
// Below this a file's copy from the cache takes about as long as handing
// its stretches to readers and waiting for them; on a busy machine, where
// a reader may wait long for a processor, below the second.
constexpr uint64_t kCachedHandOverFrom = 512 * 1024;
constexpr uint64_t kBusyHandOverFrom = 8 * 1024 * 1024;
struct StretchRing {
  StretchSlot slots[kMostJobs];
  uint64_t first = 0;
  size_t depth = 1;
};

StretchRing g_stretches;
// The digest of the file being read, for the readers of its stretches.
DigestChain g_chain;

StretchSlot& slot_of(uint64_t stretch) {
  return g_stretches.slots[(stretch - g_stretches.first) % g_stretches.depth];
}

// The slot's job, set up to read the files into its own areas; null when
// memory is short for an area, and the stretch is read in order instead.
ReadJob* prepare_job(StretchSlot& slot, const ChunkFile* files,
                     size_t fileCount) {
  ReadJob* job = &slot.job;
  for (size_t i = 0; i < fileCount; ++i) {
    if (job->files[i].buffer == nullptr) {
      job->files[i].buffer = new_read_area();
      if (job->files[i].buffer == nullptr) return nullptr;
    }
  }
  for (size_t i = 0; i < fileCount; ++i) {
    job->files[i] = {files[i].file, job->files[i].buffer, files[i].requestUnit,
                     0};
  }
  job->fileCount = fileCount;
  return job;
}

// Uncached reads always go to readers: the device needs several requests
// at once. Cached reads go to them only when the data is in the cache, so
// that they copy it on several cores; what the medium still has to give is
// read here in order, which the system's own read-ahead follows best, and
// which also brings the stretches after it into the cache for the readers.
// A file read past the cache is never read here alongside its readers.
bool for_readers(const ChunkFile* files, size_t fileCount, uint64_t offset,
                 uint64_t length, bool bypass) {
  if (bypass) return true;
  for (size_t i = 0; i < fileCount; ++i) {
    if (!platform::range_in_cache(files[i].file, offset, length)) return false;
  }
  return true;
}

}  // namespace

ChunkResult read_chunks(ChunkFile* files, size_t fileCount, uint64_t size,
                        ChunkVisit visit, ReadJob* firstPart,
                        const ChunkSink* sink) {
  Progress progress{size, -1};
  const uint64_t stripe = read_ahead_stripe();
  if (firstPart != nullptr && firstPart->length != std::min(size, stripe)) {
    // Read for a size the files no longer have (one that can grow between
    // its open and its turn): not this read's first stretch.
    cancel_read(firstPart);
    firstPart = nullptr;
  }
  bool bypass = false;
  for (size_t i = 0; i < fileCount; ++i) {
    bypass = bypass || platform::reads_bypass_cache(files[i].file);
  }
  if (firstPart == nullptr && !bypass && platform::cache_can_be_asked() &&
      size > g_buffers.transferSize && size <= kAtOnceMost) {
    return read_at_once(files, fileCount, static_cast<uint32_t>(size), visit,
                        sink, &progress);
  }
  if (firstPart == nullptr && (stripe == 0 || size <= stripe)) {
    return read_in_order(files, fileCount, 0, size, false, visit, sink,
                         &progress);
  }
  if (!bypass && firstPart == nullptr && platform::cache_can_be_asked() &&
      size < (processors_busy() ? kBusyHandOverFrom : kCachedHandOverFrom)) {
    // Through the cache the readers only copy: that gains on a long file,
    // also on a busy machine, and costs more than it gains on a shorter
    // one. Where the cache cannot be asked, what seems cached may still
    // come from two devices at once.
    return read_in_order(files, fileCount, 0, size, false, visit, sink,
                         &progress);
  }
  DigestChain* chain = nullptr;
  if (sink != nullptr && sink->digest != nullptr) {
    chain = &g_chain;
    chain->digest = sink->digest;
    chain->hashedTo.store(0);
    chain->broken.store(false);
  }
  // The pass added the bytes up to `end` to the digest itself: the reader
  // of the next stretch may add its own.
  auto added_to = [chain](uint64_t end) {
    if (chain != nullptr) {
      chain->hashedTo.store(end, std::memory_order_release);
    }
  };
  const size_t depth = std::min(read_ahead_depth(), kMostJobs);
  const uint64_t stripes = (size + stripe - 1) / stripe;
  const uint64_t ringFrom = firstPart != nullptr ? 1 : 0;
  g_stretches.first = ringFrom;
  g_stretches.depth = depth;
  uint64_t submitted = ringFrom;
  auto submit_next = [&] {
    StretchSlot& slot = slot_of(submitted);
    const uint64_t offset = submitted * stripe;
    const uint64_t length = std::min(stripe, size - offset);
    ++submitted;
    slot.byReader = for_readers(files, fileCount, offset, length, bypass);
    if (!slot.byReader) return;
    ReadJob* job = prepare_job(slot, files, fileCount);
    if (job == nullptr) {
      slot.byReader = false;
      return;
    }
    job->offset = offset;
    job->length = length;
    job->chunk = g_buffers.transferSize;
    job->visit = visit;
    job->chain = chain;
    submit_read(job);
  };
  // The readers of the stretches taken back must not wait for the ones
  // before to be in the digest: the pass adds none of them any more.
  auto cancel_after = [&](uint64_t s) {
    if (chain != nullptr) chain->broken.store(true, std::memory_order_release);
    for (uint64_t t = s + 1; t < submitted; ++t) {
      StretchSlot& slot = slot_of(t);
      if (slot.byReader) cancel_read(&slot.job);
    }
  };
  while (submitted < stripes && submitted - ringFrom < g_stretches.depth) {
    submit_next();
  }
  // Where the files' positions stand for reads in order.
  uint64_t position = 0;
  for (uint64_t s = 0; s < stripes; ++s) {
    const uint64_t start = s * stripe;
    const uint64_t end = std::min(size, start + stripe);
    if (s >= ringFrom && !slot_of(s).byReader) {
      const ChunkResult result =
          read_in_order(files, fileCount, start, end, position != start, visit,
                        sink, &progress);
      if (result.end != ChunkEnd::kComplete) {
        cancel_after(s);
        return result;
      }
      added_to(end);
      position = end;
    } else {
      ReadJob* job = s < ringFrom ? firstPart : &slot_of(s).job;
      finish_read(job);
      if (!job->clean) {
        // Read this stretch again in order, so that a failure is named and
        // placed exactly as a plain read finds it.
        cancel_after(s);
        const ChunkResult again =
            read_in_order(files, fileCount, start, end, position != start,
                          visit, sink, &progress);
        if (again.end != ChunkEnd::kComplete) return again;
        // The system failed the reader and then gave the bytes: a failure
        // the medium reported once is never taken for data.
        if (job->error.code != platform::ErrorCode::kNone) {
          return {ChunkEnd::kReadFailed, job->failedFile, job->error, start, 0};
        }
        return read_in_order(files, fileCount, end, size, false, visit, sink,
                             &progress);
      }
      const uint64_t shown = job->stopped ? job->stopOffset + 1 : end;
      for (uint64_t at = start; at < shown; at += g_buffers.transferSize) {
        show_progress(&progress, at);
      }
      if (job->stopped) {
        cancel_after(s);
        return {ChunkEnd::kStopped, 0, platform::SystemError{}, job->stopOffset,
                job->stopDetail};
      }
      if (sink != nullptr && !job->chained) {
        sink->take(sink->context, job->files[0].buffer, end - start);
        added_to(end);
      }
    }
    if (s >= ringFrom && submitted < stripes) submit_next();
  }
  return {ChunkEnd::kComplete, 0, platform::SystemError{}, size, 0};
}
