// SHA-256 through CNG (bcrypt.dll, part of the system); XXH3-128 from the
// shared header.
#include "quorv/platform/digest.h"

#include "platform/common/xxh128.h"
#include "platform/win32/system_code.h"

// After windows.h, which it needs.
#include <bcrypt.h>

struct platform::Digest {
  DigestKind kind;
  BCRYPT_HASH_HANDLE sha;
  Xxh128State* xxh;
};

namespace platform {

namespace {

// One provider for the run: opening it is the slow part.
BCRYPT_ALG_HANDLE sha256_provider() {
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr,
                                    BCRYPT_HASH_REUSABLE_FLAG) != 0) {
      // Before Windows 8 a hash cannot be reused: made afresh instead.
      if (BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr,
                                      0) != 0) {
        return static_cast<BCRYPT_ALG_HANDLE>(nullptr);
      }
    }
    return opened;
  }();
  return provider;
}

BCRYPT_HASH_HANDLE new_sha256() {
  const BCRYPT_ALG_HANDLE provider = sha256_provider();
  if (provider == nullptr) return nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0) != 0) {
    return nullptr;
  }
  return hash;
}

}  // namespace

Digest* new_digest(DigestKind kind) {
  if (kind == DigestKind::kXxh128) {
    Xxh128State* xxh = new_xxh128();
    if (xxh == nullptr) return nullptr;
    return new Digest{kind, nullptr, xxh};
  }
  const BCRYPT_HASH_HANDLE sha = new_sha256();
  if (sha == nullptr) return nullptr;
  return new Digest{kind, sha, nullptr};
}

void reset_digest(Digest* digest) {
  if (digest->kind == DigestKind::kXxh128) {
    reset_xxh128(digest->xxh);
    return;
  }
  // A hash is not used again after it is finished: a fresh one, so that
  // no bytes of an unfinished file stay in it either.
  BCryptDestroyHash(digest->sha);
  digest->sha = new_sha256();
}

void add_to_digest(Digest* digest, const void* data, size_t length) {
  if (digest->kind == DigestKind::kXxh128) {
    add_to_xxh128(digest->xxh, data, length);
    return;
  }
  // CNG takes a 32-bit length.
  const unsigned char* at = static_cast<const unsigned char*>(data);
  while (length > 0) {
    const ULONG part =
        length > 0x40000000 ? 0x40000000UL : static_cast<ULONG>(length);
    BCryptHashData(digest->sha, const_cast<PUCHAR>(at), part, 0);
    at += part;
    length -= part;
  }
}

void finish_digest(Digest* digest, unsigned char* result) {
  if (digest->kind == DigestKind::kXxh128) {
    finish_xxh128(digest->xxh, result);
    return;
  }
  BCryptFinishHash(digest->sha, result, 32, 0);
}

void free_digest(Digest* digest) {
  if (digest == nullptr) return;
  if (digest->sha != nullptr) BCryptDestroyHash(digest->sha);
  if (digest->xxh != nullptr) free_xxh128(digest->xxh);
  delete digest;
}

}  // namespace platform
