// The decoding thread's work: takes what the picture queue asks for (a seek,
// a stream reset, room for a picture), decodes the next picture forward or
// the next group backward, opens a pushed stream's parts as they arrive, and
// tells the host of decoded pictures and of a stream's format changes.
#pragma once

#include <cstdint>
#include <functional>

#include "audio_decoder.h"
#include "callbacks.h"
#include "decode_settings.h"
#include "earlier_pictures.h"
#include "live_shedding.h"
#include "media_source.h"
#include "picture_queue.h"
#include "playback_clock.h"

namespace qs71 {

class DecodingThread {
 public:
  struct Parts {
    int32_t port;
    Callbacks& callbacks;
    MediaSource& source;
    PictureQueue& queue;
    DecodeSettings& settings;
    AudioDecoder& sound;
    // After a stream's part was opened: its format is the source's now.
    std::function<void()> formatTaken;
    // What a live stream sheds when it falls behind, and whether this play
    // is one; the clock tells how late a paced stream's pictures are.
    LiveShedding& shedding;
    const std::atomic<bool>& live;
    const PlaybackClock& clock;
  };
  explicit DecodingThread(Parts parts)
      : parts_(std::move(parts)), earlier_([this](EarlierPictures::Buffer buffer) {
          parts_.queue.GiveBack(std::move(buffer));
        }) {}

  // Decodes until the run is over.
  void Run(uint64_t run);

 private:
  // A stream's next part, opened from what arrives; false when it cannot
  // be played (the decoding of this generation then ends).
  bool OpenPart(uint64_t generation, uint64_t run);
  // Positions the file for a seek; a picture kept from the seek before is
  // queued at once, and decoding goes on from the frame after it.
  void Seek(const DecodeWork& work, VideoFile& file, uint64_t run);
  // Queues a copy of a kept picture; false when a new generation started.
  bool QueueKept(const Picture& kept, uint64_t generation, uint64_t run);
  void Forward(const DecodeWork& work, VideoFile& file, uint64_t run);
  // Decodes the group of pictures that ends at work.backwardFrom and queues
  // its last frames newest first.
  void Backward(const DecodeWork& work, VideoFile& file, uint64_t run);
  void TellDecoded(const Picture& picture);
  // At a stream's end: true when its next part was opened.
  bool NextPart(uint64_t generation, uint64_t run);

  Parts parts_;
  // Pictures before the last seek's target are decoded on the way from its
  // key frame, not queued; the last few of them are kept.
  int64_t skipBefore_ = INT64_MIN;
  EarlierPictures earlier_;
};

}  // namespace qs71
