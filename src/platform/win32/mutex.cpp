/*
 * Uses the pointer-sized member in place as an SRWLOCK, which its owner must not acquire again.
 */
#include <windows.h>

#include "outside/zpx.h"

static_assert(sizeof(SRWLOCK) == sizeof(void*), "an SRWLOCK is one pointer");

void ZPX_Mutex::Lock() noexcept { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srwLock_)); }

void ZPX_Mutex::Unlock() noexcept {
  ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srwLock_));
}
