// When each picture is due: the speed (2^level, 1/16 to 16), pause and
// single steps, direction and pacing. The clock is anchored at the first
// picture shown after any change and paces the pictures after it by their
// time stamps; a time stamp far from the clock (a camera's clock set
// anew, a reconnect) anchors it again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace qs71 {

class PlaybackClock {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr int kSlowest = -4;  // 1/16
  static constexpr int kFastest = 4;   // 16

  // changed runs after each change, without the clock's lock, to wake the
  // thread that waits for a picture's time.
  explicit PlaybackClock(std::function<void()> changed) : changed_(std::move(changed)) {}

  // Seconds per time stamp unit and frames per second of what is played.
  void SetFormat(double timeBase, double frameRate);
  // Speed 1, forward, running, no steps pending; pacing stays.
  void Reset();
  // Anchors again at the next picture shown.
  void Restart();

  // A QS71 error number: beyond the slowest or fastest speed is refused.
  int32_t ChangeSpeed(int step);
  int Level() const;
  void SetPaced(bool paced);
  void Pause(bool pause);
  bool Paused() const;
  // Paused, and one more picture is to be shown.
  void AddStep();
  // Paused, and the next picture (the one a seek reaches) is shown.
  void ShowOne();
  void SetReverse(bool reverse);
  bool Reverse() const;
  // Forward at normal speed: the only playback that is heard.
  bool Normal() const;

  // Whether a picture may be shown now: running, or a step is pending.
  bool MayShow() const;
  // A picture was shown: a pending step, if paused, is used up.
  void Shown();

  struct Timing {
    bool wait = false;  // false: show it now
    Clock::time_point due;
    uint64_t epoch = 0;  // a wait ends early once the epoch changes
  };
  // When the picture stamped pts is due, seen at now.
  Timing Due(int64_t pts, Clock::time_point now);
  // Changes with every change that makes a due time wrong.
  uint64_t Epoch() const;
  // How late the picture stamped pts is at now, in seconds (0 when early,
  // and at a jump of the time stamps, where the clock starts again); empty
  // while nothing paces it (unpaced, paused, not anchored yet).
  std::optional<double> LateBy(int64_t pts, Clock::time_point now) const;

 private:
  // How far a picture's time may lie from the clock before the clock is set
  // again at it, at the current speed. mutex_ held.
  double DiscontinuitySeconds() const;
  // Ends a wait and anchors again. mutex_ held.
  void Unanchor() {
    anchored_ = false;
    ++epoch_;
  }

  const std::function<void()> changed_;
  mutable std::mutex mutex_;
  double timeBase_ = 0;
  double frameRate_ = 25;
  int level_ = 0;
  bool paced_ = true;
  bool paused_ = false;
  int steps_ = 0;
  bool reverse_ = false;
  bool anchored_ = false;
  Clock::time_point anchorTime_;
  int64_t anchorPts_ = 0;
  uint64_t epoch_ = 0;
};

}  // namespace qs71
