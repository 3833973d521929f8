#include "platform/common/xxh128.h"

// The build defines QUORV_HAVE_XXH3 where it found the xxHash header; the
// whole implementation is inlined from it, so nothing is linked.
#if QUORV_HAVE_XXH3

#define XXH_INLINE_ALL
#include <xxhash.h>

struct Xxh128State {
  XXH3_state_t state;
};

namespace {

void add_to_xxh3(void* state, const void* data, size_t length) {
  XXH3_128bits_update(static_cast<XXH3_state_t*>(state), data, length);
}

// Twice as fast with AVX2 as with the SSE2 that every x86-64 has.
using Xxh3Update = void (*)(void* state, const void* data, size_t length);
Xxh3Update chosen_update() {
#if QUORV_XXH3_AVX2
  if (__builtin_cpu_supports("avx2")) return add_to_xxh3_avx2;
#endif
  return add_to_xxh3;
}

const Xxh3Update g_update = chosen_update();

}  // namespace

bool xxh128_available() { return true; }

Xxh128State* new_xxh128() {
  auto* state = new Xxh128State;
  reset_xxh128(state);
  return state;
}

void reset_xxh128(Xxh128State* state) { XXH3_128bits_reset(&state->state); }

void add_to_xxh128(Xxh128State* state, const void* data, size_t length) {
  g_update(&state->state, data, length);
}

void finish_xxh128(Xxh128State* state, unsigned char* result) {
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(&state->state));
  for (size_t i = 0; i < sizeof canonical.digest; ++i) {
    result[i] = canonical.digest[i];
  }
}

void free_xxh128(Xxh128State* state) { delete state; }

#else

struct Xxh128State {};

bool xxh128_available() { return false; }
Xxh128State* new_xxh128() { return nullptr; }
void reset_xxh128(Xxh128State*) {}
void add_to_xxh128(Xxh128State*, const void*, size_t) {}
void finish_xxh128(Xxh128State*, unsigned char*) {}
void free_xxh128(Xxh128State* state) { delete state; }

#endif
