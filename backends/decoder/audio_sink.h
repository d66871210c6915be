// Where a media file hands the packets of its sound: the stream's
// parameters first, then its packets in file order.
#pragma once

struct AVCodecParameters;
struct AVPacket;

namespace qs71 {

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // secondsPerTick: the stream's time base.
  virtual void Begin(const AVCodecParameters* parameters, double secondsPerTick) = 0;
  virtual void Packet(const AVPacket* packet) = 0;
  // The file was positioned elsewhere: what the decoder holds is stale.
  virtual void Flush() = 0;
};

}  // namespace qs71
