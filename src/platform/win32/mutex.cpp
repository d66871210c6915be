#include <windows.h>

#include "outside/zpx.h"

static_assert(sizeof(SRWLOCK) == sizeof(void*), "an SRWLOCK is one pointer");
static_assert(sizeof(CONDITION_VARIABLE) == sizeof(void*), "a CONDITION_VARIABLE is one pointer");

void ZPX_Mutex::Lock() noexcept { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srwLock_)); }

void ZPX_Mutex::Unlock() noexcept {
  ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&srwLock_));
}

void ZPX_Condition::Wait(ZPX_Mutex& mutex) noexcept {
  SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&conditionVariable_),
                            reinterpret_cast<PSRWLOCK>(&mutex.srwLock_), INFINITE, 0);
}

void ZPX_Condition::WakeAll() noexcept {
  WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&conditionVariable_));
}
