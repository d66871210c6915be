// A mapped window of a bench's own on the X server (scripts/bench starts
// Xvfb), closed with it; no window when there is no display.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace bench {

class BenchWindow {
 public:
  BenchWindow(unsigned width, unsigned height, int x = 0, int y = 0) {
    for (int attempt = 0; attempt < 40 && display_ == nullptr; ++attempt) {
      display_ = XOpenDisplay(nullptr);  // a busy server refuses now and then
      if (display_ == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    if (display_ == nullptr) {
      return;
    }
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), x, y, width, height, 0,
                                  BlackPixel(display_, screen), BlackPixel(display_, screen));
    XMapWindow(display_, window_);
    XSync(display_, False);
  }
  ~BenchWindow() {
    if (display_ != nullptr) {
      XDestroyWindow(display_, window_);
      XCloseDisplay(display_);
    }
  }
  BenchWindow(const BenchWindow&) = delete;
  BenchWindow& operator=(const BenchWindow&) = delete;

  bool Open() const { return display_ != nullptr; }
  Window Id() const { return window_; }

 private:
  Display* display_ = nullptr;
  Window window_ = 0;
};

}  // namespace bench
