#include "handle/play_handle.h"

#include <new>

#include "frame/call_frame.h"
#include "outside/decoder.h"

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
      // A port the decoder refuses to free (from one of its own callbacks)
      // stays bound: forgotten, it could never be stopped or freed.
      const bool freed = QS71_Vexo_FreePort(candidate) != 0;
      handle->port.store(freed ? -1 : candidate, std::memory_order_relaxed);
      return;
    }
  }
  handle->port.store(candidate, std::memory_order_relaxed);
}

void QS71_CALL OnFileRefDone(int32_t /*port*/, void* user) {
  if (user != nullptr) {
    auto* handle = static_cast<PlayHandle*>(user);
    const CallbackScope scope(*handle);
    handle->fileIndexReady.store(1, std::memory_order_relaxed);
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

}  // extern "C"
