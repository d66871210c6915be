#include "video_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libswscale/swscale.h>
}

#include "audio_sink.h"
#include "ffmpeg_log.h"
#include "frame_pool.h"
#include "frame_threads.h"
#include "live_shedding.h"
#include "media_open.h"
#include "outside/yv12_layout.h"
#include "plane_copy.h"
#include "qs71_linux.h"
#include "stream_reader.h"

namespace qs71 {

namespace {

std::atomic<int64_t> g_slowDecodingMicroseconds{0};

// Above this a guessed frame rate is taken as unknown (25).
constexpr double kMaxFrameRate = 1000;

// Slice threads for a live stream: one more per 1280x720 of picture. A
// standard-definition channel decodes in a millisecond or two on its
// decoding thread alone, and a machine plays many channels at once: a
// thread per core for each (libavcodec's own choice) only adds threads.
// An unknown size gets libavcodec's choice.
int SliceThreads(int width, int height) {
  constexpr int64_t kPixelsPerThread = int64_t{1280} * 720;
  const int64_t pixels = int64_t{width} * height;
  if (pixels <= 0) {
    return 0;
  }
  return static_cast<int>(std::min<int64_t>(1 + pixels / kPixelsPerThread, 8));
}

}  // namespace

int32_t VideoFile::Open(const std::string& name, std::unique_ptr<VideoFile>* file) {
  const FfmpegCall inside;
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
  AdoptLogContext(codec_);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (codec_ == nullptr || frame_ == nullptr || packet_ == nullptr) {
    return QS71_ERR_OUT_OF_MEMORY;
  }
  if (Oversized(stream->codecpar->width, stream->codecpar->height)) {
    return QS71_ERR_LIMIT;
  }
  codec_->max_pixels = kMaxPixels;
  frames_ = std::make_unique<FramePool>();
  codec_->opaque = frames_.get();
  AdoptLogContext(frames_.get());  // the mark of its frame threads' copies
  codec_->get_buffer2 = FramePool::GetBuffer;
#if FF_API_THREAD_SAFE_CALLBACKS
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  codec_->thread_safe_callbacks = 1;  // the pool takes its lock: frame threads may call it
#pragma GCC diagnostic pop
#endif
  codec_->thread_count = (threadTypes & FF_THREAD_FRAME) != 0
                             ? FrameThreadsFor(av_cpu_count())
                             : SliceThreads(stream->codecpar->width, stream->codecpar->height);
  codec_->thread_type = threadTypes;
  if (avcodec_parameters_to_context(codec_, stream->codecpar) < 0 ||
      avcodec_open2(codec_, decoder, nullptr) < 0) {
    return QS71_ERR_DECODER_INIT;
  }
  timeBase_ = av_q2d(stream->time_base);
  AVRational rate = av_guess_frame_rate(format_, const_cast<AVStream*>(stream), nullptr);
  // A stream probed on too few pictures yields its clock's tick (90000 for
  // a transport stream) as the rate: no camera sends that many, so such a
  // rate counts as unknown.
  if (rate.num <= 0 || rate.den <= 0 || av_q2d(rate) > kMaxFrameRate) {
    rate = AVRational{25, 1};
  }
  frameRate_ = av_q2d(rate);
  frameDuration_ = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), stream->time_base));
  startPts_ = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
  if (stream->duration != AV_NOPTS_VALUE) {
    duration_ = static_cast<double>(stream->duration) * timeBase_;
  } else if (format_->duration != AV_NOPTS_VALUE) {
    duration_ = static_cast<double>(format_->duration) / AV_TIME_BASE;
  }
  return QS71_OK;
}

namespace {

constexpr int kStreamReadBytes = 8 * 1024;
constexpr int64_t kStreamProbeBytes = int64_t{64} * 1024;
constexpr int64_t kStreamAnalyzeMicroseconds = int64_t{500} * 1000;
// Frame intervals without bytes that make a pause of a pushed stream.
constexpr int kPauseFrames = 2;

int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

int ReadSource(void* opaque, uint8_t* buffer, int size) {
  const size_t read = static_cast<StreamReader*>(opaque)->Read(buffer, static_cast<size_t>(size));
  return read == 0 ? AVERROR_EOF : static_cast<int>(read);
}

}  // namespace

void SlowDecoding(std::chrono::microseconds perPacket) {
  g_slowDecodingMicroseconds.store(perPacket.count(), std::memory_order_relaxed);
}

int32_t VideoFile::OpenStream(StreamReader* source, bool realTime,
                              std::unique_ptr<VideoFile>* file) {
  const FfmpegCall inside;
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
  // Only what arrives is read: a container may open nothing of its own.
  made->format_->io_open = RefuseNestedOpen;
  made->format_->max_streams = QS71_MAX_STREAMS + 1;
  made->format_->format_whitelist = av_strdup(kContainers);
  const AVInputFormat* container = nullptr;
  if (realTime) {
    // A transport stream carries each picture in a packet of its own: in
    // real time it goes to the decoder as it is, without the parser, which
    // holds a picture back until the next one begins.
    if (av_probe_input_buffer2(made->io_, &container, nullptr, nullptr, 0,
                               static_cast<unsigned>(kStreamProbeBytes)) < 0) {
      container = nullptr;
    }
    if (container != nullptr && std::strcmp(container->name, "mpegts") == 0) {
      made->format_->flags |= AVFMT_FLAG_NOPARSE;
    }
  }
  const int opened = avformat_open_input(&made->format_, nullptr, container, nullptr);
  if (opened < 0) {
    return opened == AVERROR(EINVAL) ? QS71_ERR_NOT_SUPPORTED : QS71_ERR_UNKNOWN_FORMAT;
  }
  const int32_t found = FindStreamInfo(made->format_);
  if (found != QS71_OK) {
    return found;
  }
  // A live stream wants pictures out as they come in: slice threads only,
  // as frame threads would hold back a frame per thread.
  const int32_t decoding = made->OpenDecoder(FF_THREAD_SLICE);
  if (decoding != QS71_OK) {
    return decoding;
  }
  made->source_ = source;
  made->realTime_ = realTime;
  source->PauseAfter(std::chrono::milliseconds(
      std::max<int64_t>(1, std::llround(kPauseFrames * 1000.0 / made->frameRate_))));
  *file = std::move(made);
  return QS71_OK;
}

VideoFile::~VideoFile() {
  const FfmpegCall inside;
  sws_freeContext(scaler_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  const void* codec = codec_;
  avcodec_free_context(&codec_);
  DisownLogContext(codec);
  DisownLogContext(frames_.get());
  avformat_close_input(&format_);
  if (io_ != nullptr) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

int32_t VideoFile::Width() const { return yv12::Even(codec_->width); }
int32_t VideoFile::Height() const { return yv12::Even(codec_->height); }
int VideoFile::CodecId() const { return codec_->codec_id; }

void VideoFile::SkipFrames(bool keyFramesOnly, bool bidirectional) {
  skipping_ =
      keyFramesOnly ? AVDISCARD_NONKEY : (bidirectional ? AVDISCARD_BIDIR : AVDISCARD_DEFAULT);
  codec_->skip_frame = static_cast<AVDiscard>(skipping_);
}

int VideoFile::ShedDiscard() {
  if (shedding_ == nullptr || !shedding_->On()) {
    return AVDISCARD_DEFAULT;
  }
  const int64_t taken = realTime_ && source_ != nullptr ? avio_tell(io_) : -1;
  if (taken > lookedAt_) {
    // Behind by as long as the bytes after the packet have waited: what a
    // container holds back until the next picture begins is not counted.
    // Packets the demuxer held already (read while the stream was probed)
    // tell nothing new until it reads on.
    lookedAt_ = taken;
    const auto waiting = source_->WaitingSince(taken);
    shedding_->Behind(
        waiting ? std::chrono::duration<double>(SourceBuffer::Clock::now() - *waiting).count()
                : 0.0);
  }
  switch (shedding_->Now()) {
    case LiveShedding::Step::kKeyFramesOnly:
      return AVDISCARD_NONKEY;
    case LiveShedding::Step::kNonReference:
      return AVDISCARD_NONREF;
    default:
      return AVDISCARD_DEFAULT;
  }
}

void VideoFile::SendVideo(int64_t convertFrom) {
  // A frame on the way to a seek's target that no other frame refers to is
  // not decoded at all. Only by the packet's own time stamp: a packet
  // without one may be the target.
  const bool onTheWay = packet_->pts != AV_NOPTS_VALUE && packet_->pts < convertFrom;
  const int shed = ShedDiscard();
  const auto wanted = static_cast<AVDiscard>(
      std::max({skipping_, shed, onTheWay ? int{AVDISCARD_NONREF} : int{AVDISCARD_DEFAULT}}));
  if (codec_->skip_frame != wanted) {
    codec_->skip_frame = wanted;  // frame threads take it with the packet
  }
  // Decoded at once (no frame threads live): no picture from it is one
  // the shedding discarded.
  mayBeShed_ = shed != AVDISCARD_DEFAULT;
  const std::chrono::microseconds slowed(
      g_slowDecodingMicroseconds.load(std::memory_order_relaxed));
  if (slowed.count() > 0 &&
      (wanted < AVDISCARD_NONKEY || (packet_->flags & AV_PKT_FLAG_KEY) != 0)) {
    std::this_thread::sleep_for(slowed);
  }
  avcodec_send_packet(codec_, packet_);
}

int64_t VideoFile::StampOf(const AVFrame* frame) {
  int64_t pts =
      frame->best_effort_timestamp == AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE) {
    // No time stamp at all (a raw stream sent again, damaged data): one
    // frame after the picture before.
    pts = hasNextPts_ ? nextPts_ : startPts_;
  }
  hasNextPts_ = pts <= std::numeric_limits<int64_t>::max() - frameDuration_;
  nextPts_ = hasNextPts_ ? pts + frameDuration_ : pts;
  return pts;
}

bool VideoFile::Convert(const AVFrame* frame, Picture* picture) {
  // Odd sizes lose their last column or row: the frame layout has no room
  // for the chroma of a half column.
  const yv12::Layout layout = yv12::Of(yv12::Even(frame->width), yv12::Even(frame->height));
  const int width = layout.width;
  const int height = layout.height;
  const int chromaWidth = layout.chromaWidth;
  const int chromaHeight = layout.chromaHeight;
  // A buffer used before keeps its size: nothing is allocated or cleared.
  picture->yv12.resize(layout.size);
  uint8_t* y = picture->yv12.data();
  uint8_t* v = y + layout.vOffset;
  uint8_t* u = y + layout.uOffset;
  if (frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P) {
    // Copied as decoded: the pictures are the decoder's own, bit for bit.
    const CopyKind kind = CopyKindFor(layout.size);
    CopyPlane(y, width, frame->data[0], frame->linesize[0], width, height, kind);
    CopyPlane(u, chromaWidth, frame->data[1], frame->linesize[1], chromaWidth, chromaHeight, kind);
    CopyPlane(v, chromaWidth, frame->data[2], frame->linesize[2], chromaWidth, chromaHeight, kind);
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

bool VideoFile::Next(Picture* picture, int64_t convertFrom, const BufferSource& buffer) {
  const FfmpegCall inside;
  while (true) {
    const int received = avcodec_receive_frame(codec_, frame_);
    if (std::exchange(mayBeShed_, false) && received == AVERROR(EAGAIN)) {
      shedding_->CountShed();  // not decoded
    }
    if (received == 0) {
      picture->width = yv12::Even(frame_->width);
      picture->height = yv12::Even(frame_->height);
      picture->pts = StampOf(frame_);
      picture->shed = false;
      if (shedding_ != nullptr && shedding_->On()) {
        if (lateBy_) {
          if (const std::optional<double> late = lateBy_(picture->pts)) {
            shedding_->Behind(*late);
          }
        }
        shedding_->Decoded(frame_->key_frame != 0);
        picture->shed = shedding_->ShedPicture();
      }
      // Frames on the way to a seek's target are never shown: only their
      // time stamp is wanted; a shed picture is not shown either.
      const bool wanted = picture->pts >= convertFrom && !picture->shed;
      if (wanted && buffer && picture->yv12.capacity() == 0) {
        picture->yv12 = buffer();
      }
      const bool converted = !wanted || Convert(frame_, picture);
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
    if (read < 0 && source_ != nullptr && source_->TakePause()) {
      // The demuxer and parser have handed on what they held; the stream
      // goes on with the next bytes that come.
      io_->eof_reached = 0;
      continue;
    }
    if (read < 0) {
      draining_ = true;
      avcodec_send_packet(codec_, nullptr);
      continue;
    }
    if (packet_->stream_index == stream_) {
      SendVideo(convertFrom);
    } else if (packet_->stream_index == audioStream_ && audio_ != nullptr) {
      audio_->Packet(packet_);
    }
    av_packet_unref(packet_);
  }
}

void VideoFile::Flush() {
  const FfmpegCall inside;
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
  const FfmpegCall inside;
  audioStream_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, stream_, nullptr, 0);
  if (audioStream_ >= 0) {
    const AVStream* stream = format_->streams[audioStream_];
    sink->Begin(stream->codecpar, av_q2d(stream->time_base));
  }
}

bool VideoFile::Seek(int64_t keyPts, int64_t keyPosition) {
  const FfmpegCall inside;
  // Containers without a time index of their own (transport and program
  // streams, raw streams, whose generic index holds only what was read so
  // far) reach a key frame exactly only by its position.
  const int flags = format_->iformat->flags;
  const bool byPosition =
      keyPosition >= 0 &&
      (flags & (AVFMT_TS_DISCONT | AVFMT_NOTIMESTAMPS | AVFMT_GENERIC_INDEX)) != 0;
  const int sought = byPosition ? av_seek_frame(format_, -1, keyPosition, AVSEEK_FLAG_BYTE)
                                : av_seek_frame(format_, stream_, keyPts, AVSEEK_FLAG_BACKWARD);
  if (sought < 0) {
    return false;
  }
  Flush();
  draining_ = false;
  // Frames without time stamps go on from the key frame's place in the
  // index, not from the start.
  hasNextPts_ = true;
  nextPts_ = keyPts;
  return true;
}

}  // namespace qs71
