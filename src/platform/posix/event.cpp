/*
 * Builds events from a flag, a mutex and a condition variable. Waiters test the flag under the
 * mutex before sleeping, so a set made before the wait begins is not lost.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "outside/zpx.h"

struct ZPX_EventRec {
  std::mutex mutex;
  std::condition_variable changed;
  bool set = false;
  bool autoReset = false;
};

ZPX_Event ZPX_CreateEvent(int32_t autoReset) noexcept {
  auto* event = new (std::nothrow) ZPX_EventRec;
  if (event != nullptr) {
    event->autoReset = autoReset != 0;
  }
  return event;
}

void ZPX_CloseEvent(ZPX_Event event) noexcept { delete event; }

int32_t ZPX_SetEvent(ZPX_Event event) noexcept {
  if (event == nullptr) {
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(event->mutex);
    event->set = true;
  }
  // Wakes all waiters in both modes; with autoReset the first to get the mutex clears the flag and
  // the others find it clear and keep waiting.
  event->changed.notify_all();
  return 1;
}

int32_t ZPX_ResetEvent(ZPX_Event event) noexcept {
  if (event == nullptr) {
    return 0;
  }
  std::lock_guard<std::mutex> lock(event->mutex);
  event->set = false;
  return 1;
}

int32_t ZPX_WaitForSingleObject(ZPX_Event event, uint32_t timeoutMs) noexcept {
  if (event == nullptr) {
    return ZPX_WAIT_FAILED;
  }
  std::unique_lock<std::mutex> lock(event->mutex);
  auto isSet = [event] { return event->set; };
  // A timeout of 0 polls: wait_for tests the flag and returns without sleeping if it is clear.
  if (timeoutMs == ZPX_INFINITE) {
    event->changed.wait(lock, isSet);
  } else if (!event->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSet)) {
    return ZPX_WAIT_TIMEOUT;
  }
  if (event->autoReset) {
    event->set = false;
  }
  return ZPX_WAIT_SIGNALED;
}
