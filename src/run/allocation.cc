// Every allocation of the tool goes through here, so that running out of
// memory anywhere (a container growing, a text built) ends the run with the
// fatal "cannot allocate" message and status 100, as a failed buffer
// allocation does. The tool uses no exceptions: an allocation that threw
// would end the process with an abort and no word of what happened.
#include <cstddef>
#include <cstdlib>
#include <new>

#include "support/emit.h"

namespace {

void* allocate_or_fail(std::size_t size) {
  // malloc(0) may return null; a zero-byte object still needs an address.
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) {
    fatal("cannot allocate %llu bytes\n",
          static_cast<unsigned long long>(size));
  }
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_fail(size); }
void* operator new[](std::size_t size) { return allocate_or_fail(size); }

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
