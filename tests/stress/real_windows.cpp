// The stress run's windows, on the test's own X connection.
#include "real_windows.h"

namespace real_stress {

uintptr_t TestWindows::Make(int width, int height) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const int screen = DefaultScreen(display_);
  // Past the right edge of the screen, each a little apart from the last.
  const int left = DisplayWidth(display_, screen) + 100 + (made_ % 16) * 40;
  const int top = (made_ % 7) * 30;
  ++made_;
  const Window window = XCreateSimpleWindow(
      display_, RootWindow(display_, screen), left, top, static_cast<unsigned>(width),
      static_cast<unsigned>(height), 0, BlackPixel(display_, screen), WhitePixel(display_, screen));
  if (window == 0) {
    return 0;
  }
  XMapWindow(display_, window);
  XSync(display_, False);
  return static_cast<uintptr_t>(window);
}

void TestWindows::Destroy(uintptr_t window) {
  if (window == 0) {
    return;
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  XDestroyWindow(display_, static_cast<Window>(window));
  XSync(display_, False);
}

}  // namespace real_stress
