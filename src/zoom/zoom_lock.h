// zoomLock, taken once per thread. The display thread holds it while it
// draws into the zoom view, and the render library may call the host's zoom
// draw callback from there: such a callback must not enter, leave or
// refresh the zoom view, and an opening made from it switches zoom off
// without taking the lock again.
#pragma once

#include "handle/owned_lock.h"
#include "handle/play_handle.h"

class ZoomLockGuard : public OwnedLockGuard {
 public:
  explicit ZoomLockGuard(PlayHandle& handle) noexcept
      : OwnedLockGuard(handle.zoomLock, handle.zoomLockOwner) {}
};

// False while the calling thread is drawing the handle's zoom view.
inline bool OutsideZoomDrawing(const PlayHandle& handle) noexcept {
  return !HeldByCaller(handle.zoomLockOwner);
}
