// How pictures are decoded: the colour adjustment applied to each, and which
// frames the decoder drops, taken over by the decoding thread before its
// next picture.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "colour.h"

namespace qs71 {

class DecodeSettings {
 public:
  struct Skipping {
    bool keyFramesOnly = false;
    bool bidirectional = false;
  };

  void SetColour(const Colour& colour) {
    std::lock_guard<std::mutex> lock(mutex_);
    colour_ = colour;
  }
  Colour GetColour() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return colour_;
  }
  void Skip(Skipping skipping) {
    std::lock_guard<std::mutex> lock(mutex_);
    skipping_ = skipping;
  }
  // A change of skipping not yet applied, once.
  std::optional<Skipping> TakeSkipping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(skipping_, std::nullopt);
  }

 private:
  mutable std::mutex mutex_;
  Colour colour_;
  std::optional<Skipping> skipping_;
};

}  // namespace qs71
