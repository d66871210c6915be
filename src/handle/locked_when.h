// Holds a handle lock for the scope, taken at a moment when ready() holds
// under it: the caller sleeps on changed (which the lock guards) until it
// does. Whoever makes ready() true wakes changed under the same lock. A
// caller that may not wait takes the lock at once and tests ready() itself.
#pragma once

#include "outside/zpx.h"

class LockedWhen {
 public:
  template <class Ready>
  LockedWhen(ZPX_Mutex& mutex, ZPX_Condition& changed, bool mayWait, Ready ready) noexcept
      : mutex_(mutex) {
    mutex_.Lock();
    while (mayWait && !ready()) {
      changed.Wait(mutex_);
    }
  }
  ~LockedWhen() { Release(); }
  LockedWhen(const LockedWhen&) = delete;
  LockedWhen& operator=(const LockedWhen&) = delete;

  // Unlocks early; the destructor then does nothing.
  void Release() noexcept {
    if (held_) {
      held_ = false;
      mutex_.Unlock();
    }
  }

 private:
  ZPX_Mutex& mutex_;
  bool held_ = true;
};
