#include "audio_output.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "qs71_linux.h"

namespace qs71 {
namespace {

constexpr int kDeviceFrames = 1024;  // about 21 ms a buffer

// SDL keeps data for each thread that calls it and frees it only for the
// threads it made itself: a host's thread that opens or closes the device
// gives its data back before it returns, or every such thread would leak
// it when it ends.
struct SdlThreadData {
  SdlThreadData() = default;
  ~SdlThreadData() { SDL_TLSCleanup(); }
  SdlThreadData(const SdlThreadData&) = delete;
  SdlThreadData& operator=(const SdlThreadData&) = delete;
};

class Output {
 public:
  Output() = default;
  // The device closes before the members are destroyed, because its callback uses the list and the
  // mutexes.
  ~Output() {
    std::lock_guard<std::mutex> device(deviceMutex_);
    CloseDevice();
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  int32_t Add(const std::shared_ptr<AudioTrack>& track, bool alone) {
    std::lock_guard<std::mutex> device(deviceMutex_);
    {
      // The one allocation, before anything changes: no memory for it
      // leaves the device and the sounding tracks as they were.
      std::lock_guard<std::mutex> mix(mixMutex_);
      tracks_.reserve(tracks_.size() + 1);
    }
    if (device_ == 0 && !OpenDevice()) {
      return QS71_ERR_SOUND;
    }
    std::lock_guard<std::mutex> mix(mixMutex_);
    if (alone) {
      for (const auto& other : tracks_) {
        if (other != track) {
          other->SetSounding(false);
        }
      }
      tracks_.clear();
    }
    if (std::find(tracks_.begin(), tracks_.end(), track) == tracks_.end()) {
      tracks_.push_back(track);
    }
    track->SetSounding(true);
    return QS71_OK;
  }

  void Remove(const std::shared_ptr<AudioTrack>& track) {
    std::lock_guard<std::mutex> device(deviceMutex_);
    bool none = false;
    {
      std::lock_guard<std::mutex> mix(mixMutex_);
      for (auto each = tracks_.begin(); each != tracks_.end();) {
        if (track == nullptr || *each == track) {
          (*each)->SetSounding(false);
          each = tracks_.erase(each);
        } else {
          ++each;
        }
      }
      none = tracks_.empty();
    }
    if (none) {
      CloseDevice();  // waits for a callback that runs: no lock of its is held
    }
  }

  // Mix holds tapMutex_ while the tap runs, so this waits for a running call to finish. Called
  // from within the tap, it would block on itself.
  void SetTap(MixTap tap, void* user) {
    std::lock_guard<std::mutex> lock(tapMutex_);
    tap_ = tap;
    tapUser_ = user;
  }

  bool IsOpen() {
    std::lock_guard<std::mutex> device(deviceMutex_);
    return device_ != 0;
  }

 private:
  bool OpenDevice() {  // deviceMutex_ held
    const SdlThreadData given;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      return false;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = kSoundRate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = kSoundChannels;
    wanted.samples = kDeviceFrames;
    wanted.callback = &Output::Callback;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    // No change allowed: SDL converts to what the device takes.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device_ == 0) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return false;
    }
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  void CloseDevice() {  // deviceMutex_ held
    if (device_ == 0) {
      return;
    }
    const SdlThreadData given;
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  static void SDLCALL Callback(void* user, Uint8* stream, int length) {
    // SDL gives the length in bytes: 8192 bytes / (4 bytes * 2 channels) = 1024 frames.
    static_cast<Output*>(user)->Mix(reinterpret_cast<float*>(stream),
                                    static_cast<size_t>(length) / (sizeof(float) * kSoundChannels));
  }

  void Mix(float* out, size_t frames) {
    // Tracks add to what is in the buffer, so it has to start as silence; with no track it stays
    // so.
    std::fill(out, out + frames * kSoundChannels, 0.0f);
    {
      std::lock_guard<std::mutex> mix(mixMutex_);
      for (const auto& track : tracks_) {
        track->MixInto(out, frames);
      }
    }
    for (size_t i = 0; i < frames * kSoundChannels; ++i) {
      // Limits the sum, not each track: two samples of 0.8 add up to 1.6 and go out as 1.0. The
      // tap below sees the limited values.
      out[i] = std::clamp(out[i], -1.0f, 1.0f);
    }
    std::lock_guard<std::mutex> lock(tapMutex_);
    if (tap_ != nullptr) {
      tap_(out, frames, tapUser_);
    }
  }

  std::mutex deviceMutex_;
  SDL_AudioDeviceID device_ = 0;

  std::mutex mixMutex_;
  std::vector<std::shared_ptr<AudioTrack>> tracks_;

  std::mutex tapMutex_;
  MixTap tap_ = nullptr;
  void* tapUser_ = nullptr;
};

Output& TheOutput() {
  static Output output;
  return output;
}

}  // namespace

int32_t SoundAlone(const std::shared_ptr<AudioTrack>& track) {
  return TheOutput().Add(track, true);
}

int32_t SoundAlong(const std::shared_ptr<AudioTrack>& track) {
  return TheOutput().Add(track, false);
}

void Silence(const std::shared_ptr<AudioTrack>& track) { TheOutput().Remove(track); }

void SetMixTap(MixTap tap, void* user) { TheOutput().SetTap(tap, user); }

bool SoundDeviceOpen() { return TheOutput().IsOpen(); }

}  // namespace qs71
