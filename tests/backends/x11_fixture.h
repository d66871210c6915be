// A window of the test's own on the X server the tests run against, and
// reading its pixels back. Without a display the tests skip, unless
// PLAYPLUGIN_REQUIRE_X is set (as the test command does).
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "x11_display.h"

struct Rgb {
  int r;
  int g;
  int b;
};

inline bool Near(const Rgb& seen, const Rgb& wanted, int tolerance = 24) {
  return std::abs(seen.r - wanted.r) <= tolerance && std::abs(seen.g - wanted.g) <= tolerance &&
         std::abs(seen.b - wanted.b) <= tolerance;
}

inline std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "rgb(" << c.r << ", " << c.g << ", " << c.b << ")";
}

class X11Test : public testing::Test {
 protected:
  void SetUp() override {
    // A busy server refuses a connection now and then (EAGAIN): try again.
    for (int attempt = 0; attempt < 40 && display == nullptr; ++attempt) {
      display = XOpenDisplay(nullptr);
      if (display == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    if (display == nullptr) {
      if (std::getenv("PLAYPLUGIN_REQUIRE_X") != nullptr) {  // NOLINT(concurrency-mt-unsafe)
        FAIL() << "no X display, and PLAYPLUGIN_REQUIRE_X is set";
      }
      GTEST_SKIP() << "no X display";
    }
  }
  void TearDown() override {
    if (display != nullptr) {
      if (window != 0) {
        XDestroyWindow(display, window);
      }
      XCloseDisplay(display);
    }
  }

  // A mapped window of that size with a white background, at the screen's
  // corner; a test that reads no pixels puts its windows elsewhere (x, y),
  // clear of those that do.
  Window MakeWindow(int width, int height, int x = 0, int y = 0) {
    const int screen = DefaultScreen(display);
    window = XCreateSimpleWindow(display, RootWindow(display, screen), x, y,
                                 static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                 BlackPixel(display, screen), WhitePixel(display, screen));
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    XEvent event;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      if (XCheckTypedWindowEvent(display, window, MapNotify, &event) == True) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    XSync(display, False);
    return window;
  }

  void Resize(int width, int height) {
    XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display, False);
  }

  void ClearToWhite() {
    XClearWindow(display, window);
    XSync(display, False);
  }

  Rgb Pixel(int x, int y) {
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) {
      return Rgb{-1, -1, -1};
    }
    const unsigned long value = XGetPixel(image, 0, 0);
    const Rgb rgb{static_cast<int>((value & image->red_mask) >> 16),
                  static_cast<int>((value & image->green_mask) >> 8),
                  static_cast<int>(value & image->blue_mask)};
    XDestroyImage(image);
    return rgb;
  }

  // Polls until the pixel is near the colour, for at most a few seconds: a
  // painter's request is sent when its call returns, and done by the server
  // a little later.
  bool Becomes(int x, int y, const Rgb& wanted) {
    return Polled([&] { return Near(Pixel(x, y), wanted); });
  }
  // Polls until the pixel is no longer near the colour (the window's
  // background before a picture reached it).
  bool Leaves(int x, int y, const Rgb& before) {
    return Polled([&] {
      const Rgb seen = Pixel(x, y);
      return seen.r >= 0 && !Near(seen, before);
    });
  }

  // Waits until the X server has done every request the painters of this
  // process sent on their shared connection: what they put is then on the
  // screen, and what they did not put does not come later.
  static void PaintersDone() {
    if (Display* painters = x11::AcquireDisplay()) {
      XSync(painters, False);
      x11::ReleaseDisplay(painters);
    }
  }

  Display* display = nullptr;
  Window window = 0;

 private:
  template <class Test>
  static bool Polled(Test test) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      if (test()) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

// A planar 4:2:0 picture (Y, then U, then V) filled per column by colour(x).
struct Picture {
  Picture(int w, int h) : width(w), height(h), bytes(static_cast<size_t>(w * h * 3 / 2)) {}

  template <class Colour>
  void Fill(Colour colour) {
    uint8_t* y = bytes.data();
    const auto luma = static_cast<ptrdiff_t>(width) * height;
    uint8_t* u = y + luma;
    uint8_t* v = u + luma / 4;
    for (int row = 0; row < height; ++row) {
      for (int x = 0; x < width; ++x) {
        const auto yuv = colour(x);
        y[row * width + x] = yuv[0];
        if (row % 2 == 0 && x % 2 == 0) {
          u[(row / 2) * (width / 2) + x / 2] = yuv[1];
          v[(row / 2) * (width / 2) + x / 2] = yuv[2];
        }
      }
    }
  }
  // The same picture laid out as YV12: Y, then V, then U.
  std::vector<uint8_t> Yv12() const {
    std::vector<uint8_t> out(bytes.size());
    const size_t luma = static_cast<size_t>(width) * height;
    const size_t chroma = luma / 4;
    std::copy(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(luma), out.begin());
    std::copy(V(), V() + chroma, out.begin() + static_cast<ptrdiff_t>(luma));
    std::copy(U(), U() + chroma, out.begin() + static_cast<ptrdiff_t>(luma + chroma));
    return out;
  }
  // Y, U, V plane pointers.
  const uint8_t* Y() const { return bytes.data(); }
  const uint8_t* U() const { return bytes.data() + static_cast<ptrdiff_t>(width) * height; }
  const uint8_t* V() const { return bytes.data() + static_cast<ptrdiff_t>(width) * height * 5 / 4; }

  int width;
  int height;
  std::vector<uint8_t> bytes;
};

// Limited-range BT.601 values of a few colours.
using Yuv = std::array<uint8_t, 3>;
constexpr Yuv kRedYuv{81, 90, 240};
constexpr Yuv kBlueYuv{41, 240, 110};
constexpr Yuv kGreenYuv{145, 54, 34};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kBlue{0, 0, 255};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kWhite{255, 255, 255};
