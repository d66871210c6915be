// What a port plays: a recorded file with its index, or a pushed stream
// with its source buffer and the reader that cuts it into parts. The
// decoding thread reads the opened file without the source's lock; it is
// only replaced or dropped while that thread does not run.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "audio_sink.h"
#include "file_index.h"
#include "source_buffer.h"
#include "stream_reader.h"
#include "video_file.h"

namespace qs71 {

// Fixed at the opening of a file or of a stream's part.
struct MediaFormat {
  double timeBase = 0;  // seconds per time stamp unit
  double frameRate = 25;
  double duration = 0;  // seconds, as the container says
  int64_t startPts = 0;
  int32_t width = 0;
  int32_t height = 0;

  // In floating point: a damaged stream's time stamps may lie anywhere.
  double Seconds(int64_t pts) const {
    return (static_cast<double>(pts) - static_cast<double>(startPts)) * timeBase;
  }
};

class MediaSource {
 public:
  // Results are error numbers of qs71_linux.h.
  int32_t OpenFile(const std::string& name, AudioSink* sound);
  // A pushed stream in a source buffer of capacity bytes, opened by the
  // decoding thread once its first bytes arrive; shown in real time, or
  // paced by its time stamps.
  int32_t OpenStream(uint32_t capacity, bool realTime);
  // Takes the block whole, or refuses it whole when it does not fit.
  int32_t Input(const uint8_t* data, uint32_t size);
  // Empties the source buffer.
  int32_t ClearStream();
  // Ends a stream's read in progress and an index being built: what the
  // decoding and index threads may wait in.
  void Interrupt();
  // Ends a stream's reads: a stopped stream takes no more.
  void EndStream();
  // Forgets the file or stream.
  void Release();

  bool HasMedia() const;  // a file or a stream
  bool IsOpen() const;    // a file, or a stream's part being decoded
  bool IsStream() const;
  bool RealTime() const;     // a stream shown as soon as decoded
  uint32_t Waiting() const;  // bytes in the source buffer
  // What the index thread of a file indexes: the stream the player plays,
  // not the container's first choice (that may be one without a decoder or
  // without frames), with its untimed frames placed as the player stamps them.
  struct IndexWork {
    std::shared_ptr<FileIndex> index;
    std::string path;
    int stream = -1;
    FileIndex::Untimed untimed;
  };
  IndexWork IndexJob() const;
  MediaFormat Format() const;
  std::shared_ptr<FileIndex> Index() const;  // null for a stream
  // The index's duration once it is ready, the container's before.
  double DurationSeconds() const;

  // --- The decoding thread ---------------------------------------------------
  // The file or stream part that is decoded; null before a stream opens.
  VideoFile* File() const;
  // Opens the stream's next part from what arrives; waits for its bytes.
  int32_t OpenStreamPart(AudioSink* sound);
  // At the end of a part: true when another one follows.
  bool NextPart();
  // A stream that cannot be played refuses its bytes with this error.
  void Refuse(int32_t error);
  // True when the picture's size or the codec differs from the one decoded
  // before it in the stream (a new codec and a new size at once are one
  // change).
  bool FormatChanged(const Picture& picture, int codec);

 private:
  void TakeFormat(const VideoFile& file);  // mutex_ held

  mutable std::mutex mutex_;
  std::string name_;
  std::unique_ptr<VideoFile> file_;
  std::shared_ptr<FileIndex> index_;
  std::unique_ptr<SourceBuffer> buffer_;  // a pushed stream's bytes
  std::unique_ptr<StreamReader> reader_;  // what its demuxer reads, from buffer_
  int32_t refusal_ = 0;                   // why the stream cannot be played, 0: it can
  bool realTime_ = false;
  MediaFormat format_;
  // Of the last decoded picture of a stream, for format changes.
  struct Decoded {
    int32_t width = 0;
    int32_t height = 0;
    int codec = 0;
  } last_;
};

}  // namespace qs71
