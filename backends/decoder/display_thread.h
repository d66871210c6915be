// The display thread's work: takes the queue's front picture when the clock
// says it is due, keeps it as the picture shown, releases the sound up to
// its time, and hands it to the host's display callback and to the sink.
// At the end of a file it lets the sound's tail go and tells the host once.
#pragma once

#include <cstdint>

#include "audio_track.h"
#include "callbacks.h"
#include "live_shedding.h"
#include "media_source.h"
#include "on_screen.h"
#include "picture_queue.h"
#include "picture_sink.h"
#include "playback_clock.h"

namespace qs71 {

class DisplayThread {
 public:
  struct Parts {
    int32_t port;
    Callbacks& callbacks;
    MediaSource& source;
    PictureQueue& queue;
    PlaybackClock& clock;
    OnScreen& shown;
    PictureSink& sink;
    AudioTrack& sound;
    LiveShedding& shedding;
  };
  explicit DisplayThread(Parts parts) : parts_(parts) {}

  // Shows pictures until the run is over.
  void Run(uint64_t run);

 private:
  void AtEnd(uint64_t generation);
  // A live stream shown in real time that runs behind: a picture with a
  // newer one waiting behind it is late for display.
  bool LateForDisplay() const;
  void Show(QueuedPicture queued);

  Parts parts_;
  uint64_t announced_ = UINT64_MAX;  // the generation whose end was told
};

}  // namespace qs71
