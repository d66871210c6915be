// The decoder's ports: numbered, handed out lowest first, each with its own
// callbacks, last error and player.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "audio_track.h"
#include "callbacks.h"
#include "file_player.h"
#include "port_control.h"

namespace qs71 {

struct Port {
  explicit Port(int32_t number)
      : id(number),
        sound(std::make_shared<AudioTrack>()),
        player(number, callbacks, *sound, control) {}

  const int32_t id;
  PortControl control;  // one control operation at a time
  std::atomic<int32_t> lastError{0};
  Callbacks callbacks;
  uint32_t streamOpenMode = 0;
  const std::shared_ptr<AudioTrack> sound;  // shared with the sound device's mixer
  FilePlayer player;
};

constexpr int32_t kMaxPorts = 512;

// Null when no such port was handed out.
std::shared_ptr<Port> FindPort(int32_t id);
// The lowest free port, or -1.
int32_t TakePort();
// Stops the port's threads and forgets it; false when it was not handed out.
bool FreePort(int32_t id);

// The JPEG quality of every port (0 to 100).
extern std::atomic<int32_t> g_jpegQuality;

}  // namespace qs71
