// What the host threads' operations share: picking at random, windows as
// the plugin takes them, and the openings and plays that the other
// operations build on. Each takes a slot whose `use` the caller holds.
#pragma once

#include <cstdint>
#include <random>

#include "real_world.h"

namespace real_stress {

inline constexpr int32_t kNoPort = PLAY_ERR_NO_PORT;
// What the decoder answers a callback registration without a port.
inline constexpr int32_t kNoSuchPort = PLAY_ERR_DECODER(3);

inline int32_t Pick(std::mt19937& random, int32_t low, int32_t high) {
  return std::uniform_int_distribution<int32_t>(low, high)(random);
}
inline float PickFloat(std::mt19937& random, float low, float high) {
  return std::uniform_real_distribution<float>(low, high)(random);
}
inline bool OneIn(std::mt19937& random, int n) { return Pick(random, 1, n) == 1; }

inline PlayWindow AsWindow(uintptr_t window) { return reinterpret_cast<PlayWindow>(window); }

// A clip, now and then a missing one; also on a handle that plays.
void OpenFile(Slot& s, std::mt19937& r);
// A stream, played and fed at once; also on a handle that plays.
void OpenStream(Slot& s, std::mt19937& r);
// More of the opened stream, or a block refused without one.
void PushStream(Slot& s, std::mt19937& r);
// Plays into the slot's window; once it was destroyed, into a new one, or
// into the destroyed one.
void Play(Slot& s, std::mt19937& r);
// Destroys the play window while the handle may play into it.
void DestroyWindow(Slot& s, std::mt19937& r);

}  // namespace real_stress
