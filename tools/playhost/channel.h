// One picture of the session: a play handle bound to a window, fed from a
// file or by a pushed stream, with its snapshots, zoom and control.
#pragma once

#include <X11/Xlib.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "events.h"
#include "options.h"
#include "plugin_api.h"
#include "stream_pusher.h"

namespace playhost {

struct ChannelStatus {
  int64_t shown = 0;      // frames painted into the window
  int64_t zoomDrawn = 0;  // frames drawn into the zoom window
  bool ended = false;     // file end reported, or the whole stream pushed
  bool paused = false;
  // Files.
  uint64_t playedFrames = 0;
  uint64_t totalFrames = 0;
  uint64_t currentFrame = 0;
  uint64_t playedMs = 0;
  uint64_t fileSeconds = 0;
  float position = 0;
  // Streams.
  size_t pushed = 0;
  size_t streamBytes = 0;
  uint64_t frameRate = 0;
};

class Channel {
 public:
  Channel(const PluginApi& api, int index, Source source, Window window, EventLog& events);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Opens the source and plays it into the window; false on failure (the
  // failed call is in the event log, its reason in Failure()). A stream is
  // pushed from streamBytes, the bytes of its file, shared with the other
  // channels of that file.
  bool Start(double streamRate, StreamBytes streamBytes);
  // Why Start failed: the plugin's error number and its text, or what
  // failed without one.
  const std::string& Failure() const { return failure_; }
  // Leaves zoom, ends snapshots, stops and frees the handle.
  void Stop();

  int Index() const { return index_; }
  const Source& Input() const { return source_; }
  bool IsFile() const { return source_.kind == Source::Kind::kFile; }
  ChannelStatus Report();

  // The controls answer 0, or the error the plugin recorded for the call
  // (logged), or -1 when it refused without one; those of files -1 for a
  // stream.
  int32_t SetPaused(bool paused);
  bool Paused() const { return paused_; }
  int32_t StepForward();
  // -1 also while the file's index, which stepping back needs, is not built.
  int32_t StepBack();
  // Backward play from the frame shown; PLAY_ERR_DECODER_INDEX_NOT_READY,
  // not logged, while the file's index is not built.
  int32_t PlayBackward();
  int32_t Faster();
  int32_t Slower();
  // From the position shown, kept within the file.
  int32_t SeekBy(float fraction);
  int32_t SeekTo(float position);
  bool Snapshot(int mode, bool bmp, const Options& options);
  // Whether a series or a job of displayed frames started here still has
  // shots to take: the plugin refuses or ends it for another job meanwhile.
  bool SnapshotBusy() const { return shotsLeft_.load() > 0; }
  void StopSnapshot();
  int32_t EnterZoom(Window zoomWindow);
  int32_t LeaveZoom();
  bool Zoomed() const { return zoomed_; }
  int32_t SetRegion(float x, float y, float width, float height);
  // 0 when sound plays, else the plugin's error code.
  int PlaySound();
  bool PictureSize(int32_t* width, int32_t* height);

 private:
  // Context of the snapshot callback of one mode; lives as long as the channel.
  struct SnapContext {
    Channel* channel = nullptr;
    int mode = 0;
  };
  static void PLAYPLUGIN_CALL OnDraw(int32_t port, void* drawValue, void* user);
  static void PLAYPLUGIN_CALL OnZoomDraw(int32_t port, void* drawValue, void* user);
  static void PLAYPLUGIN_CALL OnFileEnd(int32_t port, void* user);
  static void PLAYPLUGIN_CALL OnSnapShot(int32_t port, const char* fileName, int32_t result,
                                         const SnapShotParam* param, void* user);
  // 0 when result is 0, else the calling thread's last error, logged unless
  // it is unlogged, or -1 when there is none.
  int32_t Answer(const char* call, int32_t result, int32_t unlogged = 0);
  bool Check(const char* call, int32_t result) { return Answer(call, result) == 0; }
  // Check for a step of Start, noting the reason of a failure.
  bool StartStep(const char* call, int32_t result);
  bool StartStream(double streamRate, StreamBytes bytes);
  PushResult Push(const uint8_t* data, size_t size);

  const PluginApi& api_;
  const int index_;
  const Source source_;
  const Window window_;
  EventLog& events_;
  // The handle's operations come from one thread at a time: the session's
  // and the pusher's calls take turns under this lock.
  std::mutex handleLock_;
  PlayHandle* handle_ = nullptr;
  std::unique_ptr<StreamPusher> pusher_;
  std::array<SnapContext, 3> snapContexts_{};
  std::atomic<int64_t> shown_{0};
  std::atomic<int64_t> zoomDrawn_{0};
  std::atomic<bool> fileEnded_{false};
  std::atomic<int> shotsLeft_{0};  // of the job of mode 1 or 2 started last
  std::string failure_;
  bool paused_ = false;
  bool zoomed_ = false;
  bool playing_ = false;
};

}  // namespace playhost
