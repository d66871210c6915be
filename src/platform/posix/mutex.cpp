/*
 * Forwards to std::mutex; the owning thread must not lock again.
 */
#include "outside/zpx.h"

void ZPX_Mutex::Lock() noexcept { mutex_.lock(); }

void ZPX_Mutex::Unlock() noexcept { mutex_.unlock(); }
