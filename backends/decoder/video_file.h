// A recorded file's video: demuxed and decoded with FFmpeg, one picture at a
// time in presentation order, as YV12 in one block.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "picture_bytes.h"

struct AVFormatContext;
struct AVIOInterruptCB;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVIOContext;
struct SwsContext;

namespace qs71 {

class AudioSink;
class FramePool;
class LiveShedding;
class StreamReader;

struct Picture {
  PictureBytes yv12;  // Y, then V, then U
  int32_t width = 0;
  int32_t height = 0;
  int64_t pts = 0;    // in the stream's time base
  bool shed = false;  // decoded, but neither converted nor to be shown
};

// For tests: every video packet that is decoded takes this much longer, as
// on a machine that cannot keep up. Zero (the default): no delay.
void SlowDecoding(std::chrono::microseconds perPacket);

// Opens a format context on a local regular file only: no other protocol,
// no FIFO, device, socket or folder, and nested opens (playlists) inherit
// the restriction. interrupt, when given, can end a long read early.
int32_t OpenLocalInput(const std::string& name, AVFormatContext** context,
                       const AVIOInterruptCB* interrupt = nullptr);

class VideoFile {
 public:
  // An error number of qs71_linux.h, 0 on success.
  static int32_t Open(const std::string& name, std::unique_ptr<VideoFile>* file);
  // A stream read from source, its format found by probing what arrives:
  // no protocol is involved. Waits for data. A stream played in real time
  // hands its pictures on as soon as its container lets it. Once opened, a
  // pause of two frame intervals without bytes hands on the picture the
  // container or parser holds back for the next one to begin.
  static int32_t OpenStream(StreamReader* source, bool realTime, std::unique_ptr<VideoFile>* file);
  ~VideoFile();
  VideoFile(const VideoFile&) = delete;
  VideoFile& operator=(const VideoFile&) = delete;

  // Where a picture without a buffer of its own gets one, once it is
  // decoded and to be converted.
  using BufferSource = std::function<PictureBytes()>;
  // The next picture; false at the end of the file (or on a read error).
  // A picture stamped before convertFrom gets its size and time stamp but
  // not its pixels.
  bool Next(Picture* picture, int64_t convertFrom = INT64_MIN, const BufferSource& buffer = {});
  // Positions the file at the key frame of keyPts (whose packet starts at
  // byte keyPosition, -1 when unknown), from where Next decodes on.
  bool Seek(int64_t keyPts, int64_t keyPosition);
  // Forgets what the decoder holds: decoding starts again at a key frame.
  void Flush();
  // Drop non-key or bidirectional frames while decoding.
  void SkipFrames(bool keyFramesOnly, bool bidirectional);
  // Hands the packets of the file's sound (its best audio stream) to sink,
  // from the next picture on; null hands none.
  void SetAudioSink(AudioSink* sink);
  // How late the picture stamped pts is, in seconds; empty when nothing
  // paces it.
  using LateBy = std::function<std::optional<double>(int64_t pts)>;
  // A live stream sheds work by the steps of shedding (null: none). Played
  // in real time, the stream tells it how long the bytes after each picture
  // waited; paced, lateBy tells how late each picture is.
  void SetShedding(LiveShedding* shedding, LateBy lateBy) {
    shedding_ = shedding;
    lateBy_ = std::move(lateBy);
  }

  int32_t Width() const;
  int32_t Height() const;
  int CodecId() const;                             // FFmpeg's id of the video codec
  int VideoStream() const { return stream_; }      // the container's stream that is played
  double TimeBase() const { return timeBase_; }    // seconds per pts unit
  double FrameRate() const { return frameRate_; }  // frames per second
  double Duration() const { return duration_; }    // seconds
  int64_t StartPts() const { return startPts_; }
  int64_t FrameDuration() const { return frameDuration_; }  // pts units

 private:
  VideoFile() = default;
  int32_t OpenDecoder(int threadTypes);
  bool Convert(const AVFrame* frame, Picture* picture);
  void SendVideo(int64_t convertFrom);
  // The discard the step of shedding asks for the packet read last.
  int ShedDiscard();
  // The frame's time stamp, or one made up after the last when it has none.
  int64_t StampOf(const AVFrame* frame);

  ::AVIOContext* io_ = nullptr;        // a stream's own reader
  std::unique_ptr<FramePool> frames_;  // what codec_ decodes into, freed after it
  StreamReader* source_ = nullptr;     // what it reads (a stream only)
  bool realTime_ = false;
  LiveShedding* shedding_ = nullptr;
  LateBy lateBy_;
  bool mayBeShed_ = false;  // the packet sent last may be discarded for shedding
  int64_t lookedAt_ = -1;   // what the demuxer had taken at the last look behind

  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* scaler_ = nullptr;
  int stream_ = -1;
  AudioSink* audio_ = nullptr;
  int audioStream_ = -1;
  bool draining_ = false;
  int skipping_ = 0;  // the AVDiscard of SkipFrames (AVDISCARD_DEFAULT)
  double timeBase_ = 0;
  double frameRate_ = 25;
  double duration_ = 0;
  int64_t startPts_ = 0;
  int64_t frameDuration_ = 1;
  int64_t nextPts_ = 0;  // what a frame without a time stamp gets
  bool hasNextPts_ = false;
};

}  // namespace qs71
