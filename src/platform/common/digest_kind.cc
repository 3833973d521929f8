// What each digest kind is, the same on both sides.
#include "platform/common/xxh128.h"
#include "quorv/platform/digest.h"

namespace platform {

size_t digest_size(DigestKind kind) {
  return kind == DigestKind::kSha256 ? 32 : 16;
}

bool digest_kind_available(DigestKind kind) {
  return kind == DigestKind::kSha256 || xxh128_available();
}

}  // namespace platform
