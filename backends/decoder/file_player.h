// Plays a port's recorded file or pushed stream. All results are error
// numbers of qs71_linux.h.
//
// Threads: the host's threads call the operations (one control operation
// at a time per port, holding the port's turn, port_control.h; queries and
// a refresh at any time). Each Play after a Stop starts a run of two
// threads: the decoding thread fills the picture queue, the display thread
// shows its pictures when the clock says they are due. An index thread per
// opened file builds its index. Callbacks run on those threads:
// decoded-data and encoding-change on the decoding thread, display, draw
// and file-end on the display thread (draw also on the thread of a
// Refresh), file-index on the index thread.
//
// Locks and waits:
//   No lock of the library is held while a callback runs (draw, display,
//     file end, encoding change, decoded data, file index done), and no
//     thread is joined while holding a lock that a callback, a query or a
//     control may need. A control holds the port's turn, which is no lock:
//     before it joins a thread (Stop, Close, a stream's close, freeing the
//     port, a Play after a run stopped from its own callback) it tells the
//     turn, and a control asked for on the port's own threads from then on
//     is refused instead of waiting for the join that waits for it. Queries
//     and Refresh take no turn, so a callback's queries and a refresh's
//     draw never wait for a control.
//   Each part owns its state and its lock: threads_ (the player's threads),
//     the picture queue, the clock, the source, the decode settings, the
//     shown picture, the sink, the port's callbacks and sound. A lock is held
//     for short steps only, never while a host callback runs nor while a
//     picture is decoded, converted or painted.
//   Order, outermost first: threads_ -> picture queue -> clock. The queue
//     reads the clock under its own lock (whether a picture may be shown);
//     the clock wakes the queue's waiters only after letting go of its lock.
//     The queue's new-generation hook takes the sound's lock under the
//     queue's. Every other lock is taken alone.
//   A thread of the player never joins itself: a run stopped from one of its
//     callbacks ends when that callback returns, and the thread is joined by
//     a later stop, the next Play or the destructor. A new run starts only
//     once those threads are joined, since they still use the run's parts:
//     a Play from such a thread's own callback is refused. The port cannot
//     be freed from its own threads (the exports refuse it).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_decoder.h"
#include "audio_track.h"
#include "callbacks.h"
#include "colour.h"
#include "decode_settings.h"
#include "decoding_thread.h"
#include "display_thread.h"
#include "live_shedding.h"
#include "media_source.h"
#include "on_screen.h"
#include "outside/decoder.h"
#include "picture_queue.h"
#include "picture_sink.h"
#include "playback_clock.h"
#include "port_control.h"

namespace qs71 {

// While true, no thread of any player can be made, as when a thread limit
// is reached. For tests.
void FailPlayerThreads(bool fail);

class FilePlayer {
 public:
  // control is the port's turn, told before each join.
  FilePlayer(int32_t port, Callbacks& callbacks, AudioTrack& audio, PortControl& control);
  ~FilePlayer();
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
  bool IsStream() const { return source_.IsStream(); }
  uint32_t SourceWaiting() const { return source_.Waiting(); }
  uint32_t FramesWaiting() const { return static_cast<uint32_t>(queue_.Size()); }
  bool IsOpen() const { return source_.IsOpen(); }
  // True when called on one of the player's own threads (from a callback),
  // from the thread's start until it has ended.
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
  Colour GetColour() const { return settings_.GetColour(); }
  int32_t SeekToFrame(int64_t frame);
  int32_t SeekToMilliseconds(int64_t milliseconds);
  int32_t SeekToFraction(float fraction);
  int32_t Refresh() { return sink_->Repaint(); }
  int32_t SetRegion(const QS71_Rect* region) { return sink_->SetRegion(region); }
  void SetDisplayBuffers(uint32_t count) { queue_.SetDepth(count); }
  void SkipFrames(bool keyFramesOnly, bool bidirectional) {
    settings_.Skip(DecodeSettings::Skipping{keyFramesOnly, bidirectional});
  }
  // Off: a file or stream plays as fast as it decodes, and a stream sheds
  // nothing.
  void SetPacing(bool paced);

  // Queries.
  int32_t PictureSize(int32_t* width, int32_t* height) const;
  uint32_t FileSeconds() const;
  uint32_t TotalFrames() const;
  uint32_t PlayedFrames() const { return shown_.Now().played; }
  // Pictures of the stream not shown since its opening: shed while it ran
  // behind.
  uint32_t ShedPictures() const { return shedding_.Shed(); }
  uint32_t PlayedMilliseconds() const;
  uint32_t CurrentFrame() const { return static_cast<uint32_t>(shown_.Now().frame); }
  uint32_t FrameRate() const;
  float Position() const;
  // A copy of the picture shown now.
  int32_t ShownPicture(Picture* picture) const;

 private:
  void StartIndex();
  // The opened file's or stream part's format, to the parts that pace and
  // bound by it.
  void TakeFormat();
  // A new run's two threads; false, with no run, when one cannot be made.
  bool StartThreads();
  void StopThreads();
  // Joins the thread, or keeps it for later when it is the calling thread.
  void JoinOrKeep(std::thread& thread);
  void JoinFinished();
  // Before a new run: joins the threads of runs stopped from their own
  // callbacks, which still use the parts a run works on; false when the
  // calling thread is one of them (its run has not ended yet).
  bool EarlierRunsEnded();
  int32_t SeekToPts(int64_t pts);
  // After playing backward: forward again, from the frame after the one
  // shown when the index knows it (true: a seek to it was made).
  bool TurnForward();
  // The sound follows the picture: held while paused, heard only forward at
  // normal speed.
  void FollowPicture();

  const int32_t port_;
  Callbacks& callbacks_;
  PortControl& control_;
  AudioTrack& audio_;
  AudioDecoder audioDecoder_;  // the decoding thread's while it runs
  MediaSource source_;
  PictureQueue queue_;
  PlaybackClock clock_;
  DecodeSettings settings_;
  OnScreen shown_;
  LiveShedding shedding_;
  std::atomic<bool> live_{false};  // a stream, paced or shown in real time
  std::unique_ptr<PictureSink> sink_;
  DecodingThread decoding_;
  DisplayThread display_;

  mutable std::mutex threads_;
  std::thread indexThread_;
  std::thread decodeThread_;
  std::thread displayThread_;
  // Threads that stopped their own run (from a callback) and could not be
  // joined by themselves: joined by a later stop or the destructor. Each is
  // one of the port's threads (index, decoding, display) and the thread
  // that put it there, so there are never more of them than that.
  static constexpr size_t kThreadsOfAPort = 3;
  std::vector<std::thread> finished_;
  std::atomic<bool> running_{false};
};

}  // namespace qs71
