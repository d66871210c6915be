// Plays a port's recorded file or pushed stream: a decoding thread fills a queue of
// decoded pictures (as deep as the display buffer count), a display thread
// shows them paced by their time stamps and the speed, and an index thread
// builds the file's index. All results are error numbers of qs71_linux.h.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_decoder.h"
#include "audio_track.h"
#include "callbacks.h"
#include "colour.h"
#include "file_index.h"
#include "outside/decoder.h"
#include "presenter.h"
#include "source_buffer.h"
#include "stream_reader.h"
#include "video_file.h"

namespace qs71 {

class FilePlayer {
 public:
  FilePlayer(int32_t port, Callbacks& callbacks, AudioTrack& audio)
      : port_(port), callbacks_(callbacks), audio_(audio), audioDecoder_(audio) {}
  ~FilePlayer() {
    Close();
    JoinFinished();
  }
  FilePlayer(const FilePlayer&) = delete;
  FilePlayer& operator=(const FilePlayer&) = delete;

  int32_t Open(const std::string& name);
  void Close();

  // A pushed stream in a source buffer of capacity bytes; paced by its time
  // stamps, or shown as soon as decoded (real time).
  int32_t OpenStream(uint32_t capacity, bool paced);
  int32_t CloseStream();
  // Takes the block whole, or refuses it whole when it does not fit.
  int32_t Input(const uint8_t* data, uint32_t size);
  // Empties the source buffer; decoding starts again at the next key frame.
  int32_t ResetStream();
  bool IsStream() const;
  uint32_t SourceWaiting() const;
  uint32_t FramesWaiting() const;
  bool IsOpen() const;
  // True when called on one of the player's own threads (from a callback).
  bool OnOwnThread() const;

  int32_t Play(void* window);
  int32_t Stop();
  int32_t Pause(bool pause);
  int32_t ChangeSpeed(int step);
  int32_t StepForward();
  int32_t StepBack();
  // Backward playback from the frame shown now; Play goes forward again.
  int32_t PlayBackward();
  int32_t SetColour(const Colour& colour);
  Colour GetColour() const;
  int32_t SeekToFrame(int64_t frame);
  int32_t SeekToMilliseconds(int64_t milliseconds);
  int32_t SeekToFraction(float fraction);
  int32_t Refresh();
  int32_t SetRegion(const QS71_Rect* region);
  void SetDisplayBuffers(uint32_t count);
  void SkipFrames(bool keyFramesOnly, bool bidirectional);
  void SetPacing(bool paced);

  // Queries.
  int32_t PictureSize(int32_t* width, int32_t* height) const;
  uint32_t FileSeconds() const;
  uint32_t TotalFrames() const;
  uint32_t PlayedFrames() const;
  uint32_t PlayedMilliseconds() const;
  uint32_t CurrentFrame() const;
  uint32_t FrameRate() const;
  float Position() const;
  // A copy of the picture shown now.
  int32_t ShownPicture(Picture* picture) const;

 private:
  struct Slot {
    Picture picture;
    uint64_t generation = 0;
    bool end = false;
  };

  void DecodeLoop(uint64_t run);
  // Decodes the group of pictures that ends at reverseNext_ and queues its
  // last frames newest first. mutex_ held; released while decoding.
  void DecodeBackward(std::unique_lock<std::mutex>& lock, uint64_t run);
  void DisplayLoop(uint64_t run);
  bool Over(uint64_t run) const { return run != run_; }  // mutex_ held
  // Joins the thread, or keeps it for later when it is the calling thread.
  void JoinOrKeep(std::thread& thread);
  void JoinFinished();
  void Show(Picture& picture, int32_t stampMs);
  // Opens the pushed stream on the decoding thread, where waiting for its
  // first bytes holds up no one. mutex_ held; released while opening.
  bool OpenPushedStream(std::unique_lock<std::mutex>& lock, uint64_t run);
  // At the end of a part of a pushed stream, opens the part after it.
  // mutex_ held; released while opening.
  bool NextStreamPart(std::unique_lock<std::mutex>& lock, uint64_t run);
  // Decoded pictures queued at most: the display buffer count, within the
  // memory bound. mutex_ held.
  size_t Depth() const;
  void TakeFormat(const VideoFile& file);  // mutex_ held
  int32_t SeekToPts(int64_t pts);          // mutex_ held
  void StopThreads();
  // In floating point: a damaged stream's time stamps may lie anywhere.
  double Seconds(int64_t pts) const {
    return (static_cast<double>(pts) - static_cast<double>(startPts_)) * timeBase_;
  }
  double DurationSeconds() const;
  // Under paintMutex_, after each painting.
  void NotePainted(int32_t result);
  double Speed() const;
  // How far a picture's time may lie from the clock before the clock is set
  // again at it, at the current speed.
  double DiscontinuitySeconds() const;
  // Pictures queued and sound waiting from before are dropped: what is
  // decoded from now on belongs to a new generation. mutex_ held.
  void NewGeneration();
  // The sound follows the picture: held while paused, heard only forward at
  // normal speed. mutex_ held.
  void FollowPicture();

  const int32_t port_;
  Callbacks& callbacks_;
  AudioTrack& audio_;
  AudioDecoder audioDecoder_;  // the decoding thread's while it runs

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string name_;
  std::unique_ptr<VideoFile> file_;       // the decoding thread's while it runs
  std::unique_ptr<SourceBuffer> source_;  // a pushed stream's bytes
  std::unique_ptr<StreamReader> reader_;  // what its demuxer reads, from source_
  int32_t refusal_ = 0;                   // why the pushed stream cannot be played, 0: it can
  bool stream_ = false;
  bool flushPending_ = false;
  int32_t lastWidth_ = 0;  // of the last decoded picture, for format changes
  int32_t lastHeight_ = 0;
  int lastCodec_ = 0;
  std::shared_ptr<FileIndex> index_;
  std::thread indexThread_;
  std::thread decodeThread_;
  std::thread displayThread_;
  bool running_ = false;
  // Each start of the threads is a run; a thread ends once its run is over.
  // A thread that stopped its own run (from a callback) cannot be joined by
  // itself: it is kept here and joined by a later stop or the destructor.
  uint64_t run_ = 0;
  std::vector<std::thread> finished_;

  std::deque<Slot> queue_;
  size_t depth_ = 20;
  size_t queuedPicture_ = 0;  // bytes of the picture queued last
  uint64_t generation_ = 0;
  std::optional<int64_t> seekRequest_;
  int64_t skipBefore_ = INT64_MIN;
  bool decodeEnded_ = false;
  bool endAnnounced_ = false;
  bool paused_ = false;
  int stepsPending_ = 0;
  int speedLevel_ = 0;  // speed 2^level
  bool paced_ = true;
  // Frames the decoder drops, applied by the decoding thread before its next
  // picture.
  struct Skipping {
    bool keyFramesOnly = false;
    bool bidirectional = false;
  };
  std::optional<Skipping> skipping_;
  bool reverse_ = false;
  int64_t reverseNext_ = -1;  // the next frame to queue backward, -1: none
  Colour colour_;
  bool anchored_ = false;
  std::chrono::steady_clock::time_point anchorClock_;
  int64_t anchorPts_ = 0;

  // Fixed at opening.
  double timeBase_ = 0;
  double frameRate_ = 25;
  double fileDuration_ = 0;
  int64_t startPts_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;

  // The picture shown now; written by the display thread under mutex_.
  Picture shown_;
  bool hasShown_ = false;
  int64_t shownFrame_ = 0;
  uint32_t playedFrames_ = 0;
  int64_t sequence_ = 0;  // frames shown since the last seek, without an index

  // Painting: the display thread and Refresh, under paintMutex_.
  std::mutex paintMutex_;
  void* window_ = nullptr;
  Display* display_ = nullptr;
  std::unique_ptr<x11::Presenter> presenter_;
  x11::Crop crop_;
  bool windowMissing_ = false;  // the window did not exist when last painted
};

}  // namespace qs71
