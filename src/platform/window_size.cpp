// Window sizes through the system, or through a reader the process set.
#include <atomic>

#include "platform/os.h"

namespace os {
namespace {
std::atomic<WindowSizeReader> g_reader{nullptr};
}  // namespace

void SystemWindowClientSize(void* window, int32_t* width, int32_t* height) noexcept;

void SetWindowSizeReader(WindowSizeReader reader) noexcept {
  g_reader.store(reader, std::memory_order_release);
}

void WindowClientSize(void* window, int32_t* width, int32_t* height) noexcept {
  int32_t w = 0;
  int32_t h = 0;
  if (WindowSizeReader reader = g_reader.load(std::memory_order_acquire)) {
    reader(window, &w, &h);
  } else {
    SystemWindowClientSize(window, &w, &h);
  }
  if (width != nullptr) {
    *width = w;
  }
  if (height != nullptr) {
    *height = h;
  }
}

}  // namespace os
