/*
 * Adjusts a YV12 picture in place. ApplyColour turns the four settings into factors once, then
 * runs over the luma plane and over both chroma planes together; neutral settings leave the buffer
 * untouched.
 */
#include "colour.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "outside/yv12_layout.h"

namespace qs71 {
namespace {

constexpr int32_t kNeutral = 64;
constexpr int32_t kMax = 128;
constexpr double kPi = 3.14159265358979323846;

uint8_t Clamp(double value) {
  return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

// Both ends, 0 and 128, are allowed. ApplyColour does not check the range itself.
bool Colour::Valid() const {
  const auto inRange = [](int32_t v) { return v >= 0 && v <= kMax; };
  return inRange(brightness) && inRange(contrast) && inRange(saturation) && inRange(hue);
}

void ApplyColour(const Colour& colour, uint8_t* yv12, int32_t width, int32_t height) {
  if (colour.Neutral()) {
    return;
  }
  // Brightness shifts luma by up to +-128, contrast scales it 0x to 2x
  // around mid-grey, saturation scales chroma 0x to 2x, hue turns it by up
  // to +-180 degrees.
  const double shift = (colour.brightness - kNeutral) * 2.0;
  const double gain = colour.contrast / static_cast<double>(kNeutral);
  const double saturation = colour.saturation / static_cast<double>(kNeutral);
  const double angle = (colour.hue - kNeutral) / static_cast<double>(kNeutral) * kPi;
  const double cosine = std::cos(angle) * saturation;
  const double sine = std::sin(angle) * saturation;
  const size_t luma = static_cast<size_t>(width) * height;
  for (size_t i = 0; i < luma; ++i) {
    // With contrast 96 the gain is 1.5, so at neutral brightness luma 200 becomes 72 * 1.5 + 128 =
    // 236.
    yv12[i] = Clamp((yv12[i] - 128.0) * gain + 128.0 + shift);
  }
  const yv12::Layout layout = yv12::Of(width, height);
  const size_t chroma = layout.chromaSize;
  uint8_t* v = yv12 + layout.vOffset;
  uint8_t* u = yv12 + layout.uOffset;
  for (size_t i = 0; i < chroma; ++i) {
    // Both values are read before either is written, as each result needs both. Hue 96 turns by 90
    // degrees: (50, 0) becomes (0, 50).
    const double cu = u[i] - 128.0;
    const double cv = v[i] - 128.0;
    u[i] = Clamp(cu * cosine - cv * sine + 128.0);
    v[i] = Clamp(cu * sine + cv * cosine + 128.0);
  }
}

}  // namespace qs71
