// Decodes a port's sound (any codec FFmpeg knows: AAC, G.711 A-law and
// mu-law, PCM...) on the decoding thread, converts it to the mixer's format
// and hands it to the port's track, also while the port's sound is off, so
// that it is heard at once when it comes on.
#pragma once

#include <cstdint>

#include "audio_sink.h"
#include "audio_track.h"

struct AVCodecContext;
struct AVFrame;
struct SwrContext;

namespace qs71 {

class AudioDecoder : public AudioSink {
 public:
  explicit AudioDecoder(AudioTrack& track) : track_(track) {}
  ~AudioDecoder() override;
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;

  void Begin(const AVCodecParameters* parameters, double secondsPerTick) override;
  void Packet(const AVPacket* packet) override;
  void Flush() override;
  // What is decoded from now on belongs to this generation of the player.
  void SetGeneration(uint64_t generation) { generation_ = generation; }

 private:
  void Release();
  void Convert(const AVFrame* frame);
  bool Configure(const AVFrame* frame);

  AudioTrack& track_;
  AVCodecContext* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwrContext* resampler_ = nullptr;
  int inRate_ = 0;
  int inFormat_ = -1;
  int inChannels_ = 0;
  int outChannels_ = 0;
  double secondsPerTick_ = 0;
  double next_ = 0;  // where the next frame starts when it has no time stamp
  uint64_t generation_ = 0;
};

}  // namespace qs71
