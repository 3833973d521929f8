// Digests of a file's bytes for checksum lists: SHA-256 from the system's
// cryptography library (libcrypto on POSIX, CNG on Windows) and XXH3-128
// from the xxHash header, which a build may lack.
//
// A Digest is fed on one thread at a time, but any thread: a file's bytes
// may be hashed away from the thread that reads them, in their order.
#ifndef QUORV_PLATFORM_DIGEST_H_
#define QUORV_PLATFORM_DIGEST_H_

#include <cstddef>

namespace platform {

enum class DigestKind { kSha256, kXxh128 };

inline constexpr size_t kMaxDigestBytes = 32;

// The digest's length in bytes: 32 for SHA-256, 16 for XXH3-128.
size_t digest_size(DigestKind kind);

// Whether this build can compute the kind.
bool digest_kind_available(DigestKind kind);

struct Digest;  // opaque

// A new digest of no bytes yet; null when the kind is not built in or the
// system's library refuses.
Digest* new_digest(DigestKind kind);
// Starts it again on no bytes.
void reset_digest(Digest* digest);
void add_to_digest(Digest* digest, const void* data, size_t length);
// Writes digest_size bytes of the bytes added since the start.
void finish_digest(Digest* digest, unsigned char* result);
void free_digest(Digest* digest);

}  // namespace platform

#endif  // QUORV_PLATFORM_DIGEST_H_
