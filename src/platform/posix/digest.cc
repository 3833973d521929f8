// SHA-256 through libcrypto's EVP interface, which picks the CPU's own
// instructions (SHA-NI) where they exist; XXH3-128 from the shared header.
#include "quorv/platform/digest.h"

#include <openssl/evp.h>

#include "platform/common/xxh128.h"

struct platform::Digest {
  DigestKind kind;
  EVP_MD_CTX* sha;
  // Fetched once: a digest named at each file's start is looked up again
  // under a lock all readers share.
  EVP_MD* sha256;
  Xxh128State* xxh;
};

namespace platform {

Digest* new_digest(DigestKind kind) {
  if (kind == DigestKind::kXxh128) {
    Xxh128State* xxh = new_xxh128();
    if (xxh == nullptr) return nullptr;
    return new Digest{kind, nullptr, nullptr, xxh};
  }
  EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD_CTX* sha = sha256 != nullptr ? EVP_MD_CTX_new() : nullptr;
  if (sha == nullptr || EVP_DigestInit_ex(sha, sha256, nullptr) != 1) {
    EVP_MD_CTX_free(sha);
    EVP_MD_free(sha256);
    return nullptr;
  }
  return new Digest{kind, sha, sha256, nullptr};
}

void reset_digest(Digest* digest) {
  if (digest->kind == DigestKind::kXxh128) {
    reset_xxh128(digest->xxh);
  } else {
    EVP_DigestInit_ex(digest->sha, digest->sha256, nullptr);
  }
}

void add_to_digest(Digest* digest, const void* data, size_t length) {
  if (digest->kind == DigestKind::kXxh128) {
    add_to_xxh128(digest->xxh, data, length);
  } else {
    EVP_DigestUpdate(digest->sha, data, length);
  }
}

void finish_digest(Digest* digest, unsigned char* result) {
  if (digest->kind == DigestKind::kXxh128) {
    finish_xxh128(digest->xxh, result);
    return;
  }
  unsigned int length = 0;
  EVP_DigestFinal_ex(digest->sha, result, &length);
}

void free_digest(Digest* digest) {
  if (digest == nullptr) return;
  if (digest->sha != nullptr) EVP_MD_CTX_free(digest->sha);
  if (digest->sha256 != nullptr) EVP_MD_free(digest->sha256);
  if (digest->xxh != nullptr) free_xxh128(digest->xxh);
  delete digest;
}

}  // namespace platform
