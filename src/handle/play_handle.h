// The per-picture context that the host holds as an opaque PlayHandle.
//
// Lock order:
//   zoomLock, then viewLock: the display callback holds zoomLock while it
//     draws into the zoom view under viewLock; no path takes them the other
//     way round.
//   snapLock alone: never held together with another lock of the handle.
//   The error registry's lock is innermost: it may be taken while any of
//     these is held, and nothing is locked while it is held.
//
// Threads: host threads call the exports (one thread at a time per handle);
// the decoder's threads run the display, draw, file-end, encoding-change,
// decoded-data and file-index callbacks; the render library runs the zoom
// draw callback; a snapshot worker may run per handle. Every field that one
// of those threads reads while a host thread writes it is atomic; relaxed
// order is enough for these independent flags and values.
#pragma once

#include <atomic>
#include <cstdint>

#include "outside/decoder.h"
#include "outside/render.h"
#include "outside/zpx.h"
#include "playplugin.h"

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
  std::atomic<PlayWindow> hZoomWnd{nullptr};

  // Host callbacks and their user values, read once each per callback.
  std::atomic<PlaySnapShotCallback> snapCallback{nullptr};
  std::atomic<PlayZoomDrawCallback> zoomDrawCallback{nullptr};
  std::atomic<PlayDrawCallback> drawCallback{nullptr};
  std::atomic<PlayFileEndCallback> fileEndCallback{nullptr};
  std::atomic<PlayEncTypeChangeCallback> encChangeCallback{nullptr};
  std::atomic<PlayDecodeDataCallback> decodeCallback{nullptr};
  std::atomic<void*> snapUser{nullptr};
  std::atomic<void*> zoomDrawUser{nullptr};
  std::atomic<void*> drawUser{nullptr};
  std::atomic<void*> fileEndUser{nullptr};
  std::atomic<void*> encChangeUser{nullptr};
  std::atomic<void*> decodeUser{nullptr};

  // --- Zoom view: viewLock ----------------------------------------------
  ZPX_Mutex viewLock;
  std::atomic<DRAW_View> hView{nullptr};  // also tested before viewLock is taken
  std::atomic<int32_t> zoomWndWidth{0};   // written by Enter without the lock
  std::atomic<int32_t> zoomWndHeight{0};
  int32_t surfaceWidth = 0;
  int32_t surfaceHeight = 0;
  int32_t surfaceType = 0;
  int32_t surfaceReady = 0;

  // --- Snapshots: snapLock and the job's own fields ---------------------
  ZPX_Mutex snapLock;
  // The thread that holds snapLock (0: none), so that a host callback run
  // under it can call back into the snapshot operations (SnapLockGuard).
  std::atomic<uint32_t> snapLockOwner{0};
  int32_t captureArmed = 0;
  SnapShotParam snapParam = InitialSnapParam();
  std::atomic<int32_t> snapActive{0};
  std::atomic<int32_t> snapSeq{0};
  ZPX_Event hSnapEvent = nullptr;
  ZPX_Thread hSnapThread = nullptr;           // host threads; published under snapLock
  std::atomic<uint32_t> snapWorkerThread{0};  // id of the running worker, 0: none
  // Set when the handle was freed from its own snapshot worker, which then
  // releases it once its job has returned.
  bool releaseByWorker = false;

  // --- Zoom drawing: zoomLock -------------------------------------------
  ZPX_Mutex zoomLock;
  // The thread that holds zoomLock (0: none): the display thread while it
  // draws, during which the render library may call the host back.
  std::atomic<uint32_t> zoomLockOwner{0};
  int32_t zoomActive = 0;

  static constexpr SnapShotParam InitialSnapParam() {
    SnapShotParam param{};
    param.jpegQuality = 80;
    return param;
  }
};

// Binds a decoder port to the handle for an opening: reuses the bound one or
// gets a new one, then registers the file-index callback (file) or sends the
// stream open mode (stream). On failure the handle has no port afterwards.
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
