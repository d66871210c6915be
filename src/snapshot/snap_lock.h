// snapLock, taken once per thread: a thread that already holds it (the
// display thread running a host's snapshot callback) goes on without taking
// it again, so that the callback can start or stop snapshots.
#pragma once

#include "handle/play_handle.h"
#include "platform/os.h"

class SnapLockGuard {
 public:
  explicit SnapLockGuard(PlayHandle& handle) noexcept : handle_(handle) {
    const uint32_t self = os::CurrentThreadId();
    if (handle_.snapLockOwner.load(std::memory_order_relaxed) == self) {
      return;
    }
    handle_.snapLock.Lock();
    handle_.snapLockOwner.store(self, std::memory_order_relaxed);
    owns_ = true;
  }
  ~SnapLockGuard() {
    if (owns_) {
      handle_.snapLockOwner.store(0, std::memory_order_relaxed);
      handle_.snapLock.Unlock();
    }
  }
  SnapLockGuard(const SnapLockGuard&) = delete;
  SnapLockGuard& operator=(const SnapLockGuard&) = delete;

 private:
  PlayHandle& handle_;
  bool owns_ = false;
};
