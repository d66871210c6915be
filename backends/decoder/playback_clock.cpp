/*
 * Turns time stamps into due times on the steady clock, measured from an anchor that pairs one
 * time stamp with one moment. Due sets the anchor when there is none, while LateBy only reads it.
 * Most controls drop the anchor and raise the epoch under the mutex, then call changed_ after
 * unlocking, since the woken side may hold its own lock while it reads this clock. While paused,
 * MayShow and Shown count out single steps instead.
 */
#include "playback_clock.h"

#include <algorithm>
#include <cmath>

#include "qs71_linux.h"

namespace qs71 {
namespace {

// Time stamps further than this many frame intervals (and this long) from
// the clock are a discontinuity, not a time to wait for.
constexpr double kDiscontinuityFrames = 8;
constexpr double kDiscontinuityFloorSeconds = 0.5;

}  // namespace

void PlaybackClock::SetFormat(double timeBase, double frameRate) {
  std::lock_guard<std::mutex> lock(mutex_);
  timeBase_ = timeBase;
  frameRate_ = frameRate;
}

void PlaybackClock::Reset() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    level_ = 0;
    paused_ = false;
    steps_ = 0;
    reverse_ = false;
    Unanchor();
  }
  changed_();
}

void PlaybackClock::Restart() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Unanchor();
  }
  changed_();
}

int32_t PlaybackClock::ChangeSpeed(int step) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const int level = level_ + step;
    // Refused before anything is touched, so a step up from level 4 leaves the anchor and a
    // running wait alone.
    if (level < kSlowest || level > kFastest) {
      return QS71_ERR_LIMIT;
    }
    level_ = level;
    // The old anchor would apply the new speed to time already played: 10 s after it, a change to
    // double speed would place the current picture at 5 s, seemingly 5 s late.
    Unanchor();
  }
  changed_();
  return QS71_OK;
}

int PlaybackClock::Level() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return level_;
}

void PlaybackClock::SetPaced(bool paced) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paced_ = paced;
    Unanchor();
  }
  changed_();
}

void PlaybackClock::Pause(bool pause) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = pause;
    // On resuming, the time spent paused would otherwise count as lateness.
    Unanchor();
  }
  changed_();
}

bool PlaybackClock::Paused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return paused_;
}

void PlaybackClock::AddStep() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = true;
    // Steps add up: three calls let three pictures through.
    ++steps_;
  }
  changed_();
}

void PlaybackClock::ShowOne() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (paused_) {
      // Set, not added: steps still owed from before are dropped and exactly one picture is let
      // through.
      steps_ = 1;
    }
    Unanchor();
  }
  changed_();
}

void PlaybackClock::SetReverse(bool reverse) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reverse_ = reverse;
    Unanchor();
  }
  changed_();
}

bool PlaybackClock::Reverse() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reverse_;
}

bool PlaybackClock::Normal() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return level_ == 0 && !reverse_;
}

bool PlaybackClock::MayShow() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !paused_ || steps_ > 0;
}

void PlaybackClock::Shown() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (paused_ && steps_ > 0) {
    --steps_;
  }
}

uint64_t PlaybackClock::Epoch() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return epoch_;
}

double PlaybackClock::DiscontinuitySeconds() const {
  // At 25 frames per second and normal speed, 8 frames are 0.32 s, so the floor of 0.5 s applies;
  // at 1/16 speed they last 5.12 s, and that is the limit. An unknown rate counts as 25.
  const double interval = frameRate_ > 0 ? 1.0 / frameRate_ : 0.04;
  const double speed = std::ldexp(1.0, level_);
  return std::max(kDiscontinuityFrames * interval / speed, kDiscontinuityFloorSeconds);
}

std::optional<double> PlaybackClock::LateBy(int64_t pts, Clock::time_point now) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (paused_ || !paced_ || !anchored_) {
    return std::nullopt;
  }
  const double elapsed = reverse_ ? static_cast<double>(anchorPts_) - static_cast<double>(pts)
                                  : static_cast<double>(pts) - static_cast<double>(anchorPts_);
  // With a time base of 1/90000, a stamp 180000 units past the anchor at level 1 lies 1 s after
  // it; seen 1.25 s after the anchor, it is 0.25 s late.
  const double offset = elapsed * timeBase_ / std::ldexp(1.0, level_);
  const double behind = std::chrono::duration<double>(now - anchorTime_).count();
  if (!(std::fabs(offset - behind) <= DiscontinuitySeconds())) {
    return 0.0;  // a jump of the time stamps: the clock starts again at it
  }
  return std::max(behind - offset, 0.0);
}

PlaybackClock::Timing PlaybackClock::Due(int64_t pts, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A paused picture reaching this point is a step, shown at once and without setting an anchor.
  if (paused_ || !paced_) {
    return Timing{};
  }
  if (!anchored_) {
    // The first picture becomes the anchor, so its offset is 0 and it is due now.
    anchored_ = true;
    anchorTime_ = now;
    anchorPts_ = pts;
  }
  // Backward playback runs the time stamps down. Worked out in floating
  // point: hostile time stamps lie anywhere.
  const double elapsed = reverse_ ? static_cast<double>(anchorPts_) - static_cast<double>(pts)
                                  : static_cast<double>(pts) - static_cast<double>(anchorPts_);
  const double offset = elapsed * timeBase_ / std::ldexp(1.0, level_);
  const double behind = std::chrono::duration<double>(now - anchorTime_).count();
  // Written as a negated comparison so that a result that is not a number also counts as a jump.
  if (!(std::fabs(offset - behind) <= DiscontinuitySeconds())) {
    // A jump of the time stamps: the clock starts again at this picture,
    // which is shown now.
    anchorTime_ = now;
    anchorPts_ = pts;
    return Timing{};
  }
  // Reckoned from the anchor, not from the picture before, so small delays do not add up. The
  // check above keeps the offset near the elapsed time, so the conversion to clock ticks cannot
  // overflow.
  const auto due = anchorTime_ + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(offset));
  // The epoch is read under the same lock as the anchor, so any later change that drops the anchor
  // shows up as a different number.
  return Timing{true, due, epoch_};
}

}  // namespace qs71
