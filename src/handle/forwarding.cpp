#include "handle/forwarding.h"

#include "handle/play_handle.h"

// Each reads the callback first and the user value second, calls the host at
// most once and does nothing after it returns.

void QS71_CALL OnDraw(int32_t /*port*/, void* drawValue, void* user) {
  auto* handle = static_cast<PlayHandle*>(user);
  if (handle == nullptr) {
    return;
  }
  PlayDrawCallback callback = handle->drawCallback.load(std::memory_order_relaxed);
  if (callback != nullptr) {
    callback(0, drawValue, handle->drawUser.load(std::memory_order_relaxed));
  }
}

void QS71_CALL OnFileEnd(int32_t /*port*/, void* user) {
  auto* handle = static_cast<PlayHandle*>(user);
  if (handle == nullptr) {
    return;
  }
  PlayFileEndCallback callback = handle->fileEndCallback.load(std::memory_order_relaxed);
  if (callback != nullptr) {
    callback(0, handle->fileEndUser.load(std::memory_order_relaxed));
  }
}
