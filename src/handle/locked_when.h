// Holds a handle lock for the scope, taken at a moment when ready() holds
// under it. The lock is given up between tries (polled every millisecond),
// so the thread that is to make ready() true can take it meanwhile. A
// caller that may not wait takes the lock at once and tests ready() itself.
#pragma once

#include <cstdint>

#include "outside/zpx.h"

class LockedWhen {
 public:
  template <class Ready>
  LockedWhen(ZPX_Mutex& mutex, bool mayWait, Ready ready) noexcept : mutex_(mutex) {
    mutex_.Lock();
    while (mayWait && !ready()) {
      mutex_.Unlock();
      ZPX_Sleep(kPollMs);
      mutex_.Lock();
    }
  }
  ~LockedWhen() { mutex_.Unlock(); }
  LockedWhen(const LockedWhen&) = delete;
  LockedWhen& operator=(const LockedWhen&) = delete;

 private:
  static constexpr uint32_t kPollMs = 1;
  ZPX_Mutex& mutex_;
};
