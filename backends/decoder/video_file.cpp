#include "video_file.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "audio_sink.h"
#include "qs71_linux.h"
#include "source_buffer.h"

namespace qs71 {

int32_t OpenLocalInput(const std::string& name, AVFormatContext** context) {
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  *context = nullptr;
  const int opened = avformat_open_input(context, name.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) {
    return QS71_ERR_CANNOT_OPEN;
  }
  if (avformat_find_stream_info(*context, nullptr) < 0) {
    avformat_close_input(context);
    return QS71_ERR_UNKNOWN_FORMAT;
  }
  return QS71_OK;
}

int32_t VideoFile::Open(const std::string& name, std::unique_ptr<VideoFile>* file) {
  std::unique_ptr<VideoFile> made(new VideoFile);
  const int32_t opened = OpenLocalInput(name, &made->format_);
  if (opened != QS71_OK) {
    return opened;
  }
  const int32_t decoding = made->OpenDecoder(FF_THREAD_FRAME | FF_THREAD_SLICE);
  if (decoding != QS71_OK) {
    return decoding;
  }
  *file = std::move(made);
  return QS71_OK;
}

int32_t VideoFile::OpenDecoder(int threadTypes) {
  const AVCodec* decoder = nullptr;
  stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (stream_ < 0) {
    return stream_ == AVERROR_DECODER_NOT_FOUND ? QS71_ERR_NOT_SUPPORTED : QS71_ERR_NO_VIDEO;
  }
  const AVStream* stream = format_->streams[stream_];
  codec_ = avcodec_alloc_context3(decoder);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (codec_ == nullptr || frame_ == nullptr || packet_ == nullptr) {
    return QS71_ERR_OUT_OF_MEMORY;
  }
  codec_->thread_count = 0;  // as many decoding threads as cores
  codec_->thread_type = threadTypes;
  if (avcodec_parameters_to_context(codec_, stream->codecpar) < 0 ||
      avcodec_open2(codec_, decoder, nullptr) < 0) {
    return QS71_ERR_DECODER_INIT;
  }
  timeBase_ = av_q2d(stream->time_base);
  const AVRational rate = av_guess_frame_rate(format_, const_cast<AVStream*>(stream), nullptr);
  if (rate.num > 0 && rate.den > 0) {
    frameRate_ = av_q2d(rate);
  }
  frameDuration_ = std::max<int64_t>(
      1, av_rescale_q(1, av_inv_q(rate.num > 0 ? rate : AVRational{25, 1}), stream->time_base));
  startPts_ = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
  if (stream->duration != AV_NOPTS_VALUE) {
    duration_ = static_cast<double>(stream->duration) * timeBase_;
  } else if (format_->duration != AV_NOPTS_VALUE) {
    duration_ = static_cast<double>(format_->duration) / AV_TIME_BASE;
  }
  return QS71_OK;
}

namespace {

constexpr int kStreamReadBytes = 32 * 1024;
constexpr int64_t kStreamProbeBytes = int64_t{64} * 1024;
constexpr int64_t kStreamAnalyzeMicroseconds = int64_t{500} * 1000;

int ReadSource(void* opaque, uint8_t* buffer, int size) {
  const size_t read = static_cast<SourceBuffer*>(opaque)->Read(buffer, static_cast<size_t>(size));
  return read == 0 ? AVERROR_EOF : static_cast<int>(read);
}

}  // namespace

int32_t VideoFile::OpenStream(SourceBuffer* source, std::unique_ptr<VideoFile>* file) {
  std::unique_ptr<VideoFile> made(new VideoFile);
  auto* buffer = static_cast<uint8_t*>(av_malloc(kStreamReadBytes));
  made->io_ = buffer == nullptr ? nullptr
                                : avio_alloc_context(buffer, kStreamReadBytes, 0, source,
                                                     ReadSource, nullptr, nullptr);
  made->format_ = avformat_alloc_context();
  if (made->io_ == nullptr || made->format_ == nullptr) {
    if (made->io_ == nullptr) {
      av_free(buffer);
    }
    return QS71_ERR_OUT_OF_MEMORY;
  }
  made->format_->pb = made->io_;
  made->format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  // A live stream has no end to read to: look at its first part only.
  made->format_->probesize = kStreamProbeBytes;
  made->format_->max_analyze_duration = kStreamAnalyzeMicroseconds;
  made->format_->fps_probe_size = 0;
  if (avformat_open_input(&made->format_, nullptr, nullptr, nullptr) < 0) {
    return QS71_ERR_UNKNOWN_FORMAT;
  }
  if (avformat_find_stream_info(made->format_, nullptr) < 0) {
    return QS71_ERR_UNKNOWN_FORMAT;
  }
  // A live stream wants pictures out as they come in: slice threads only,
  // as frame threads would hold back a frame per thread.
  const int32_t decoding = made->OpenDecoder(FF_THREAD_SLICE);
  if (decoding != QS71_OK) {
    return decoding;
  }
  *file = std::move(made);
  return QS71_OK;
}

VideoFile::~VideoFile() {
  sws_freeContext(scaler_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&codec_);
  avformat_close_input(&format_);
  if (io_ != nullptr) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

int32_t VideoFile::Width() const { return codec_->width; }
int32_t VideoFile::Height() const { return codec_->height; }

void VideoFile::SkipFrames(bool keyFramesOnly, bool bidirectional) {
  codec_->skip_frame =
      keyFramesOnly ? AVDISCARD_NONKEY : (bidirectional ? AVDISCARD_BIDIR : AVDISCARD_DEFAULT);
}

bool VideoFile::Convert(const AVFrame* frame, Picture* picture) {
  const int width = frame->width;
  const int height = frame->height;
  const int chromaWidth = (width + 1) / 2;
  const int chromaHeight = (height + 1) / 2;
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = static_cast<size_t>(chromaWidth) * chromaHeight;
  picture->yv12.resize(luma + 2 * chroma);
  picture->width = width;
  picture->height = height;
  picture->pts =
      frame->best_effort_timestamp == AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
  uint8_t* y = picture->yv12.data();
  uint8_t* v = y + luma;
  uint8_t* u = v + chroma;
  if (frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P) {
    // Copied as decoded: the pictures are the decoder's own, bit for bit.
    av_image_copy_plane(y, width, frame->data[0], frame->linesize[0], width, height);
    av_image_copy_plane(u, chromaWidth, frame->data[1], frame->linesize[1], chromaWidth,
                        chromaHeight);
    av_image_copy_plane(v, chromaWidth, frame->data[2], frame->linesize[2], chromaWidth,
                        chromaHeight);
    return true;
  }
  scaler_ =
      sws_getCachedContext(scaler_, width, height, static_cast<AVPixelFormat>(frame->format), width,
                           height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (scaler_ == nullptr) {
    return false;
  }
  uint8_t* planes[4] = {y, u, v, nullptr};
  const int strides[4] = {width, chromaWidth, chromaWidth, 0};
  sws_scale(scaler_, frame->data, frame->linesize, 0, height, planes, strides);
  return true;
}

bool VideoFile::Next(Picture* picture) {
  while (true) {
    const int received = avcodec_receive_frame(codec_, frame_);
    if (received == 0) {
      const bool converted = Convert(frame_, picture);
      av_frame_unref(frame_);
      return converted;
    }
    if (received == AVERROR_EOF) {
      return false;
    }
    if (draining_) {
      return false;
    }
    const int read = av_read_frame(format_, packet_);
    if (read < 0) {
      draining_ = true;
      avcodec_send_packet(codec_, nullptr);
      continue;
    }
    if (packet_->stream_index == stream_) {
      avcodec_send_packet(codec_, packet_);
    } else if (packet_->stream_index == audioStream_ && audio_ != nullptr) {
      audio_->Packet(packet_);
    }
    av_packet_unref(packet_);
  }
}

void VideoFile::Flush() {
  avcodec_flush_buffers(codec_);
  if (audio_ != nullptr) {
    audio_->Flush();
  }
}

void VideoFile::SetAudioSink(AudioSink* sink) {
  audio_ = sink;
  audioStream_ = -1;
  if (sink == nullptr) {
    return;
  }
  audioStream_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, stream_, nullptr, 0);
  if (audioStream_ >= 0) {
    const AVStream* stream = format_->streams[audioStream_];
    sink->Begin(stream->codecpar, av_q2d(stream->time_base));
  }
}

bool VideoFile::Seek(int64_t keyPts, int64_t keyPosition) {
  // Containers without a time index of their own (transport and program
  // streams, raw streams) reach a key frame exactly only by its position.
  const int flags = format_->iformat->flags;
  const bool byPosition =
      keyPosition >= 0 && (flags & (AVFMT_TS_DISCONT | AVFMT_NOTIMESTAMPS)) != 0;
  const int sought = byPosition ? av_seek_frame(format_, -1, keyPosition, AVSEEK_FLAG_BYTE)
                                : av_seek_frame(format_, stream_, keyPts, AVSEEK_FLAG_BACKWARD);
  if (sought < 0) {
    return false;
  }
  avcodec_flush_buffers(codec_);
  if (audio_ != nullptr) {
    audio_->Flush();
  }
  draining_ = false;
  return true;
}

}  // namespace qs71
