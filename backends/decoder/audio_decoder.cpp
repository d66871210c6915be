/*
 * Turns a stream's compressed sound packets into stereo float chunks at the mixer's rate. Begin
 * opens a codec, Packet drains the frames it yields into Convert, and Convert has Configure fit
 * the resampler to each frame before the track gets the result. A null codec_ means no sound, and
 * Packet and Flush then do nothing. The resampler is built from the first decoded frame rather
 * than in Begin.
 */
#include "audio_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <utility>

#include "ffmpeg_log.h"

namespace qs71 {

AudioDecoder::~AudioDecoder() { Release(); }

void AudioDecoder::Release() {
  const FfmpegCall inside;
  swr_free(&resampler_);
  av_frame_free(&frame_);
  // avcodec_free_context sets codec_ to null, so the address is kept for DisownLogContext.
  const void* codec = codec_;
  avcodec_free_context(&codec_);
  DisownLogContext(codec);
  inRate_ = 0;
}

void AudioDecoder::Begin(const AVCodecParameters* parameters, double secondsPerTick) {
  Release();
  secondsPerTick_ = secondsPerTick;
  next_ = 0;
  const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
  if (decoder == nullptr) {
    return;  // the picture plays without sound
  }
  const FfmpegCall inside;
  codec_ = avcodec_alloc_context3(decoder);
  AdoptLogContext(codec_);
  frame_ = av_frame_alloc();
  // A failure at any step undoes them all, so codec_ stays set only for an opened decoder.
  if (codec_ == nullptr || frame_ == nullptr ||
      avcodec_parameters_to_context(codec_, parameters) < 0 ||
      avcodec_open2(codec_, decoder, nullptr) < 0) {
    Release();
  }
}

void AudioDecoder::Flush() {
  if (codec_ != nullptr) {
    const FfmpegCall inside;
    avcodec_flush_buffers(codec_);
    // The resampler can hold samples from before the jump; the next frame builds a new one.
    swr_free(&resampler_);
    inRate_ = 0;
  }
}

void AudioDecoder::Packet(const AVPacket* packet) {
  if (codec_ == nullptr) {
    return;
  }
  const FfmpegCall inside;
  if (avcodec_send_packet(codec_, packet) < 0) {
    return;  // a damaged packet: its sound is lost
  }
  // One packet may give no frame or several; the loop ends when the codec wants more input or
  // fails.
  while (avcodec_receive_frame(codec_, frame_) == 0) {
    Convert(frame_);
    av_frame_unref(frame_);
  }
}

bool AudioDecoder::Configure(const AVFrame* frame) {
  const int channels = frame->ch_layout.nb_channels;
  if (resampler_ != nullptr && frame->sample_rate == inRate_ && frame->format == inFormat_ &&
      channels == inChannels_) {
    return true;
  }
  swr_free(&resampler_);
  inRate_ = 0;
  if (channels <= 0 || frame->sample_rate <= 0) {
    return false;
  }
  AVChannelLayout in{};
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_default(&in, channels);
  } else if (av_channel_layout_copy(&in, &frame->ch_layout) < 0) {
    return false;
  }
  // Mono stays one channel here and is put on both sides as it is, without
  // the attenuation of a downmix matrix; more channels are mixed to stereo.
  outChannels_ = channels == 1 ? 1 : kSoundChannels;
  AVChannelLayout out{};
  av_channel_layout_default(&out, outChannels_);
  const int made = swr_alloc_set_opts2(&resampler_, &out, AV_SAMPLE_FMT_FLT, kSoundRate, &in,
                                       static_cast<AVSampleFormat>(frame->format),
                                       frame->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&out);
  if (made < 0 || swr_init(resampler_) < 0) {
    swr_free(&resampler_);
    return false;
  }
  inRate_ = frame->sample_rate;
  inFormat_ = frame->format;
  inChannels_ = channels;
  return true;
}

void AudioDecoder::Convert(const AVFrame* frame) {
  if (!Configure(frame)) {
    return;
  }
  const int64_t stamp =
      frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
  // A stamp of 96000 at 1/48000 second a tick starts at 2.0 s; without a stamp the frame follows
  // the previous chunk.
  const double start =
      stamp != AV_NOPTS_VALUE ? static_cast<double>(stamp) * secondsPerTick_ : next_;
  // An upper bound that counts what the resampler still holds, so fewer frames may come out.
  const int room = swr_get_out_samples(resampler_, frame->nb_samples);
  if (room <= 0) {
    return;
  }
  std::vector<float> converted(static_cast<size_t>(room) * static_cast<size_t>(outChannels_));
  auto* out = reinterpret_cast<uint8_t*>(converted.data());
  const int made = swr_convert(
      resampler_, &out, room, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  if (made <= 0) {
    return;
  }
  SoundChunk chunk;
  chunk.generation = generation_;
  chunk.start = start;
  const auto frames = static_cast<size_t>(made);
  if (outChannels_ == 1) {
    chunk.frames.resize(frames * kSoundChannels);
    for (size_t i = 0; i < frames; ++i) {
      chunk.frames[2 * i] = converted[i];
      chunk.frames[2 * i + 1] = converted[i];
    }
  } else {
    // Cuts the buffer from room to what was made: 1000 frames leave 2000 floats.
    converted.resize(frames * kSoundChannels);
    chunk.frames = std::move(converted);
  }
  // Read before the move empties the chunk: 960 frames from 2.0 s end at 2.02 s.
  next_ = chunk.End();
  track_.Decoded(std::move(chunk));
}

}  // namespace qs71
