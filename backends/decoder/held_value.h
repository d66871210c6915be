// Results that go out in 32-bit fields: the time stamps of a damaged file
// may lie anywhere, so values are held at the field's limits instead of
// wrapping or overflowing.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace qs71 {

template <class Field>
Field Held(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  return static_cast<Field>(std::clamp(value,
                                       static_cast<double>(std::numeric_limits<Field>::min()),
                                       static_cast<double>(std::numeric_limits<Field>::max())));
}

// A time for the callbacks' 32-bit millisecond field.
inline int32_t StampMilliseconds(double seconds) { return Held<int32_t>(seconds * 1000.0); }

}  // namespace qs71
