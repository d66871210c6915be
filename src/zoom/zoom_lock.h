// zoomLock with a record of the thread that holds it. The display thread
// holds it while it draws into the zoom view, and the render library may
// call the host's zoom draw callback from there: such a callback must not
// enter, leave or refresh the zoom view, and an opening made from it
// switches zoom off without taking the lock again.
#pragma once

#include "handle/play_handle.h"
#include "platform/os.h"

class ZoomLockGuard {
 public:
  explicit ZoomLockGuard(PlayHandle& handle) noexcept : handle_(handle) {
    const uint32_t self = os::CurrentThreadId();
    if (handle_.zoomLockOwner.load(std::memory_order_relaxed) == self) {
      return;
    }
    handle_.zoomLock.Lock();
    handle_.zoomLockOwner.store(self, std::memory_order_relaxed);
    owns_ = true;
  }
  ~ZoomLockGuard() {
    if (owns_) {
      handle_.zoomLockOwner.store(0, std::memory_order_relaxed);
      handle_.zoomLock.Unlock();
    }
  }
  ZoomLockGuard(const ZoomLockGuard&) = delete;
  ZoomLockGuard& operator=(const ZoomLockGuard&) = delete;

 private:
  PlayHandle& handle_;
  bool owns_ = false;
};

// False while the calling thread is drawing the handle's zoom view.
inline bool OutsideZoomDrawing(const PlayHandle& handle) noexcept {
  return handle.zoomLockOwner.load(std::memory_order_relaxed) != os::CurrentThreadId();
}
