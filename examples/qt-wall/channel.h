// One channel of the wall: a play handle that plays a file, or a stream the
// wall pushes, into a window the wall owns. Every call of the handle comes
// from the GUI thread, or from the pusher thread, under one lock: the
// plugin takes the operations of one handle from one thread at a time, and
// the lock keeps the channel's own state (the handle, playing or not) whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "playplugin.h"
#include "stream_pusher.h"

namespace qtwall {

struct Source {
  enum class Kind { kFile, kStream };
  Kind kind = Kind::kFile;
  std::string path;
};

// What the status line of a cell shows, read from the plugin's queries.
struct ChannelStatus {
  int64_t shown = 0;         // pictures painted into the window (draw callbacks)
  uint64_t frame = 0;        // files: the frame shown, counted from 0
  uint64_t totalFrames = 0;  // files
  uint64_t playedMs = 0;     // the time of the picture shown
  uint64_t frameRate = 0;    // the source's frames per second
  int32_t lastError = 0;     // the last error of a control or of the display
  bool paused = false;
  bool playing = false;  // false once stopped, or after a failure
};

class Channel {
 public:
  explicit Channel(Source source);
  // Stops and frees the handle, as Stop does.
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Opens the source and plays it into window; false on failure, with the
  // plugin's error in LastError().
  bool Start(PlayWindow window);
  // The teardown order the plugin asks for: leave the digital zoom while
  // still playing, end snapshots, stop, free the handle. Call it before the
  // window given to Start is destroyed.
  void Stop();

  const Source& Input() const { return source_; }
  bool IsFile() const { return source_.kind == Source::Kind::kFile; }
  bool Playing() const { return playing_.load(); }
  int64_t Shown() const { return shown_.load(); }
  int32_t LastError() const { return lastError_.load(); }
  ChannelStatus Status();

  // The controls answer 0, or the error the plugin recorded for the call,
  // or -1 when it refused without one (also when the channel is stopped).
  int32_t SetPaused(bool paused);
  bool Paused() const { return paused_.load(); }
  int32_t StepForward();
  int32_t StepBack();
  int32_t SeekTo(float position);  // files: 0.0 to 1.0 of the duration
  int32_t SeekToFrame(int64_t frame);
  int32_t SetRegion(const DisplayZoomParam& region);
  int32_t ResetRegion();
  int32_t EnterZoom(PlayWindow zoomWindow);
  int32_t LeaveZoom();
  bool Zoomed() const { return zoomed_.load(); }
  // One JPEG of the picture shown now into folder; the file's name, or
  // empty on failure.
  std::string Snapshot(const std::string& folder, const std::string& prefix);
  // Paints the picture shown now again, at the window's size now.
  int32_t Refresh();
  // For a channel whose pictures stopped coming while it plays: asks the
  // plugin to repaint, and when that fails for the display (the window is
  // gone) records the error and frees the handle. True while it plays.
  bool CheckDisplay();

 private:
  static void PLAYPLUGIN_CALL OnDraw(int32_t port, void* drawValue, void* user);
  static void PLAYPLUGIN_CALL OnShot(int32_t port, const char* fileName, int32_t result,
                                     const SnapShotParam* param, void* user);
  // Under lock_: 0 when result is 0, else the calling thread's last error
  // (noted as the channel's), or -1 without one.
  int32_t Answer(int32_t result);
  bool StartStream(PlayWindow window);
  PushResult Push(const uint8_t* data, size_t size);
  void StopLocked();

  const Source source_;
  std::mutex lock_;
  PlayHandle* handle_ = nullptr;
  std::unique_ptr<StreamPusher> pusher_;
  std::atomic<bool> playing_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> zoomed_{false};
  std::atomic<int64_t> shown_{0};
  std::atomic<int32_t> lastError_{0};
  std::string shotFile_;  // set by OnShot, on the thread that asked for the shot
};

}  // namespace qtwall
