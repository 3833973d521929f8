// XXH3-128 from the xxHash header, shared by both sides' digest services.
// A build without the header has none: xxh128_available() is false and
// new_xxh128() null.
#ifndef QUORV_PLATFORM_COMMON_XXH128_H_
#define QUORV_PLATFORM_COMMON_XXH128_H_

#include <cstddef>

struct Xxh128State;

bool xxh128_available();
Xxh128State* new_xxh128();
void reset_xxh128(Xxh128State* state);
void add_to_xxh128(Xxh128State* state, const void* data, size_t length);
// 16 bytes, in the order xxh128sum prints them (the high half first).
void finish_xxh128(Xxh128State* state, unsigned char* result);
void free_xxh128(Xxh128State* state);

// The update of an XXH3_state_t, compiled for AVX2: only where the build
// has it (QUORV_XXH3_AVX2) and the processor does.
void add_to_xxh3_avx2(void* state, const void* data, size_t length);

#endif  // QUORV_PLATFORM_COMMON_XXH128_H_
