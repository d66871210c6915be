#include "outside/zpx.h"

void ZPX_Mutex::Lock() noexcept { mutex_.lock(); }

void ZPX_Mutex::Unlock() noexcept { mutex_.unlock(); }

// std::mutex is a pthread mutex: its native handle is what the condition
// waits with.
void ZPX_Condition::Wait(ZPX_Mutex& mutex) noexcept {
  pthread_cond_wait(&condition_, mutex.mutex_.native_handle());
}

void ZPX_Condition::WakeAll() noexcept { pthread_cond_broadcast(&condition_); }
