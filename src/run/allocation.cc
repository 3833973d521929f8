// Every allocation of the tool goes through here, so that running out of
// memory anywhere (a container growing, a text built) ends the run with the
// fatal "cannot allocate" message and status 100, as a failed buffer
// allocation does. What only makes the run faster (areas to read ahead
// into) is asked for with nothrow, and done without when refused. The tool uses
// no exceptions: an allocation that threw would end the process with an abort
// and no word of what happened.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "support/emit.h"

namespace {

[[noreturn]] void cannot_allocate(std::size_t size) {
  // The fatal line itself must not need memory; should it all the same,
  // the process ends at once with the status the line would have given.
  static bool failing = false;
  if (failing) std::_Exit(100);
  failing = true;
  fatal("cannot allocate %llu bytes\n", static_cast<unsigned long long>(size));
}

void* allocate_or_fail(std::size_t size) {
  // malloc(0) may return null; a zero-byte object still needs an address.
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) cannot_allocate(size);
  return block;
}

// Aligned blocks, null when memory is short: taken from malloc with room
// to align, the block malloc gave kept just before the aligned one (every
// runtime has malloc; not every one has aligned_alloc).
void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  const std::size_t align = static_cast<std::size_t>(alignment);
  void* raw = std::malloc(size + align + sizeof(void*));
  if (raw == nullptr) return nullptr;
  const std::uintptr_t after =
      reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
  const std::uintptr_t aligned = (after + align - 1) / align * align;
  reinterpret_cast<void**>(aligned)[-1] = raw;
  return reinterpret_cast<void*>(aligned);
}

void free_aligned(void* block) {
  if (block != nullptr) std::free(static_cast<void**>(block)[-1]);
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_fail(size); }
void* operator new[](std::size_t size) { return allocate_or_fail(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  void* block = allocate_aligned(size, alignment);
  if (block == nullptr) cannot_allocate(size);
  return block;
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  void* block = allocate_aligned(size, alignment);
  if (block == nullptr) cannot_allocate(size);
  return block;
}
void* operator new(std::size_t size, std::align_val_t alignment,
                   const std::nothrow_t&) noexcept {
  return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return allocate_aligned(size, alignment);
}

// Callers of these forms handle a null result themselves.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size != 0 ? size : 1);
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
  free_aligned(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  free_aligned(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  free_aligned(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  free_aligned(block);
}
void operator delete(void* block, std::align_val_t,
                     const std::nothrow_t&) noexcept {
  free_aligned(block);
}
void operator delete[](void* block, std::align_val_t,
                       const std::nothrow_t&) noexcept {
  free_aligned(block);
}
