// A port's sound on its way to the device: decoded chunks wait until the
// picture reaches their time, then queue for the mixer. Both queues are
// bounded; what does not fit is dropped, oldest first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "qs71_linux.h"

namespace qs71 {

// What the mixer and the device work in.
constexpr int kSoundRate = 48000;
constexpr int kSoundChannels = 2;

struct SoundChunk {
  uint64_t generation = 0;    // the player's generation it was decoded in
  double start = 0;           // seconds, on the container's clock
  std::vector<float> frames;  // interleaved stereo at kSoundRate
  size_t Frames() const { return frames.size() / kSoundChannels; }
  double End() const { return start + static_cast<double>(Frames()) / kSoundRate; }
};

class AudioTrack {
 public:
  static constexpr uint32_t kFullVolume = QS71_VOLUME_FULL;
  static constexpr int32_t kQuietestWave = QS71_WAVE_QUIETEST;
  static constexpr int32_t kLoudestWave = QS71_WAVE_LOUDEST;

  // Control; error numbers of qs71_linux.h.
  int32_t SetVolume(uint32_t volume);
  uint32_t Volume() const { return volume_.load(std::memory_order_relaxed); }
  int32_t SetWave(int32_t decibels);
  // Whether the port is among those the device plays (set by the output).
  void SetSounding(bool sounding);

  // The player: moving is playing and not paused; normal is forward at
  // normal speed, the only case that is heard (otherwise muted and dropped).
  void Follow(bool moving, bool normal);
  // Drops everything queued, and from now on what other generations decode.
  void Flush(uint64_t generation);
  // The picture of time shown, of generation, is on screen: what is due up
  // to upTo goes to the mixer; what ended well before shown is dropped.
  void Release(uint64_t generation, double shown, double upTo);

  // The decoding thread.
  void Decoded(SoundChunk chunk);

  // The mixer: adds this track's next frames, with its gain, into out.
  void MixInto(float* out, size_t frames);

 private:
  void DropAll();  // mutex_ held
  float Gain() const;

  std::atomic<uint32_t> volume_{kFullVolume};
  std::atomic<float> waveGain_{1.0f};

  mutable std::mutex mutex_;
  bool sounding_ = false;
  bool moving_ = false;
  bool normal_ = true;
  uint64_t generation_ = 0;
  std::deque<SoundChunk> waiting_;  // decoded, not yet due
  size_t waitingFrames_ = 0;
  std::deque<SoundChunk> due_;  // for the mixer; the front partly played
  size_t dueFrames_ = 0;
  size_t playedOfFront_ = 0;
};

}  // namespace qs71
