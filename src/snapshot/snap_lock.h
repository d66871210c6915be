// snapLock, taken once per thread: the display thread runs the host's
// snapshot callback under it, and that callback may start or stop snapshots.
#pragma once

#include "handle/owned_lock.h"
#include "handle/play_handle.h"

class SnapLockGuard : public OwnedLockGuard {
 public:
  explicit SnapLockGuard(PlayHandle& handle) noexcept
      : OwnedLockGuard(handle.snapLock, handle.snapLockOwner) {}
};
