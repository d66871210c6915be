// The decoder painting a file into a real window, the window going away
// under it, and a window made only after playback began.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "media_fixture.h"
#include "outside/decoder.h"
#include "qs71_linux.h"
#include "x11_fixture.h"

namespace {

using namespace std::chrono_literals;

class DecoderWindowTest : public X11Test {};

TEST_F(DecoderWindowTest, PaintsTheFileAndReportsAWindowThatWent) {
  const media::Clip& clip = media::H264Mp4();
  MakeWindow(160, 120);
  int32_t port = -1;
  ASSERT_EQ(QS71_Vexo_GetPort(&port), 1);
  ASSERT_EQ(QS71_Vexo_OpenFile(port, clip.path.c_str()), 1);
  ASSERT_EQ(QS71_Vexo_Play(port, reinterpret_cast<void*>(window)), 1);
  // testsrc2 paints its bars over the window's background: white, or still
  // black on a busy server; a read that fails (-1) is no picture either.
  const auto painted = [&] {
    const Rgb seen = Pixel(80, 20);
    return QS71_Vexo_GetPlayedFrames(port) > 0 && seen.r >= 0 && !Near(seen, kWhite, 8) &&
           !Near(seen, Rgb{0, 0, 0}, 8);
  };
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!painted() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(painted()) << Pixel(80, 20);
  ASSERT_EQ(QS71_Vexo_Pause(port, 1), 1);
  EXPECT_EQ(QS71_Vexo_RefreshPlay(port), 1);

  XDestroyWindow(display, window);
  XSync(display, False);
  window = 0;
  ASSERT_EQ(QS71_Vexo_Pause(port, 0), 1);
  std::this_thread::sleep_for(100ms);  // frames painted into a window that is gone
  EXPECT_EQ(QS71_Vexo_RefreshPlay(port), 0);
  EXPECT_EQ(QS71_Vexo_GetLastError(port), QS71_ERR_DISPLAY);
  EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
}

// The library's warnings, as FFmpeg's log hands them on.
struct Warnings {
  static void Collect(void* /*context*/, int level, const char* format, va_list args) {
    if (level > AV_LOG_WARNING) {
      return;
    }
    std::string line(512, '\0');
    int printPrefix = 0;
    const int length =
        av_log_format_line2(nullptr, level, format, args, line.data(), 512, &printPrefix);
    line.resize(static_cast<size_t>(std::clamp(length, 0, 511)));
    const std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(std::move(line));
  }
  // What an earlier run of the test collected (gtest_repeat) is not this one's.
  static void Clear() {
    const std::lock_guard<std::mutex> lock(mutex);
    lines.clear();
  }
  static std::vector<std::string> About(const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> found;
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos) {
        found.push_back(line);
      }
    }
    return found;
  }
  static inline std::mutex mutex;
  static inline std::vector<std::string> lines;
};

// A window id handed to the decoder before the window exists, as a host
// that makes or maps its window a little later does: the missing window is
// said once, refreshes report it, and once the window exists the pictures
// go into it.
TEST_F(DecoderWindowTest, AWindowMadeAfterPlayBeganIsPaintedOnceItExists) {
  const media::Clip& clip = media::Make("long.mp4", "-c:v libx264", "", 250);
  xcb_connection_t* host = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(host), 0);
  const xcb_window_t id = xcb_generate_id(host);
  Warnings::Clear();
  av_log_set_callback(Warnings::Collect);
  int32_t port = -1;
  ASSERT_EQ(QS71_Vexo_GetPort(&port), 1);
  ASSERT_EQ(QS71_Vexo_OpenFile(port, clip.path.c_str()), 1);
  ASSERT_EQ(QS71_Vexo_Play(port, reinterpret_cast<void*>(static_cast<uintptr_t>(id))), 1);

  const std::string said = "window " + [&] {
    char hex[32];
    std::snprintf(hex, sizeof hex, "%#lx", static_cast<unsigned long>(id));
    return std::string(hex);
  }();
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (Warnings::About(said).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(200ms);  // more pictures for the missing window
  EXPECT_EQ(Warnings::About(said).size(), 1u);
  EXPECT_EQ(QS71_Vexo_RefreshPlay(port), 0);
  EXPECT_EQ(QS71_Vexo_GetLastError(port), QS71_ERR_DISPLAY);

  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(host)).data;
  const uint32_t white = screen->white_pixel;
  xcb_create_window(host, XCB_COPY_FROM_PARENT, id, screen->root, 0, 0, 160, 120, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, &white);
  xcb_map_window(host, id);
  free(xcb_get_input_focus_reply(host, xcb_get_input_focus(host), nullptr));  // a round trip
  window = id;
  const auto painted = [&] {
    const Rgb seen = Pixel(80, 20);
    return seen.r >= 0 && !Near(seen, kWhite, 8) && !Near(seen, Rgb{0, 0, 0}, 8);
  };
  deadline = std::chrono::steady_clock::now() + 10s;
  while (!painted() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(painted()) << Pixel(80, 20);
  EXPECT_EQ(QS71_Vexo_RefreshPlay(port), 1);
  EXPECT_EQ(Warnings::About(said).size(), 1u);
  EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
  av_log_set_callback(av_log_default_callback);
  window = 0;  // the host's connection takes its window with it
  xcb_disconnect(host);
}

}  // namespace
