// The digest service on each side against the values sha256sum and
// xxh128sum print, fed whole and in pieces, and used again after a reset.
#include "quorv/platform/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/checksum_list.h"

namespace {

using platform::DigestKind;

// One input and the digest it must give, as lower-case hex. Each row runs through digest_of, which
// resets the digest object, adds the bytes in pieces and turns the finished result into hex. One
// object serves all the piece sizes of a row, so state that survives a reset shows as well.
struct Known {
  DigestKind kind;
  std::string data;
  const char* hex;
};

std::string digest_of(platform::Digest* digest, DigestKind kind,
                      const std::string& data, size_t piece) {
  platform::reset_digest(digest);
  // `piece` must not be 0, or the loop would never advance. Without data add_to_digest is not
  // called at all.
  for (size_t at = 0; at < data.size(); at += piece) {
    // The last piece may be short: 1000003 bytes in pieces of 7 end with one of 4.
    const size_t length = std::min(piece, data.size() - at);
    platform::add_to_digest(digest, data.data() + at, length);
  }
  unsigned char result[platform::kMaxDigestBytes];
  platform::finish_digest(digest, result);
  return hex_digest(result, platform::digest_size(kind));
}

TEST(DigestTest, GivesThePeersDigests) {
  const std::string zeros(1000000, '\0');
  // Bytes that differ from lane to lane, through the vector loops.
  std::string pattern(1000003, '\0');
  for (size_t i = 0; i < pattern.size(); ++i) {
    // The first term alone repeats every 256 bytes; i / 4099 adds one more after every 4099 bytes,
    // so that blocks further on differ too.
    pattern[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
  }
  const Known known[] = {
      {DigestKind::kSha256, "",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {DigestKind::kSha256, "abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DigestKind::kSha256, zeros,
       "d29751f2649b32ff572b5e0a9f541ea660a50f94ff0beedfb0b692b924cc8025"},
      {DigestKind::kXxh128, "", "99aa06d3014798d86001c324468d497f"},
      {DigestKind::kXxh128, "abc", "06b05ab6733a618578af5f94892f3950"},
      {DigestKind::kXxh128, zeros, "ef233fc372a159319d648391f361d99a"},
      {DigestKind::kSha256, pattern,
       "bbbb7d197b3b7183f88843ffe41a98e81a7326df23c252fcf3b21d998f610b90"},
      {DigestKind::kXxh128, pattern, "48a5e873de481d855f56ca7de6bc76b1"},
  };
  for (const Known& k : known) {
    // A kind reported as unavailable is skipped without a failure, so a pass does not prove that
    // both were tested.
    if (!platform::digest_kind_available(k.kind)) continue;
    platform::Digest* digest = platform::new_digest(k.kind);
    ASSERT_NE(digest, nullptr);
    // Whole, in odd pieces, and whole again after those.
    for (size_t piece :
         {k.data.size() + 1, size_t{7}, size_t{4096}, k.data.size() + 1}) {
      EXPECT_EQ(digest_of(digest, k.kind, k.data, piece), k.hex)
          << k.data.size() << " bytes in pieces of " << piece;
    }
    platform::free_digest(digest);
  }
}

TEST(DigestTest, AResetDropsBytesOfAnUnfinishedFile) {
  for (DigestKind kind : {DigestKind::kSha256, DigestKind::kXxh128}) {
    if (!platform::digest_kind_available(kind)) continue;
    platform::Digest* digest = platform::new_digest(kind);
    ASSERT_NE(digest, nullptr);
    // These 9 bytes are never finished, so only the reset at the start of digest_of can drop them;
    // if they stayed, the digest would be that of "left overabc".
    platform::add_to_digest(digest, "left over", 9);
    EXPECT_EQ(
        digest_of(digest, kind, "abc", 3),
        kind == DigestKind::kSha256
            ? "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
            : "06b05ab6733a618578af5f94892f3950");
    platform::free_digest(digest);
  }
}

}  // namespace
