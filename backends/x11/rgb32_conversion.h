// Converts planar 4:2:0 pictures (limited-range BT.601, as libswscale reads
// them by default) to 32-bit pixels for the presenter's images, in about
// half the time libswscale's unscaled path takes for a 1080p picture being
// painted: 32 pixels a step with AVX2, and stores that bypass the caches,
// since what is written is read next by the X server, not by this thread.
// Each chroma sample serves two pixels across and two rows down, as in
// libswscale's unscaled path. Every path gives the same pixels.
#pragma once

#include <cstdint>

namespace x11 {

enum class Rgb32Order { kBgra, kRgba };  // byte order in memory; the fourth byte is 0xFF

// kPlain goes a pixel at a time: where it is the widest the CPU has,
// libswscale is the faster.
enum class Rgb32Path { kPlain, kAvx2 };

struct Yuv420Planes {
  const uint8_t* planes[3];  // Y, U, V
  int32_t strides[3];
};

// The widest path this CPU can take.
Rgb32Path WidestRgb32Path();

// Writes width x height pixels, rows of destinationStride bytes, from the
// picture's top-left corner, on the widest path.
void ConvertToRgb32(const Yuv420Planes& source, int32_t width, int32_t height, uint8_t* destination,
                    int32_t destinationStride, Rgb32Order order);

// The same on the given path, which the CPU must have.
void ConvertToRgb32On(Rgb32Path path, const Yuv420Planes& source, int32_t width, int32_t height,
                      uint8_t* destination, int32_t destinationStride, Rgb32Order order);

}  // namespace x11
