/*
 * Maps events directly onto kernel event objects, so waking and automatic resetting are left to
 * the system and only results are translated.
 */
#include <windows.h>

#include "outside/zpx.h"

// A ZPX_Event is a Win32 event handle.
namespace {
HANDLE AsHandle(ZPX_Event event) { return reinterpret_cast<HANDLE>(event); }
}  // namespace

ZPX_Event ZPX_CreateEvent(int32_t autoReset) noexcept {
  // Win32 asks for manual reset, the opposite of autoReset, so 0 becomes TRUE. The FALSE after it
  // makes the event start unset.
  HANDLE event = CreateEventA(nullptr, autoReset == 0 ? TRUE : FALSE, FALSE, nullptr);
  return reinterpret_cast<ZPX_Event>(event);
}

void ZPX_CloseEvent(ZPX_Event event) noexcept {
  if (event != nullptr) {
    CloseHandle(AsHandle(event));
  }
}

int32_t ZPX_SetEvent(ZPX_Event event) noexcept {
  return event != nullptr && SetEvent(AsHandle(event)) ? 1 : 0;
}

int32_t ZPX_ResetEvent(ZPX_Event event) noexcept {
  return event != nullptr && ResetEvent(AsHandle(event)) ? 1 : 0;
}

int32_t ZPX_WaitForSingleObject(ZPX_Event event, uint32_t timeoutMs) noexcept {
  if (event == nullptr) {
    return ZPX_WAIT_FAILED;
  }
  // ZPX_INFINITE has the same value as Win32 INFINITE, so timeoutMs passes through unchanged.
  switch (WaitForSingleObject(AsHandle(event), timeoutMs)) {
    case WAIT_OBJECT_0:
      return ZPX_WAIT_SIGNALED;
    case WAIT_TIMEOUT:
      return ZPX_WAIT_TIMEOUT;
    default:
      return ZPX_WAIT_FAILED;
  }
}
