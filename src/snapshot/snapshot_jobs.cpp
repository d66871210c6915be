#include "snapshot/snapshot_jobs.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "frame/call_frame.h"
#include "outside/decoder.h"
#include "platform/os.h"
#include "snapshot/snap_files.h"
#include "snapshot/snap_lock.h"

namespace {

enum SnapMode : uint32_t { kAtOnce = 0, kSeries = 1, kDisplayed = 2, kAtOnceToo = 3 };

constexpr int32_t kMaxJpegQuality = 100;
constexpr int64_t kBmpHeaderBytes = 54;
constexpr int64_t kBmpFloorBytes = 1622070;  // a 704 x 576 picture at 4 bytes a pixel
constexpr uint32_t kPauseHoldMs = 10;
constexpr uint32_t kPausedForSeries = 1;

bool IsJpeg(const SnapShotParam& param) { return param.format == 0; }
const char* Extension(const SnapShotParam& param) { return IsJpeg(param) ? "jpg" : "bmp"; }

std::string NextFileName(PlayHandle* handle) {
  const SnapShotParam& param = handle->snapParam;
  return BuildSnapFileName(param.prefix, param.folder, handle, Extension(param));
}

// Copies the host's record; a folder or prefix that runs to the end of its
// field is cut to leave room for the terminator.
void StoreParam(PlayHandle& handle, const SnapShotParam& param) {
  handle.snapParam = param;
  handle.snapParam.folder[PLAY_SNAP_PATH_BYTES - 1] = '\0';
  handle.snapParam.prefix[PLAY_SNAP_PATH_BYTES - 1] = '\0';
}

void Notify(PlayHandle* handle, const char* fileName, int32_t result) {
  PlaySnapShotCallback callback = handle->snapCallback.load(std::memory_order_relaxed);
  if (callback != nullptr) {
    callback(0, fileName, result, &handle->snapParam,
             handle->snapUser.load(std::memory_order_relaxed));
  }
}

using PictureCall = int32_t(QS71_CALL*)(int32_t, uint8_t*, uint32_t, uint32_t*);

// Asks the decoder for the picture shown now, in a buffer of bufferSize(w, h)
// bytes, and writes it. Sizes are worked out in 64 bits: a picture without
// a positive size, or one whose buffer would not fit in 32 bits, fails.
template <class BufferSize>
int32_t GrabPicture(PlayHandle* handle, const char* fileName, uint32_t* systemError,
                    PictureCall getPicture, BufferSize bufferSize) {
  const int32_t port = handle->port.load(std::memory_order_relaxed);
  int32_t width = 0;
  int32_t height = 0;
  if (QS71_Vexo_GetPictureSize(port, &width, &height) != 1 || width <= 0 || height <= 0) {
    return frame::kFailed;
  }
  const int64_t size = bufferSize(int64_t{width}, int64_t{height});
  if (size > std::numeric_limits<int32_t>::max()) {
    return frame::kFailed;
  }
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
  if (buffer == nullptr) {
    return frame::kFailed;
  }
  std::memset(buffer.get(), 0, static_cast<size_t>(size));
  auto length = static_cast<uint32_t>(size);
  if (getPicture(port, buffer.get(), static_cast<uint32_t>(size), &length) == 0) {
    frame::RecordDecoderError(port);
    return frame::kFailed;
  }
  // Never more than the buffer holds, whatever length the decoder claims.
  const size_t written = std::min<size_t>(length, static_cast<size_t>(size));
  return WriteSnapFile(fileName, buffer.get(), written, systemError) == 0 ? frame::kOk
                                                                          : frame::kFailed;
}

// While the playback is paused with the flag 1, a series waits.
void HoldWhilePaused(PlayHandle* handle) {
  while (handle->paused.load(std::memory_order_relaxed) == kPausedForSeries &&
         handle->playing.load(std::memory_order_relaxed) == 1 &&
         handle->snapActive.load(std::memory_order_relaxed) != 0) {
    ZPX_Sleep(kPauseHoldMs);
  }
}

// Stops a job: wakes a worker waiting between two shots, disarms the
// display-driven capture and clears the stop flag the job reads. Returns the
// worker still to be waited for, if any.
void EndJob(PlayHandle& handle) {
  ZPX_SetEvent(handle.hSnapEvent);
  {
    SnapLockGuard snap(handle);
    handle.captureArmed = 0;
  }
  handle.snapActive.store(0, std::memory_order_relaxed);
}

// Waits for the worker of the last series and forgets it, unless the
// caller is that worker: it cannot wait for itself, and a later call will.
bool JoinWorker(PlayHandle& handle) {
  if (handle.snapWorkerThread.load(std::memory_order_relaxed) == os::CurrentThreadId()) {
    return false;
  }
  if (handle.hSnapThread == nullptr) {
    return true;
  }
  ZPX_Thread_Wait(handle.hSnapThread);
  handle.hSnapThread = nullptr;
  return true;
}

int32_t StartJob(PlayHandle& handle) {
  switch (handle.snapParam.mode) {
    case kAtOnce:
    case kAtOnceToo:
      RunSnapJob(&handle);
      return frame::kOk;
    case kSeries:
      if (!JoinWorker(handle)) {
        // Called from the running series' own callback.
        handle.snapActive.store(0, std::memory_order_relaxed);
        frame::Record(frame::kErrArgument);
        return frame::kFailed;
      }
      {
        // The worker starts by taking snapLock, so it sees hSnapThread set.
        SnapLockGuard snap(handle);
        handle.hSnapThread = ZPX_Thread_Create(SnapWorker, &handle);
      }
      if (handle.hSnapThread == nullptr) {
        handle.snapActive.store(0, std::memory_order_relaxed);
        return frame::kFailed;
      }
      return frame::kOk;
    case kDisplayed: {
      SnapLockGuard snap(handle);
      handle.captureArmed = 1;
      return frame::kOk;
    }
    default:
      handle.snapActive.store(0, std::memory_order_relaxed);
      return frame::kFailed;
  }
}

}  // namespace

void RunSnapJob(PlayHandle* handle) {
  const SnapShotParam& param = handle->snapParam;
  int32_t shots = 0;
  if (param.mode == kAtOnce || param.mode == kAtOnceToo) {
    shots = 1;
  } else if (param.mode == kSeries) {
    shots = param.count;
  } else {
    return;
  }
  for (int32_t i = 0; i < shots; ++i) {
    if (handle->snapActive.load(std::memory_order_relaxed) == 0) {
      return;
    }
    const std::string fileName = NextFileName(handle);
    uint32_t systemError = 0;
    const int32_t grabbed = IsJpeg(param) ? GrabJpeg(handle, fileName.c_str(), &systemError)
                                          : GrabBmp(handle, fileName.c_str(), &systemError);
    int32_t result = 0;
    if (grabbed != 0) {
      result = systemError != 0 ? static_cast<int32_t>(systemError) : frame::kFailed;
    }
    Notify(handle, fileName.c_str(), result);
    if (i == shots - 1) {
      break;
    }
    HoldWhilePaused(handle);
    if (shots > 1 && handle->snapActive.load(std::memory_order_relaxed) != 0 &&
        ZPX_WaitForSingleObject(handle->hSnapEvent, param.intervalMs) == ZPX_WAIT_SIGNALED) {
      handle->snapActive.store(0, std::memory_order_relaxed);
      return;
    }
  }
  handle->snapActive.store(0, std::memory_order_relaxed);
}

uint32_t SnapWorker(void* argument) {
  auto* handle = static_cast<PlayHandle*>(argument);
  if (handle == nullptr) {
    return 0;
  }
  {
    SnapLockGuard snap(*handle);
    handle->snapWorkerThread.store(os::CurrentThreadId(), std::memory_order_relaxed);
  }
  RunSnapJob(handle);
  handle->snapWorkerThread.store(0, std::memory_order_relaxed);
  if (handle->releaseByWorker) {
    // The host freed the handle from this worker's callback.
    ZPX_Thread_Detach(handle->hSnapThread);
    handle->hSnapThread = nullptr;
    Play_FreePlayHandle(handle);
  }
  return 0;
}

int32_t GrabJpeg(PlayHandle* handle, const char* fileName, uint32_t* systemError) {
  return GrabPicture(handle, fileName, systemError, QS71_Vexo_GetJPEG,
                     [](int64_t width, int64_t height) { return width * height * 3 / 2; });
}

int32_t GrabBmp(PlayHandle* handle, const char* fileName, uint32_t* systemError) {
  return GrabPicture(handle, fileName, systemError, QS71_Vexo_GetBMP,
                     [](int64_t width, int64_t height) {
                       return std::max(width * height * 4 + kBmpHeaderBytes, kBmpFloorBytes);
                     });
}

void CaptureDisplayedFrame(PlayHandle* handle, const uint8_t* frame, int32_t frameSize,
                           int32_t width, int32_t height, int32_t frameType) {
  SnapShotParam& param = handle->snapParam;
  if (handle->snapActive.load(std::memory_order_relaxed) == 0 || param.mode != kDisplayed) {
    return;
  }
  param.count -= 1;
  if (param.count < 0) {
    return;
  }
  if (param.count == 0) {
    handle->snapActive.store(0, std::memory_order_relaxed);
  }
  const std::string fileName = NextFileName(handle);
  int32_t converted = 0;
  if (IsJpeg(param)) {
    QS71_Vexo_SetJpegQuality(std::clamp(param.jpegQuality, 0, kMaxJpegQuality));
    converted =
        QS71_Vexo_ConvertToJpegFile(frame, frameSize, width, height, frameType, fileName.c_str());
  } else {
    converted =
        QS71_Vexo_ConvertToBmpFile(frame, frameSize, width, height, frameType, fileName.c_str());
  }
  if (handle->snapCallback.load(std::memory_order_relaxed) == nullptr) {
    return;
  }
  const int32_t port = handle->port.load(std::memory_order_relaxed);
  int32_t result = 0;
  if (converted == 0) {
    frame::RecordDecoderError(port);
    result = QS71_Vexo_GetLastError(port);
  } else if (converted != 1) {
    result = QS71_Vexo_GetLastError(port);
  }
  Notify(handle, fileName.c_str(), result);
}

bool EndSnapshotsForRelease(PlayHandle* handle) {
  EndJob(*handle);
  if (JoinWorker(*handle)) {
    return false;
  }
  handle->releaseByWorker = true;
  return true;
}

extern "C" {

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_StartSnapShot(PlayHandle* handle,
                                                          const SnapShotParam* param,
                                                          PlaySnapShotCallback callback,
                                                          void* user) {
  return frame::Call(handle, -1).Port().Guard(IsPlaying).Run([&](PlayHandle& h) {
    if (h.snapActive.load(std::memory_order_relaxed) == 1) {
      if (h.snapParam.mode == kDisplayed) {
        {
          SnapLockGuard snap(h);
          h.captureArmed = 0;
        }
        h.snapActive.store(0, std::memory_order_relaxed);
      }
      if (h.snapActive.load(std::memory_order_relaxed) == 1) {
        frame::Record(frame::kErrArgument);
        return frame::kFailed;
      }
    }
    if (param == nullptr) {
      frame::Record(frame::kErrArgument);
      return frame::kFailed;
    }
    // A series that ended by itself may still be on its way out of the
    // worker, which read the record until its last shot: wait for it before
    // the record is replaced (unless this is that worker).
    JoinWorker(h);
    ZPX_ResetEvent(h.hSnapEvent);
    {
      // The display thread reads the record under the same lock.
      SnapLockGuard snap(h);
      h.snapCallback.store(callback, std::memory_order_relaxed);
      h.snapUser.store(user, std::memory_order_relaxed);
      h.snapActive.store(1, std::memory_order_relaxed);
      StoreParam(h, *param);
    }
    return StartJob(h);
  });
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_StopSnapShot(PlayHandle* handle) {
  return frame::Call(handle, -1).Run([](PlayHandle& h) {
    EndJob(h);
    JoinWorker(h);
    return frame::kOk;
  });
}

}  // extern "C"
