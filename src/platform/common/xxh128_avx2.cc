// XXH3's block loop compiled for AVX2, which the rest of the build may not
// assume: chosen at run time where the processor has it. The header picks
// its vector code when compiled, so this file is compiled with AVX2 on.
#include "platform/common/xxh128.h"

#if QUORV_HAVE_XXH3 && QUORV_XXH3_AVX2

#define XXH_INLINE_ALL
#include <xxhash.h>

void add_to_xxh3_avx2(void* state, const void* data, size_t length) {
  XXH3_128bits_update(static_cast<XXH3_state_t*>(state), data, length);
}

#endif
