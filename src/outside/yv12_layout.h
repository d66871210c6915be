// The layout of a displayed frame, one block in YV12 order: Y at 0, V at
// width x height, U at width x height x 5 / 4. The decoder delivers every
// frame so, and every reader (the plugin's zoom path, the decoder's own
// painting, colour and picture encoders) takes it so. The decoder keeps it
// exact by delivering even sizes: a picture of odd width or height loses its
// last column or row.
#pragma once

#include <cstddef>
#include <cstdint>

namespace yv12 {

struct Layout {
  int32_t width = 0;  // even
  int32_t height = 0;
  size_t vOffset = 0;
  size_t uOffset = 0;
  int32_t chromaWidth = 0;  // of the V and U planes
  int32_t chromaHeight = 0;
  size_t chromaSize = 0;
  size_t size = 0;  // of the whole frame
};

// The even size a picture of this size is delivered at.
constexpr int32_t Even(int32_t n) { return n & ~1; }

// The layout of a frame of this (even) size.
constexpr Layout Of(int32_t width, int32_t height) {
  const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
  Layout layout;
  layout.width = width;
  layout.height = height;
  layout.vOffset = luma;
  layout.uOffset = luma * 5 / 4;
  layout.chromaWidth = width / 2;
  layout.chromaHeight = height / 2;
  layout.chromaSize = luma / 4;
  layout.size = luma * 3 / 2;
  return layout;
}

static_assert(Of(160, 120).uOffset == 24000 && Of(160, 120).size == 28800);

}  // namespace yv12
