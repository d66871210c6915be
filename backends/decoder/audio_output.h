// The process's one sound device (SDL2): opened when a first port starts
// its sound and closed when the last one stops. Its callback mixes the
// tracks that sound.
//
// Locks: the callback takes the list of sounding tracks, then each track's
// own lock, briefly, and nothing else. Opening and closing the device (which
// waits for the callback) happen under a lock of their own, never with the
// list's or a track's lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio_track.h"

namespace qs71 {

// Error numbers of qs71_linux.h.
// Silences every other track and sounds this one.
int32_t SoundAlone(const std::shared_ptr<AudioTrack>& track);
// Sounds this one along with those that sound.
int32_t SoundAlong(const std::shared_ptr<AudioTrack>& track);
// Silences this one; silences all with null.
void Silence(const std::shared_ptr<AudioTrack>& track);

// For tests: tap sees each mixed buffer (interleaved stereo floats at
// kSoundRate) on the device's thread; it must not call the decoder library.
// Null removes it; once that returns, no call of the old tap runs.
using MixTap = void (*)(const float* samples, size_t frames, void* user);
void SetMixTap(MixTap tap, void* user);
// For tests: whether the device is open now.
bool SoundDeviceOpen();

}  // namespace qs71
