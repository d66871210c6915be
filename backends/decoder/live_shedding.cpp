#include "live_shedding.h"

#include <algorithm>
#include <cmath>

namespace qs71 {
namespace {

// The bound: four frame intervals, within these.
constexpr double kBoundFrames = 4;
constexpr double kShortestBound = 0.1;
constexpr double kLongestBound = 0.4;

}  // namespace

double LiveShedding::BoundFor(double frameRate) {
  const double interval = frameRate > 0 ? 1.0 / frameRate : 0.04;
  return std::clamp(kBoundFrames * interval, kShortestBound, kLongestBound);
}

size_t LiveShedding::PicturesWithin(double frameRate) {
  const double rate = frameRate > 0 ? frameRate : 25;
  return static_cast<size_t>(std::ceil(BoundFor(rate) * rate)) + 1;
}

void LiveShedding::Begin(double frameRate) {
  bound_ = BoundFor(frameRate);
  unsettledLooks_ = static_cast<int>(std::ceil(frameRate > 0 ? frameRate : 25));
  step_ = Step::kNone;
  caughtUp_ = false;
  shedLast_ = false;
  lastWanted_ = Step::kNone;
  lastSeconds_ = 0;
  on_ = true;
}

void LiveShedding::Off() {
  on_ = false;
  step_ = Step::kNone;
}

LiveShedding::Step LiveShedding::Wanted(double seconds) const {
  return seconds >= bound_           ? Step::kKeyFramesOnly
         : seconds >= bound_ * 7 / 8 ? Step::kNonReference
         : seconds >= bound_ * 3 / 4 ? Step::kLatePictures
                                     : Step::kNone;
}

void LiveShedding::Behind(double seconds) {
  if (!On()) {
    return;
  }
  // A stream just opened catches up with what arrived while it was probed,
  // and all channels opened at once with each other: nothing is shed until
  // it was once current, or for a second's pictures.
  if (unsettledLooks_ > 0) {
    unsettledLooks_ = seconds < bound_ / 4 ? 0 : unsettledLooks_ - 1;
    lastSeconds_ = seconds;
    return;
  }
  const Step step = Now();
  // A step is taken when two looks in a row ask for it and the second is no
  // nearer: a thread that got no CPU for a while, or a stream that waited
  // for its opening, catches up by itself.
  const Step wanted = seconds > lastSeconds_ ? std::min(Wanted(seconds), lastWanted_) : Step::kNone;
  lastWanted_ = Wanted(seconds);
  lastSeconds_ = seconds;
  if (wanted == Step::kKeyFramesOnly) {
    step_ = Step::kKeyFramesOnly;
    caughtUp_ = false;
  } else if (seconds < bound_ / 4) {
    if (step == Step::kKeyFramesOnly) {
      caughtUp_ = true;
    } else {
      step_ = Step::kNone;
    }
  } else if (step != Step::kKeyFramesOnly) {
    step_ = std::max(step, wanted);
  }
}

void LiveShedding::Decoded(bool key) {
  if (key && caughtUp_ && Now() == Step::kKeyFramesOnly) {
    step_ = Step::kNone;
    caughtUp_ = false;
  }
}

bool LiveShedding::ShedPicture() {
  const Step step = Now();
  const bool shed = step != Step::kNone && step != Step::kKeyFramesOnly && !shedLast_;
  shedLast_ = shed;
  if (shed) {
    CountShed();
  }
  return shed;
}

}  // namespace qs71
