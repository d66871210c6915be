#include "plane_copy.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#define QS71_STREAMED_STORES 1
#endif

namespace qs71 {
namespace {

// Above a core's own cache (1 MiB of L2 on the machines we measure): a D1
// picture (608 KiB) stays cached, 720p and larger are streamed.
constexpr size_t kStreamedFrom = size_t{1} << 20;

#ifdef QS71_STREAMED_STORES
constexpr int32_t kStoreBytes = sizeof(__m128i);

// Up to the first whole store plainly, then streamed, the rest plainly.
void StreamedRow(uint8_t* to, const uint8_t* from, int32_t bytes) {
  const auto misaligned = static_cast<int32_t>(reinterpret_cast<uintptr_t>(to) % kStoreBytes);
  int32_t x = misaligned == 0 ? 0 : std::min(bytes, kStoreBytes - misaligned);
  std::memcpy(to, from, static_cast<size_t>(x));
  for (; x + kStoreBytes <= bytes; x += kStoreBytes) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + x),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x)));
  }
  std::memcpy(to + x, from + x, static_cast<size_t>(bytes - x));
}
#endif

}  // namespace

CopyKind CopyKindFor(size_t pictureBytes) {
  return pictureBytes >= kStreamedFrom ? CopyKind::kStreamed : CopyKind::kCached;
}

void CopyPlane(uint8_t* to, ptrdiff_t toStride, const uint8_t* from, ptrdiff_t fromStride,
               int32_t bytesWide, int32_t rows, CopyKind kind) {
#ifdef QS71_STREAMED_STORES
  if (kind == CopyKind::kStreamed) {
    for (int32_t row = 0; row < rows; ++row) {
      StreamedRow(to + row * toStride, from + row * fromStride, bytesWide);
    }
    _mm_sfence();
    return;
  }
#endif
  for (int32_t row = 0; row < rows; ++row) {
    std::memcpy(to + row * toStride, from + row * fromStride, static_cast<size_t>(bytesWide));
  }
}

}  // namespace qs71
