#include "tree/read_chunks.h"

#include "quorv/records.h"
#include "tree/file_lines.h"

namespace {

uint32_t request_length(uint32_t chunk, uint32_t unit) {
  if (unit <= 1) return chunk;
  return (chunk + unit - 1) / unit * unit;
}

}  // namespace

ChunkResult read_chunks(ChunkFile* files, size_t fileCount, uint64_t size,
                        ChunkVisit visit, void* context) {
  Progress progress{size, -1};
  uint64_t offset = 0;
  uint64_t remaining = size;
  while (remaining > 0) {
    show_progress(&progress, offset);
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
        return {ChunkEnd::kReadFailed, i, platform::last_error(), offset};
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
      return {ChunkEnd::kReadFailed, 0, kDataEndedCode,
              offset + files[0].bytesRead};
    }
    if (visit != nullptr && !visit(context, offset, chunk, files, fileCount)) {
      return {ChunkEnd::kStopped, 0, 0, offset};
    }
    remaining -= chunk;
    offset += chunk;
  }
  return {ChunkEnd::kComplete, 0, 0, offset};
}
