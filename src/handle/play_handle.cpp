#include "handle/play_handle.h"

#include <new>

#include "frame/call_frame.h"
#include "outside/decoder.h"
#include "snapshot/snapshot_jobs.h"

namespace {
constexpr uint32_t kPacedStreamMode = 1;
constexpr uint32_t kRealTimeStreamMode = 0;
}  // namespace

void AcquirePort(PlayHandle* handle) noexcept {
  int32_t candidate = handle->port.load(std::memory_order_relaxed);
  if (candidate < 0) {
    candidate = 0;
    if (QS71_Vexo_GetPort(&candidate) == 0) {
      handle->port.store(-1, std::memory_order_relaxed);
      return;
    }
  }
  if (handle->isFile != 0) {
    QS71_Vexo_SetFileRefCallBack(candidate, OnFileRefDone, handle);
  } else {
    const uint32_t mode = handle->streamOpenMode == 1 ? kPacedStreamMode : kRealTimeStreamMode;
    if (QS71_Vexo_SetStreamOpenMode(candidate, mode) == 0) {
      QS71_Vexo_FreePort(candidate);
      handle->port.store(-1, std::memory_order_relaxed);
      return;
    }
  }
  handle->port.store(candidate, std::memory_order_relaxed);
}

void QS71_CALL OnFileRefDone(int32_t /*port*/, void* user) {
  if (user != nullptr) {
    static_cast<PlayHandle*>(user)->fileIndexReady.store(1, std::memory_order_relaxed);
  }
}

extern "C" {

PLAYPLUGIN_API PlayHandle* PLAYPLUGIN_CALL Play_GetPlayHandle(void) {
  auto* handle = new (std::nothrow) PlayHandle;
  if (handle != nullptr) {
    handle->hSnapEvent = ZPX_CreateEvent(0);
  }
  return handle;
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_FreePlayHandle(PlayHandle* handle) {
  if (handle == nullptr) {
    return frame::kOk;
  }
  // A snapshot job still running is ended first; freed from the job's own
  // callback, the handle is released by its worker once the job returns.
  if (EndSnapshotsForRelease(handle)) {
    return frame::kOk;
  }
  ZPX_CloseEvent(handle->hSnapEvent);
  handle->hSnapEvent = nullptr;
  // The decoder runs no callback of a port once FreePort has returned, so
  // the record can go after it.
  const int32_t port = handle->port.load(std::memory_order_relaxed);
  if (port >= 0) {
    QS71_Vexo_FreePort(port);
    handle->port.store(-1, std::memory_order_relaxed);
  }
  delete handle;
  return frame::kOk;
}

}  // extern "C"
