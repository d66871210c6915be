// A handle lock taken once per thread: the guard records which thread holds
// the lock, and a thread that already holds it (running a host callback
// under it) goes on without taking it again.
#pragma once

#include <atomic>
#include <cstdint>

#include "outside/zpx.h"
#include "platform/os.h"

class OwnedLockGuard {
 public:
  OwnedLockGuard(ZPX_Mutex& mutex, std::atomic<uint32_t>& owner) noexcept
      : mutex_(mutex), owner_(owner) {
    const uint32_t self = os::CurrentThreadId();
    if (owner_.load(std::memory_order_relaxed) == self) {
      return;
    }
    mutex_.Lock();
    owner_.store(self, std::memory_order_relaxed);
    owns_ = true;
  }
  ~OwnedLockGuard() {
    if (owns_) {
      owner_.store(0, std::memory_order_relaxed);
      mutex_.Unlock();
    }
  }
  OwnedLockGuard(const OwnedLockGuard&) = delete;
  OwnedLockGuard& operator=(const OwnedLockGuard&) = delete;

 private:
  ZPX_Mutex& mutex_;
  std::atomic<uint32_t>& owner_;
  bool owns_ = false;
};

// False while the calling thread holds the lock that owner records.
inline bool HeldByCaller(const std::atomic<uint32_t>& owner) noexcept {
  return owner.load(std::memory_order_relaxed) == os::CurrentThreadId();
}
