// The per-picture context that the host holds as an opaque PlayHandle.
//
// Locks and waits (order: zoomLock or snapLock, never both, then the error
// registry's lock; the lifetime's own lock is taken alone):
//   zoomLock guards the zoom view and its claim, snapLock the snapshot job
//     and its shot in progress. Each is held for short steps only. A thread
//     that must wait for a claim or a shot to end sleeps on the lock's
//     condition (zoomClaimEnded, snapChanged), which the thread ending it
//     wakes under the same lock.
//   No lock of the handle is held while a host callback runs, nor while the
//     render library is called: it calls the zoom draw callback from inside
//     DRAW_Display and DRAW_RefreshBackSurface and may hold the view. The
//     thread that works on the views claims them (zoomDrawer) instead and
//     holds the view it draws into: a view replaced or left meanwhile is
//     freed by its last holder (zoom_view.h). A snapshot in progress is claimed the same way
//     (snapShooter) while the picture is converted and the host is told.
//   The record lives while the host holds it or any thread is inside it
//     (life: counted references, lifetime.h); the release waits for the
//     count on the lifetime's condition.
//   A thread that runs one of the handle's callbacks never waits for
//     another thread of the handle (a drawing or a shot in progress, the
//     snapshot worker, the final release): that thread may be waiting for
//     this callback to return. It does what needs no wait and leaves the
//     rest to the thread that finishes (or refuses, where a result depends
//     on the wait). Host threads outside callbacks wait as the exports say.
//   The decoder frees a port from another thread than its own: a release
//     asked for from inside the handle is completed by the plugin's release
//     thread, one for all handles (release.cpp).
//
// Threads: host threads call the exports (one thread at a time per handle);
// the decoder's threads run the display, draw, file-end, encoding-change,
// decoded-data and file-index callbacks; the render library runs the zoom
// draw callback; a snapshot worker may run per handle. Every field that one
// of those threads reads while another writes it is atomic or under its
// lock; relaxed order is enough for the independent flags and values.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "handle/host_callback.h"
#include "handle/lifetime.h"
#include "outside/decoder.h"
#include "outside/render.h"
#include "outside/zpx.h"
#include "playplugin.h"
#include "zoom/zoom_view.h"

struct PlayHandle {
  // --- Host threads only (opening, control, display region) -------------
  PlayWindow hPlayWnd = nullptr;   // window last given to Play_Play
  int32_t displayBuf = 20;         // display buffers told to the decoder
  int64_t streamBufSize = 409600;  // source buffer of a stream opening
  int32_t isFile = 0;              // the last opening was of a file
  int32_t streamOpenMode = 0;      // sent at the next stream opening
  int32_t soundOn = 0;             // this handle's sound is on
  // The display region last accepted by the decoder, as picture fractions.
  float zoomLeft = 0.0f;
  float zoomTop = 0.0f;
  float zoomWidth = 1.0f;
  float zoomHeight = 1.0f;
  uint8_t zoomRelative = 1;
  uint8_t zoomAbsolute = 0;

  // --- Host writes, callback and worker threads read --------------------
  std::atomic<int32_t> port{-1};  // negative: no decoder port bound
  std::atomic<int32_t> playing{0};
  std::atomic<uint32_t> paused{0};         // last accepted pause flag, 0..255
  std::atomic<int32_t> fileIndexReady{1};  // written by the file-index callback

  // Host callbacks, each published with its user value.
  HostCallback<PlaySnapShotCallback> snapCallback;
  HostCallback<PlayZoomDrawCallback> zoomDrawCallback;
  HostCallback<PlayDrawCallback> drawCallback;
  HostCallback<PlayFileEndCallback> fileEndCallback;
  HostCallback<PlayEncTypeChangeCallback> encChangeCallback;
  HostCallback<PlayDecodeDataCallback> decodeCallback;

  // --- Lifetime ---------------------------------------------------------
  Lifetime life;                      // the host's and each running scope's reference
  std::atomic<bool> released{false};  // freed by the host: no more host callbacks
  PlayHandle* nextRelease = nullptr;  // in the release thread's queue, under its lock

  // --- Zoom view: zoomLock ----------------------------------------------
  ZPX_Mutex zoomLock;
  ZPX_Condition zoomClaimEnded;        // woken when zoomDrawer goes back to 0
  int32_t zoomActive = 0;              // frames are drawn into the zoom view
  std::shared_ptr<ZoomView> zoomView;  // the current view, with its surface
  std::atomic<PlayWindow> hZoomWnd{nullptr};
  std::atomic<int32_t> zoomWndWidth{0};  // written by Enter without the lock
  std::atomic<int32_t> zoomWndHeight{0};
  // The thread that holds the claim on the views (0: none): it alone calls
  // the render library on the surfaces, outside the lock, holding the view
  // it draws into. A view taken out of the handle meanwhile is freed by
  // that thread when it drops it.
  std::atomic<uint32_t> zoomDrawer{0};

  // --- Snapshot job: snapLock -------------------------------------------
  ZPX_Mutex snapLock;
  ZPX_Condition snapChanged;  // woken when a shot ends or the job changes
  int32_t captureArmed = 0;
  SnapShotParam snapParam = InitialSnapParam();  // what the callbacks are shown
  std::atomic<int32_t> snapActive{0};
  // Bumped by every start and stop: a job whose generation is no longer
  // the current one never takes another shot, nor ends a later job.
  std::atomic<uint32_t> snapGeneration{0};
  uint32_t snapShooter = 0;  // the thread taking a shot now (0: none)
  std::atomic<int32_t> snapSeq{0};
  ZPX_Event hSnapEvent = nullptr;
  ZPX_Thread hSnapThread = nullptr;        // the last series' worker, until joined
  std::atomic<int32_t> workersRunning{0};  // workers not yet past their job

  static constexpr SnapShotParam InitialSnapParam() {
    SnapShotParam param{};
    param.jpegQuality = 80;
    return param;
  }
};

// Binds a decoder port to the handle for an opening: reuses the bound one or
// gets a new one, then registers the file-index callback (file) or sends the
// stream open mode (stream). On failure the handle has no port afterwards,
// unless the decoder refused to free it: then it stays bound.
void AcquirePort(PlayHandle* handle) noexcept;

// The decoder's file-index callback: the opened file's index is built.
void QS71_CALL OnFileRefDone(int32_t port, void* user);

// Guards of the call frame.
inline bool IsPlaying(const PlayHandle& handle) noexcept {
  return handle.playing.load(std::memory_order_relaxed) != 0;
}
inline bool IsPlayingFile(const PlayHandle& handle) noexcept {
  return IsPlaying(handle) && handle.isFile == 1;
}

// False while the calling thread runs one of the handle's callbacks (see
// the lock block above).
inline bool MayWaitForOthers(const PlayHandle& handle) noexcept {
  return !InsideScope::CallerInCallback(handle);
}

// Marks the calling thread as running a callback of the handle for the
// scope; Live() is false once the host has freed the handle, when nothing
// may reach the host any more.
class CallbackScope {
 public:
  explicit CallbackScope(PlayHandle& handle) noexcept
      : handle_(handle), inside_(&handle, Lifetime::Kind::kCallback) {}
  bool Live() const noexcept { return !handle_.released.load(std::memory_order_acquire); }

 private:
  PlayHandle& handle_;
  InsideScope inside_;
};

// The one way a trampoline reaches the host: inside a CallbackScope, the
// callback of field and its user value read together, and called as
// callback(0, args..., user) when one is set and the handle is not freed.
template <class Fn, class... Args>
void CallHost(PlayHandle& handle, HostCallback<Fn> PlayHandle::*field, Args... args) {
  const CallbackScope scope(handle);
  const auto host = (handle.*field).Read();
  if (host.callback != nullptr && scope.Live()) {
    host.callback(0, args..., host.user);
  }
}
