/*
 * Maps each block as private, zeroed pages; a failed mapping throws, because a vector's allocator
 * may not return null.
 */
#include "picture_bytes.h"

#include <sys/mman.h>

namespace qs71 {

void* AllocateMapped(size_t bytes) {
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) {
    throw std::bad_alloc();
  }
  return block;
}

void FreeMapped(void* block, size_t bytes) { munmap(block, bytes); }

}  // namespace qs71
