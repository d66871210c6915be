// Brightness, contrast, saturation and hue applied to a YV12 picture.
// Each value runs from 0 to 128; 64 leaves the picture as it is.
#pragma once

#include <cstdint>

namespace qs71 {

struct Colour {
  int32_t brightness = 64;
  int32_t contrast = 64;
  int32_t saturation = 64;
  int32_t hue = 64;

  bool Neutral() const {
    return brightness == 64 && contrast == 64 && saturation == 64 && hue == 64;
  }
  bool Valid() const;
};

void ApplyColour(const Colour& colour, uint8_t* yv12, int32_t width, int32_t height);

}  // namespace qs71
