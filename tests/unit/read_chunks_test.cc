// The plan of a read: requests rounded to the file's unit, and the chunks
// of a file visited once each, at their offsets, in order on this thread
// or ahead on the readers, until the end or a stop.
#include "tree/read_chunks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "quorv/platform/digest.h"
#include "quorv/platform/file.h"
#include "quorv/records.h"
#include "test_files.h"
#include "working_folder.h"

namespace {

TEST(RequestLengthTest, RoundsUpToWholeUnits) {
  struct Case {
    uint64_t length;
    uint32_t unit, request;
  };
  const Case cases[] = {
      {0, 0, 0},     {1, 0, 1},          {1000, 1, 1000},
      {1, 512, 512}, {512, 512, 512},    {513, 512, 1024},
      {0, 4096, 0},  {4097, 4096, 8192}, {65536, 4096, 65536},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(request_length(c.length, c.unit), c.request)
        << c.length << " in units of " << c.unit;
  }
}

// What the visitor saw, shared with the readers.
struct Seen {
  std::mutex mutex;
  std::map<uint64_t, uint32_t> chunks;  // offset -> length
  bool bytesRight = true;
  uint64_t stopAt = UINT64_MAX;
  uint64_t slowAt = UINT64_MAX;  // the visitor takes long over this chunk
};
Seen* g_seen = nullptr;
std::string* g_expected = nullptr;

bool record_chunk(uint64_t offset, uint32_t chunk, const ChunkFile* files,
                  size_t fileCount, uint64_t* stopDetail) {
  if (offset == g_seen->slowAt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  std::lock_guard<std::mutex> lock(g_seen->mutex);
  const bool right =
      fileCount == 1 && files[0].bytesRead == chunk &&
      memcmp(files[0].buffer, g_expected->data() + offset, chunk) == 0;
  g_seen->bytesRight = g_seen->bytesRight && right;
  g_seen->chunks[offset] = chunk;
  if (offset >= g_seen->stopAt) {
    *stopDetail = offset + 7;
    return false;
  }
  return true;
}

class ReadChunksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_buffers;
    g_buffers.transferSize = kChunk;
    buffer_ = static_cast<unsigned char*>(
        ::operator new(kChunk, std::align_val_t(platform::kTransferAlignment)));
    g_seen = &seen_;
    g_expected = &content_;
  }
  void TearDown() override {
    ::operator delete(buffer_, std::align_val_t(platform::kTransferAlignment));
    g_buffers = saved_;
    g_seen = nullptr;
    g_expected = nullptr;
  }

  ChunkResult read_file_of(uint64_t size, const ChunkSink* sink = nullptr) {
    content_ = test_files::PatternBytes(static_cast<size_t>(size));
    const std::string name = (folder_.path() / "data.bin").string();
    test_files::WriteFile(name, content_);
    platform::FileHandle* file =
        platform::open_file_for_read(name.c_str(), false);
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return {};
    ChunkFile chunkFile{file, buffer_, 0, 0};
    const ChunkResult result =
        read_chunks(&chunkFile, 1, size, record_chunk, nullptr, sink);
    platform::close_file(file);
    return result;
  }

  static constexpr uint32_t kChunk = 64 * 1024;
  WorkingFolder folder_;
  TransferBuffers saved_;
  unsigned char* buffer_ = nullptr;
  std::string content_;
  Seen seen_;
};

// Small files and files of many stretches alike: every chunk once, of the
// transfer size but the last, with the file's own bytes.
TEST_F(ReadChunksTest, EveryChunkIsVisitedOnceWithItsBytes) {
  for (uint64_t size : {uint64_t{1}, uint64_t{kChunk}, uint64_t{kChunk + 1},
                        uint64_t{3 * 1024 * 1024 + 123}}) {
    SCOPED_TRACE(::testing::Message() << "size " << size);
    seen_.chunks.clear();
    seen_.bytesRight = true;
    const ChunkResult result = read_file_of(size);
    EXPECT_EQ(result.end, ChunkEnd::kComplete);
    EXPECT_TRUE(seen_.bytesRight);
    uint64_t expected = 0;
    for (const auto& [offset, chunk] : seen_.chunks) {
      EXPECT_EQ(offset, expected);
      EXPECT_EQ(chunk, std::min<uint64_t>(kChunk, size - offset));
      expected = offset + chunk;
    }
    EXPECT_EQ(expected, size);
  }
}

// A visitor's stop ends the read at the first chunk it refused, with what
// it gave, whichever thread saw that chunk first.
TEST_F(ReadChunksTest, AStopEndsAtTheChunkThatStoppedIt) {
  const uint64_t size = 3 * 1024 * 1024 + 123;
  for (uint64_t stopAt :
       {uint64_t{0}, uint64_t{5} * kChunk, size / kChunk * kChunk}) {
    SCOPED_TRACE(::testing::Message() << "stop at " << stopAt);
    seen_.chunks.clear();
    seen_.stopAt = stopAt;
    const ChunkResult result = read_file_of(size);
    EXPECT_EQ(result.end, ChunkEnd::kStopped);
    EXPECT_EQ(result.offset, stopAt);
    EXPECT_EQ(result.stopDetail, stopAt + 7);
    // Every chunk before the stop was seen.
    for (uint64_t offset = 0; offset < stopAt; offset += kChunk) {
      EXPECT_EQ(seen_.chunks.count(offset), 1u) << offset;
    }
  }
}

// A SHA-256 digest the readers of a read's stretches may add to
// themselves, as the checksum list's own digest lets them.
class ChainedDigestTest : public ReadChunksTest {
 protected:
  void SetUp() override {
    ReadChunksTest::SetUp();
    digest_ = platform::new_digest(platform::DigestKind::kSha256);
    ASSERT_NE(digest_, nullptr);
    sink_ = {[](void* context, const unsigned char* data, size_t length) {
               platform::add_to_digest(static_cast<platform::Digest*>(context),
                                       data, length);
             },
             digest_, digest_};
  }
  void TearDown() override {
    if (digest_ != nullptr) platform::free_digest(digest_);
    ReadChunksTest::TearDown();
  }

  ChunkResult hashed_read_of(uint64_t size) {
    platform::reset_digest(digest_);
    return read_file_of(size, &sink_);
  }

  // Whether the digest the read made is the one of the file's bytes.
  bool holds_the_file() {
    unsigned char got[platform::kMaxDigestBytes];
    platform::finish_digest(digest_, got);
    platform::reset_digest(digest_);
    platform::add_to_digest(digest_, content_.data(), content_.size());
    unsigned char expected[platform::kMaxDigestBytes];
    platform::finish_digest(digest_, expected);
    return memcmp(got, expected, 32) == 0;
  }

  platform::Digest* digest_ = nullptr;
  ChunkSink sink_{};
};

// The digest holds every byte once, in order, whether each stretch went in
// on its reader or on this thread. A visitor slow over one stretch keeps
// the reader of the next waiting past its patience, and this thread adds
// that one; the ones after go on on their readers.
TEST_F(ChainedDigestTest, HoldsTheFileInOrder) {
  for (uint64_t slowAt : {UINT64_MAX, uint64_t{16} * kChunk}) {
    SCOPED_TRACE(::testing::Message() << "slow at " << slowAt);
    seen_.slowAt = slowAt;
    EXPECT_EQ(hashed_read_of(5 * 1024 * 1024 + 321).end, ChunkEnd::kComplete);
    EXPECT_TRUE(holds_the_file());
  }
}

// A stop leaves no reader waiting on the digest: the next read's digest
// starts clean.
TEST_F(ChainedDigestTest, AStopLeavesTheNextReadsDigestWhole) {
  const uint64_t size = 4 * 1024 * 1024 + 5;
  seen_.stopAt = 20 * kChunk;
  EXPECT_EQ(hashed_read_of(size).end, ChunkEnd::kStopped);
  seen_.stopAt = UINT64_MAX;
  EXPECT_EQ(hashed_read_of(size).end, ChunkEnd::kComplete);
  EXPECT_TRUE(holds_the_file());
}

}  // namespace
