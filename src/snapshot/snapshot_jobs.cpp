#include "snapshot/snapshot_jobs.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "frame/call_frame.h"
#include "handle/locked_when.h"
#include "outside/decoder.h"
#include "platform/os.h"
#include "snapshot/snap_files.h"

namespace {

enum SnapMode : uint32_t { kAtOnce = 0, kSeries = 1, kDisplayed = 2, kAtOnceToo = 3 };

constexpr int32_t kMaxJpegQuality = 100;
constexpr int64_t kBmpHeaderBytes = 54;
constexpr int64_t kBmpFloorBytes = 1622070;  // a 704 x 576 picture at 4 bytes a pixel
constexpr uint32_t kPauseHoldMs = 10;
constexpr uint32_t kPausedForSeries = 1;

// A series handed to its worker thread.
struct SeriesStart {
  PlayHandle* handle = nullptr;
  SnapTask task;
};

bool IsJpeg(const SnapShotParam& param) { return param.format == 0; }
const char* Extension(const SnapShotParam& param) { return IsJpeg(param) ? "jpg" : "bmp"; }

std::string FileNameFor(PlayHandle* handle, const SnapShotParam& param) {
  return BuildSnapFileName(param.prefix, param.folder, handle, Extension(param));
}

// Copies the host's record; a folder or prefix that runs to the end of its
// field is cut to leave room for the terminator. snapLock held.
void StoreParam(PlayHandle& handle, const SnapShotParam& param) {
  handle.snapParam = param;
  handle.snapParam.folder[PLAY_SNAP_PATH_BYTES - 1] = '\0';
  handle.snapParam.prefix[PLAY_SNAP_PATH_BYTES - 1] = '\0';
}

// True while another thread takes a shot. snapLock held.
bool ShotByOther(const PlayHandle& handle) {
  return handle.snapShooter != 0 && handle.snapShooter != os::CurrentThreadId();
}

// The job of task may go on: not stopped, and no later job started.
bool Current(const PlayHandle& handle, const SnapTask& task) {
  return handle.snapGeneration.load(std::memory_order_relaxed) == task.generation &&
         handle.snapActive.load(std::memory_order_relaxed) != 0;
}

// The job of task has ended: snapActive goes to 0 unless a later job began.
void EndTask(PlayHandle& handle, const SnapTask& task) {
  const ZPX_Guard lock(handle.snapLock);
  if (handle.snapGeneration.load(std::memory_order_relaxed) == task.generation) {
    handle.snapActive.store(0, std::memory_order_relaxed);
    handle.snapChanged.WakeAll();
  }
}

// Claims the next shot of task for the calling thread; false when the job
// may not go on. A shot that another thread is taking (a displayed frame
// whose callback started this series) is waited for: no two shots of a
// handle run at once, and a shooter never waits for a series. Gives the
// shooter before it (0, or this thread's own outer shot) through *previous.
bool ClaimShot(PlayHandle& handle, const SnapTask& task, uint32_t* previous) {
  const ZPX_Guard lock(handle.snapLock);
  while (Current(handle, task) && ShotByOther(handle)) {
    handle.snapChanged.Wait(handle.snapLock);
  }
  if (!Current(handle, task)) {
    return false;
  }
  *previous = handle.snapShooter;
  handle.snapShooter = os::CurrentThreadId();
  return true;
}

void EndShot(PlayHandle& handle, uint32_t previous) {
  const ZPX_Guard lock(handle.snapLock);
  handle.snapShooter = previous;
  handle.snapChanged.WakeAll();
}

void Notify(PlayHandle* handle, const char* fileName, int32_t result) {
  CallHost(*handle, &PlayHandle::snapCallback, fileName, result,
           static_cast<const SnapShotParam*>(&handle->snapParam));
}

using PictureCall = int32_t(QS71_CALL*)(int32_t, uint8_t*, uint32_t, uint32_t*);

// Asks the decoder for the picture shown now, in a buffer of bufferSize(w, h)
// bytes, and writes it. Sizes are worked out in 64 bits: a buffer of a
// negative size, or one that would not fit in 32 bits, fails.
template <class BufferSize>
int32_t GrabPicture(PlayHandle* handle, const char* fileName, uint32_t* systemError,
                    PictureCall getPicture, BufferSize bufferSize) {
  const int32_t port = handle->port.load(std::memory_order_relaxed);
  int32_t width = 0;
  int32_t height = 0;
  if (QS71_Vexo_GetPictureSize(port, &width, &height) != 1) {
    return frame::kFailed;
  }
  const int64_t size = bufferSize(int64_t{width}, int64_t{height});
  if (size < 0 || size > std::numeric_limits<int32_t>::max()) {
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
void HoldWhilePaused(PlayHandle* handle, const SnapTask& task) {
  while (handle->paused.load(std::memory_order_relaxed) == kPausedForSeries &&
         handle->playing.load(std::memory_order_relaxed) == 1 && Current(*handle, task)) {
    ZPX_Sleep(kPauseHoldMs);
  }
}

// The last series' worker, taken out of the handle to be waited for; null
// when there is none, when it is the calling thread, or when it is still on
// its job and the caller may not wait. snapLock held.
ZPX_Thread TakeWorker(PlayHandle& handle, bool mayWait) {
  ZPX_Thread worker = handle.hSnapThread;
  if (worker == nullptr || ZPX_Thread_IsCurrent(worker) ||
      (!mayWait && handle.workersRunning.load(std::memory_order_acquire) > 0)) {
    return nullptr;
  }
  handle.hSnapThread = nullptr;
  return worker;
}

int32_t StartWorker(PlayHandle& handle, const SnapTask& task) {
  auto* start = new (std::nothrow) SeriesStart{&handle, task};
  ZPX_Thread made = nullptr;
  if (start != nullptr) {
    const ZPX_Guard lock(handle.snapLock);
    handle.workersRunning.fetch_add(1, std::memory_order_acq_rel);
    made = ZPX_Thread_Create(SnapWorker, start);
    if (made == nullptr) {
      handle.workersRunning.fetch_sub(1, std::memory_order_acq_rel);
    } else {
      ZPX_Thread_Detach(handle.hSnapThread);  // none unless another start came in between
      handle.hSnapThread = made;
    }
  }
  if (made == nullptr) {
    frame::Record(start == nullptr ? frame::kErrOutOfMemory : frame::kErrThread);
    delete start;
    EndTask(handle, task);
    return frame::kFailed;
  }
  return frame::kOk;
}

int32_t RunTask(PlayHandle& handle, const SnapTask& task) {
  switch (task.param.mode) {
    case kAtOnce:
    case kAtOnceToo:
      RunSnapJob(&handle, task);
      return frame::kOk;
    case kSeries:
      return StartWorker(handle, task);
    case kDisplayed:
      return frame::kOk;
    default:
      EndTask(handle, task);
      return frame::kFailed;
  }
}

// Steps 4 to 7 of a start, under snapLock: cancels an armed capture, tests
// the state and the record, and publishes the new job in *task. Gives -1
// (recorded) or 0; *old is set instead when an ended series' worker must be
// waited for first.
int32_t BeginJob(PlayHandle& h, const SnapShotParam* param, PlaySnapShotCallback callback,
                 void* user, bool mayWait, SnapTask* task, ZPX_Thread* old) {
  if (h.snapActive.load(std::memory_order_relaxed) == 1) {
    if (h.snapParam.mode == kDisplayed) {
      h.captureArmed = 0;
      h.snapActive.store(0, std::memory_order_relaxed);
      h.snapGeneration.fetch_add(1, std::memory_order_relaxed);
      h.snapChanged.WakeAll();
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
  if (h.hSnapThread != nullptr && ZPX_Thread_IsCurrent(h.hSnapThread)) {
    // From the series' own callback: its worker ends once the callback returns.
    ZPX_Thread_Detach(h.hSnapThread);
    h.hSnapThread = nullptr;
  }
  if (h.hSnapThread != nullptr) {
    *old = TakeWorker(h, mayWait);
    if (*old != nullptr) {
      return frame::kOk;
    }
  }
  // A shot or an earlier series still in progress on a thread that this
  // caller may not wait for: its record cannot be replaced under it.
  if (ShotByOther(h) || h.hSnapThread != nullptr) {
    frame::Record(frame::kErrArgument);
    return frame::kFailed;
  }
  ZPX_ResetEvent(h.hSnapEvent);
  h.snapCallback.Set(callback, user);
  h.snapActive.store(1, std::memory_order_relaxed);
  StoreParam(h, *param);
  task->generation = h.snapGeneration.fetch_add(1, std::memory_order_relaxed) + 1;
  h.snapChanged.WakeAll();
  task->param = h.snapParam;
  if (task->param.mode == kDisplayed) {
    h.captureArmed = 1;
  }
  return frame::kOk;
}

}  // namespace

void RunSnapJob(PlayHandle* handle, const SnapTask& task) {
  const SnapShotParam& param = task.param;
  int32_t shots = 0;
  if (param.mode == kAtOnce || param.mode == kAtOnceToo) {
    shots = 1;
  } else if (param.mode == kSeries) {
    shots = param.count;
  } else {
    return;
  }
  for (int32_t i = 0; i < shots; ++i) {
    uint32_t previous = 0;
    if (!ClaimShot(*handle, task, &previous)) {
      return;
    }
    const std::string fileName = FileNameFor(handle, param);
    uint32_t systemError = 0;
    const int32_t grabbed = IsJpeg(param) ? GrabJpeg(handle, fileName.c_str(), &systemError)
                                          : GrabBmp(handle, fileName.c_str(), &systemError);
    int32_t result = 0;
    if (grabbed != 0) {
      result = systemError != 0 ? static_cast<int32_t>(systemError) : frame::kFailed;
    }
    Notify(handle, fileName.c_str(), result);
    EndShot(*handle, previous);
    if (i == shots - 1) {
      break;
    }
    HoldWhilePaused(handle, task);
    if (shots > 1 && Current(*handle, task) &&
        ZPX_WaitForSingleObject(handle->hSnapEvent, param.intervalMs) == ZPX_WAIT_SIGNALED) {
      break;
    }
  }
  EndTask(*handle, task);
}

uint32_t SnapWorker(void* argument) {
  const std::unique_ptr<SeriesStart> start(static_cast<SeriesStart*>(argument));
  if (start == nullptr || start->handle == nullptr) {
    return 0;
  }
  PlayHandle* handle = start->handle;
  // The worker counts as a callback of the handle for its whole life: the
  // record stays until it has returned, and it waits for no other thread.
  const CallbackScope scope(*handle);
  RunSnapJob(handle, start->task);
  handle->workersRunning.fetch_sub(1, std::memory_order_acq_rel);
  return 0;
}

int32_t GrabJpeg(PlayHandle* handle, const char* fileName, uint32_t* systemError) {
  return GrabPicture(handle, fileName, systemError, QS71_Vexo_GetJPEG,
                     [](int64_t width, int64_t height) { return width * height * 3 / 2; });
}

int32_t GrabBmp(PlayHandle* handle, const char* fileName, uint32_t* systemError) {
  return GrabPicture(handle, fileName, systemError, QS71_Vexo_GetBMP,
                     [](int64_t width, int64_t height) {
                       const int64_t size = width * height * 4 + kBmpHeaderBytes;
                       return size < 0 ? size : std::max(size, kBmpFloorBytes);
                     });
}

void CaptureDisplayedFrame(PlayHandle* handle, const uint8_t* frame, int32_t frameSize,
                           int32_t width, int32_t height, int32_t frameType) {
  SnapShotParam param{};
  uint32_t previous = 0;
  {
    const ZPX_Guard lock(handle->snapLock);
    SnapShotParam& stored = handle->snapParam;
    if (handle->captureArmed == 0 || handle->snapActive.load(std::memory_order_relaxed) == 0 ||
        stored.mode != kDisplayed || handle->snapShooter != 0 || stored.count <= 0) {
      return;
    }
    stored.count -= 1;
    if (stored.count == 0) {
      handle->snapActive.store(0, std::memory_order_relaxed);  // this frame is the last one
    }
    param = stored;
    previous = handle->snapShooter;
    handle->snapShooter = os::CurrentThreadId();
  }
  const std::string fileName = FileNameFor(handle, param);
  int32_t converted = 0;
  if (IsJpeg(param)) {
    QS71_Vexo_SetJpegQuality(std::clamp(param.jpegQuality, 0, kMaxJpegQuality));
    converted =
        QS71_Vexo_ConvertToJpegFile(frame, frameSize, width, height, frameType, fileName.c_str());
  } else {
    converted =
        QS71_Vexo_ConvertToBmpFile(frame, frameSize, width, height, frameType, fileName.c_str());
  }
  if (handle->snapCallback.Read().callback != nullptr) {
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
  EndShot(*handle, previous);
}

void DisarmCapture(PlayHandle& handle) {
  const LockedWhen lock(handle.snapLock, handle.snapChanged, MayWaitForOthers(handle),
                        [&] { return !ShotByOther(handle); });
  handle.captureArmed = 0;
}

void StopSnapshots(PlayHandle& handle) {
  ZPX_SetEvent(handle.hSnapEvent);
  const bool mayWait = MayWaitForOthers(handle);
  ZPX_Thread worker = nullptr;
  {
    const LockedWhen lock(handle.snapLock, handle.snapChanged, mayWait,
                          [&] { return !ShotByOther(handle); });
    handle.captureArmed = 0;
    handle.snapActive.store(0, std::memory_order_relaxed);
    handle.snapGeneration.fetch_add(1, std::memory_order_relaxed);
    handle.snapChanged.WakeAll();  // a series waiting for a shot ends
    worker = TakeWorker(handle, mayWait);
  }
  ZPX_Thread_Wait(worker);
}

extern "C" {

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_StartSnapShot(PlayHandle* handle,
                                                          const SnapShotParam* param,
                                                          PlaySnapShotCallback callback,
                                                          void* user) {
  return frame::Call(handle, -1).Port().Guard(IsPlaying).Run([&](PlayHandle& h) {
    const bool mayWait = MayWaitForOthers(h);
    SnapTask task;
    for (;;) {
      ZPX_Thread old = nullptr;
      {
        const LockedWhen lock(h.snapLock, h.snapChanged, mayWait, [&] { return !ShotByOther(h); });
        if (BeginJob(h, param, callback, user, mayWait, &task, &old) != frame::kOk) {
          return frame::kFailed;
        }
      }
      if (old == nullptr) {
        break;
      }
      // A series that ended or was stopped may still be on its way out of
      // its worker: wait for it, then test again.
      ZPX_Thread_Wait(old);
    }
    return RunTask(h, task);
  });
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_StopSnapShot(PlayHandle* handle) {
  return frame::Call(handle, -1).Run([](PlayHandle& h) {
    StopSnapshots(h);
    return frame::kOk;
  });
}

}  // extern "C"
