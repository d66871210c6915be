// An X server of the test's own (Xvfb, on a display number it picks
// itself), that the test can kill under its clients and that dies with the
// test, and windows on it made
// through XCB, whose connection survives the server's end as an error state
// instead of ending the process.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace testing_support {

class OwnXServer {
 public:
  OwnXServer() = default;
  ~OwnXServer() { Kill(); }
  OwnXServer(const OwnXServer&) = delete;
  OwnXServer& operator=(const OwnXServer&) = delete;

  // Spawns the server and waits (at most 20 s) until it takes connections.
  bool Start() {
    int ready[2];
    if (pipe(ready) != 0) {
      return false;
    }
    const std::string fd = std::to_string(ready[1]);
    const char* argv[] = {"Xvfb",       "-displayfd", fd.c_str(), "-screen", "0",
                          "640x480x24", "-nolisten",  "tcp",      nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      // Ends with the test, also one that dies without cleaning up.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(ready[0]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      execvp("Xvfb", const_cast<char* const*>(argv));
      _exit(127);
    }
    close(ready[1]);
    if (pid_ < 0) {
      close(ready[0]);
      return false;
    }
    std::string number;
    pollfd wait{ready[0], POLLIN, 0};
    char c = 0;
    while (poll(&wait, 1, 20000) == 1 && read(ready[0], &c, 1) == 1 && c != '\n') {
      number += c;
    }
    close(ready[0]);
    if (number.empty()) {
      Kill();
      return false;
    }
    name_ = ":" + number;
    return true;
  }

  // The server ends at once, as a crash or a killed session ends it.
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  const std::string& Name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// DISPLAY as the test sets it, put back afterwards.
class DisplayVariable {
 public:
  DisplayVariable() {
    const char* now = std::getenv("DISPLAY");  // NOLINT(concurrency-mt-unsafe)
    had_ = now != nullptr;
    before_ = had_ ? now : "";
  }
  ~DisplayVariable() {
    if (had_) {
      Set(before_);
    } else {
      Unset();
    }
  }
  DisplayVariable(const DisplayVariable&) = delete;
  DisplayVariable& operator=(const DisplayVariable&) = delete;

  static void Set(const std::string& name) {
    setenv("DISPLAY", name.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
  }
  static void Unset() { unsetenv("DISPLAY"); }  // NOLINT(concurrency-mt-unsafe)

 private:
  bool had_ = false;
  std::string before_;
};

struct Rgb {
  int r = -1;
  int g = -1;
  int b = -1;
};

// Windows on one server, mapped, white until painted.
class XcbWindows {
 public:
  explicit XcbWindows(const std::string& display)
      : connection_(xcb_connect(display.c_str(), nullptr)) {}
  ~XcbWindows() { xcb_disconnect(connection_); }
  XcbWindows(const XcbWindows&) = delete;
  XcbWindows& operator=(const XcbWindows&) = delete;

  bool Connected() const { return xcb_connection_has_error(connection_) == 0; }

  uint32_t Make(int16_t x, int16_t y, uint16_t width, uint16_t height) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const uint32_t id = xcb_generate_id(connection_);
    const uint32_t white = screen->white_pixel;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id, screen->root, x, y, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                      &white);
    xcb_map_window(connection_, id);
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return id;
  }

  // The pixel as the server has it (depth 24, 32 bits a pixel); -1s when it
  // cannot be read.
  Rgb Pixel(uint32_t window, int16_t x, int16_t y) {
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        connection_, xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, x, y, 1, 1, ~0U),
        nullptr);
    Rgb seen;
    if (image != nullptr && xcb_get_image_data_length(image) >= 4) {
      const uint8_t* bgrx = xcb_get_image_data(image);
      seen = Rgb{bgrx[2], bgrx[1], bgrx[0]};
    }
    free(image);
    return seen;
  }

  // Painted with a picture: neither the white background nor black.
  bool Painted(uint32_t window, int16_t x, int16_t y) {
    const Rgb seen = Pixel(window, x, y);
    const auto near = [](const Rgb& a, int v) {
      return std::abs(a.r - v) <= 8 && std::abs(a.g - v) <= 8 && std::abs(a.b - v) <= 8;
    };
    return seen.r >= 0 && !near(seen, 255) && !near(seen, 0);
  }

 private:
  xcb_connection_t* connection_;
};

}  // namespace testing_support
