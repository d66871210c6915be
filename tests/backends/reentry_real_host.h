// The host side of the re-entry matrix on the real libraries: callbacks of
// every kind that, once armed, call one export on their handle from inside
// and note what it answered and what it recorded on their own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "playplugin.h"

namespace reentry_real {

// The calling thread's recorded error (the handle is only tested for null).
inline int32_t ReadLastError() {
  static int placeholder = 0;
  return Play_GetLastError(reinterpret_cast<PlayHandle*>(&placeholder));
}

struct HostSide {
  std::function<int64_t()> call;
  // Set when only a callback on the test's own thread may take the call (a
  // repaint inside Play_RefreshPlay, not a frame of the display thread).
  std::thread::id onlyOn;
  std::atomic<bool> armed{false};
  std::atomic<bool> ran{false};
  int64_t result = 0;
  int32_t recorded = -1;
  bool onTestThread = false;
  // Held by the host thread while it uses the handle (pushing stream data)
  // and by the armed callback while it calls in: a handle freed from inside
  // is not pushed to afterwards.
  std::mutex handleUse;
};

inline HostSide* g_host = nullptr;
inline std::thread::id g_testThread;

inline void OnHostCallback() {
  HostSide& host = *g_host;
  if (host.onlyOn != std::thread::id{} && host.onlyOn != std::this_thread::get_id()) {
    return;
  }
  if (!host.armed.exchange(false)) {
    return;
  }
  const std::lock_guard<std::mutex> lock(host.handleUse);
  ReadLastError();  // what earlier calls left on this thread
  host.result = host.call();
  host.recorded = ReadLastError();
  host.onTestThread = std::this_thread::get_id() == g_testThread;
  host.ran = true;
}

inline void PLAYPLUGIN_CALL HostDraw(int32_t /*port*/, void* /*drawValue*/, void* /*user*/) {
  OnHostCallback();
}
inline void PLAYPLUGIN_CALL HostPortEvent(int32_t /*port*/, void* /*user*/) { OnHostCallback(); }
inline void PLAYPLUGIN_CALL HostDecodedData(int32_t /*port*/, const uint8_t* /*data*/,
                                            int32_t /*size*/, const DecodeFrameInfo* /*info*/,
                                            void* /*user*/) {
  OnHostCallback();
}
inline void PLAYPLUGIN_CALL HostShot(int32_t /*port*/, const char* /*fileName*/, int32_t /*result*/,
                                     const SnapShotParam* /*param*/, void* /*user*/) {
  OnHostCallback();
}

// Counts the zoom drawings, and calls in from one once armed.
inline std::atomic<int> g_zoomDrawn{0};
inline void PLAYPLUGIN_CALL HostZoomDraw(int32_t /*port*/, void* /*drawValue*/, void* /*user*/) {
  g_zoomDrawn.fetch_add(1);
  OnHostCallback();
}

}  // namespace reentry_real
