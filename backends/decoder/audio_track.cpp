#include "audio_track.h"

#include <algorithm>
#include <cmath>

#include "qs71_linux.h"

namespace qs71 {
namespace {

// Decoded sound may run ahead of the picture by the decoded-picture queue:
// up to four seconds wait. The mixer's queue holds what is due now.
constexpr size_t kMostWaiting = size_t{4} * kSoundRate;
constexpr size_t kMostDue = kSoundRate * 3 / 10;
// Sound that ended this long before the picture shown is not played late.
constexpr double kLateSeconds = 0.2;

}  // namespace

int32_t AudioTrack::SetVolume(uint32_t volume) {
  if (volume > kFullVolume) {
    return QS71_ERR_VOLUME;
  }
  volume_.store(volume, std::memory_order_relaxed);
  return QS71_OK;
}

int32_t AudioTrack::SetWave(int32_t decibels) {
  if (decibels < kQuietestWave || decibels > kLoudestWave) {
    return QS71_ERR_BAD_ARGUMENT;
  }
  waveGain_.store(static_cast<float>(std::pow(10.0, decibels / 20.0)), std::memory_order_relaxed);
  return QS71_OK;
}

float AudioTrack::Gain() const {
  return static_cast<float>(Volume()) / static_cast<float>(kFullVolume) *
         waveGain_.load(std::memory_order_relaxed);
}

void AudioTrack::SetSounding(bool sounding) {
  std::lock_guard<std::mutex> lock(mutex_);
  sounding_ = sounding;
  if (!sounding) {
    // What waits for its picture stays, to be heard at once when the sound
    // comes back on.
    due_.clear();
    dueFrames_ = 0;
    playedOfFront_ = 0;
  }
}

void AudioTrack::DropAll() {
  waiting_.clear();
  waitingFrames_ = 0;
  due_.clear();
  dueFrames_ = 0;
  playedOfFront_ = 0;
}

void AudioTrack::Follow(bool moving, bool normal) {
  std::lock_guard<std::mutex> lock(mutex_);
  moving_ = moving;
  normal_ = normal;
  if (!normal) {
    DropAll();
  }
}

void AudioTrack::Flush(uint64_t generation) {
  std::lock_guard<std::mutex> lock(mutex_);
  generation_ = generation;
  DropAll();
}

void AudioTrack::Decoded(SoundChunk chunk) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (chunk.generation != generation_ || !normal_) {
    return;
  }
  waitingFrames_ += chunk.Frames();
  waiting_.push_back(std::move(chunk));
  while (waitingFrames_ > kMostWaiting) {
    waitingFrames_ -= waiting_.front().Frames();
    waiting_.pop_front();
  }
}

void AudioTrack::Release(uint64_t generation, double shown, double upTo) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (generation != generation_) {
    return;  // a picture from before the last flush
  }
  const bool heard = moving_ && normal_ && sounding_;
  while (!waiting_.empty() && waiting_.front().start < upTo) {
    SoundChunk chunk = std::move(waiting_.front());
    waiting_.pop_front();
    waitingFrames_ -= chunk.Frames();
    if (!heard || chunk.End() < shown - kLateSeconds) {
      continue;
    }
    dueFrames_ += chunk.Frames();
    due_.push_back(std::move(chunk));
  }
  while (dueFrames_ > kMostDue) {
    dueFrames_ -= due_.front().Frames() - playedOfFront_;
    due_.pop_front();
    playedOfFront_ = 0;
  }
}

void AudioTrack::MixInto(float* out, size_t frames) {
  const float gain = Gain();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!moving_) {
    return;  // paused: what is queued waits
  }
  size_t done = 0;
  while (done < frames && !due_.empty()) {
    const SoundChunk& chunk = due_.front();
    const size_t take = std::min(frames - done, chunk.Frames() - playedOfFront_);
    const float* from = chunk.frames.data() + playedOfFront_ * kSoundChannels;
    float* to = out + done * kSoundChannels;
    for (size_t i = 0; i < take * kSoundChannels; ++i) {
      to[i] += from[i] * gain;
    }
    done += take;
    playedOfFront_ += take;
    dueFrames_ -= take;
    if (playedOfFront_ == chunk.Frames()) {
      due_.pop_front();
      playedOfFront_ = 0;
    }
  }
}

}  // namespace qs71
