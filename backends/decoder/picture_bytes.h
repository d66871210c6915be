// The bytes of a decoded picture. Large blocks are mapped from the system
// on their own and unmapped when freed: a picture of hundreds of KB freed
// by one of many channels goes back to the system at once, instead of
// staying in the free lists of the allocator's per-thread arenas (which the
// allocator never trims) after the channel has closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace qs71 {

// Blocks from this size on are mapped.
constexpr size_t kMappedBytes = size_t{64} * 1024;

void* AllocateMapped(size_t bytes);
void FreeMapped(void* block, size_t bytes);

template <class T>
struct MappedAllocator {
  using value_type = T;

  MappedAllocator() = default;
  template <class U>
  explicit MappedAllocator(const MappedAllocator<U>& /*other*/) noexcept {}

  T* allocate(size_t count) {
    const size_t bytes = count * sizeof(T);
    if (bytes < kMappedBytes) {
      return static_cast<T*>(::operator new(bytes));
    }
    return static_cast<T*>(AllocateMapped(bytes));
  }
  void deallocate(T* block, size_t count) noexcept {
    const size_t bytes = count * sizeof(T);
    if (bytes < kMappedBytes) {
      ::operator delete(block);
    } else {
      FreeMapped(block, bytes);
    }
  }
  template <class U>
  bool operator==(const MappedAllocator<U>& /*other*/) const noexcept {
    return true;
  }
};

using PictureBytes = std::vector<uint8_t, MappedAllocator<uint8_t>>;

}  // namespace qs71
