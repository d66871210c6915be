// The decoder painting a file into a real window, the window going away
// under it, and a window made only after playback began.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "eventually.h"
#include "logged_lines.h"
#include "media_fixture.h"
#include "outside/decoder.h"
#include "presenter.h"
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

// A window id handed to the decoder before the window exists, as a host
// that makes or maps its window a little later does: the missing window is
// said once, refreshes report it, and once the window exists the pictures
// go into it.
TEST_F(DecoderWindowTest, AWindowMadeAfterPlayBeganIsPaintedOnceItExists) {
  const media::Clip& clip = media::Make("long.mp4", "-c:v libx264", "", 250);
  xcb_connection_t* host = xcb_connect(nullptr, nullptr);
  ASSERT_EQ(xcb_connection_has_error(host), 0);
  const xcb_window_t id = xcb_generate_id(host);
  LoggedLines::Clear();
  QS71_Linux_SetLogSink(LoggedLines::FromLibrary, nullptr);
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
  while (LoggedLines::About(said).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(200ms);  // more pictures for the missing window
  EXPECT_EQ(LoggedLines::About(said).size(), 1u);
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
  EXPECT_EQ(LoggedLines::About(said).size(), 1u);
  EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
  QS71_Linux_SetLogSink(nullptr, nullptr);
  window = 0;  // the host's connection takes its window with it
  xcb_disconnect(host);
}

// A port paused on a painted picture of a long file, so that a refresh
// repaints it and calls the draw callback on the refreshing thread.
class RefreshDrawTest : public DecoderWindowTest {
 protected:
  void PausedOnAPicture() {
    const media::Clip& clip = media::Make("long.mp4", "-c:v libx264", "", 250);
    MakeWindow(160, 120);
    ASSERT_EQ(QS71_Vexo_GetPort(&port), 1);
    ASSERT_EQ(QS71_Vexo_OpenFile(port, clip.path.c_str()), 1);
    ASSERT_EQ(QS71_Vexo_Play(port, reinterpret_cast<void*>(window)), 1);
    ASSERT_TRUE(testing_support::Eventually([&] { return QS71_Vexo_GetPlayedFrames(port) > 0; }));
    ASSERT_EQ(QS71_Vexo_Pause(port, 1), 1);
    ASSERT_TRUE(testing_support::Eventually([&] { return QS71_Vexo_RefreshPlay(port) == 1; }));
  }
  void TearDown() override {
    if (port >= 0) {
      QS71_Vexo_FreePort(port);
    }
    DecoderWindowTest::TearDown();
  }

  int32_t port = -1;
};

constexpr unsigned long kGreenPixel = 0x00ff00;  // on the 24-bit TrueColor screen

// The host draws a green square through what the decoder gave it.
void DrawSquare(void* drawValue) {
  const auto* target = static_cast<const x11::DrawTarget*>(drawValue);
  XSetForeground(target->display, target->gc, kGreenPixel);
  XFillRectangle(target->display, target->drawable, target->gc, 0, 0, 8, 8);
  XFlush(target->display);
}

// A draw callback held until the test opens the gate; it then draws and
// notes whether the other thread's call had returned meanwhile.
struct HeldDraw {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
  std::atomic<bool> callReturned{false};
  std::atomic<bool> callReturnedDuringDraw{false};

  static void QS71_CALL Draw(int32_t /*port*/, void* drawValue, void* user) {
    auto* held = static_cast<HeldDraw*>(user);
    {
      std::unique_lock<std::mutex> lock(held->mutex);
      held->entered = true;
      held->changed.notify_all();
      held->changed.wait_for(lock, 20s, [held] { return held->open; });
    }
    DrawSquare(drawValue);
    held->callReturnedDuringDraw = held->callReturned.load();
  }
  bool AwaitEntered() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 20s, [this] { return entered; });
  }
  void Open() {
    const std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
};

struct StopCase {
  const char* name;
  int32_t (*stop)(int32_t port);
  bool freesPort;
};

void PrintTo(const StopCase& kase, std::ostream* out) { *out << kase.name; }

class StopDuringDrawTest : public RefreshDrawTest, public testing::WithParamInterface<StopCase> {};

// The close runs inside the port's control, which a draw callback may be
// waiting for: it does not wait for the refresh's draw, and what that draw
// draws through lives on until it returns.
TEST_P(StopDuringDrawTest, ReturnsWhileTheRefreshsDrawRunsWhichStillDraws) {
  const StopCase& kase = GetParam();
  ASSERT_NO_FATAL_FAILURE(PausedOnAPicture());
  HeldDraw held;
  ASSERT_EQ(QS71_Vexo_RegisterDrawFun(port, HeldDraw::Draw, &held), 1);
  int32_t refreshed = -1;
  std::thread refreshing([&] { refreshed = QS71_Vexo_RefreshPlay(port); });
  EXPECT_TRUE(held.AwaitEntered());
  int32_t stopped = -1;
  std::thread stopping([&] {
    stopped = kase.stop(port);
    held.callReturned = true;
  });
  EXPECT_TRUE(testing_support::Eventually([&] { return held.callReturned.load(); }));
  held.Open();
  refreshing.join();
  stopping.join();
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(stopped, 1);
  EXPECT_TRUE(held.callReturnedDuringDraw.load());
  EXPECT_TRUE(Becomes(2, 2, kGreen)) << Pixel(2, 2);
  if (kase.freesPort) {
    port = -1;
  }
}

INSTANTIATE_TEST_SUITE_P(Stops, StopDuringDrawTest,
                         testing::Values(StopCase{"CloseFile", QS71_Vexo_CloseFile, false},
                                         StopCase{"FreePort", QS71_Vexo_FreePort, true}),
                         [](const testing::TestParamInfo<StopCase>& named) {
                           return std::string(named.param.name);
                         });

// A refresh asked for from the host's drawing of a refresh is refused (wrong
// order) instead of painting and drawing again inside it.
struct NestedRefresh {
  int32_t port = -1;
  std::atomic<int> draws{0};
  std::atomic<int32_t> inner{-1};
  std::atomic<int32_t> innerError{-1};

  static void QS71_CALL Draw(int32_t /*port*/, void* drawValue, void* user) {
    auto* nested = static_cast<NestedRefresh*>(user);
    if (nested->draws.fetch_add(1) == 0) {
      nested->inner = QS71_Vexo_RefreshPlay(nested->port);
      nested->innerError = QS71_Vexo_GetLastError(nested->port);
    }
    DrawSquare(drawValue);
  }
};

TEST_F(RefreshDrawTest, ARefreshFromInsideTheRefreshsDrawIsRefused) {
  ASSERT_NO_FATAL_FAILURE(PausedOnAPicture());
  NestedRefresh nested;
  nested.port = port;
  ASSERT_EQ(QS71_Vexo_RegisterDrawFun(port, NestedRefresh::Draw, &nested), 1);
  EXPECT_EQ(QS71_Vexo_RefreshPlay(port), 1);
  EXPECT_EQ(nested.draws.load(), 1);
  EXPECT_EQ(nested.inner.load(), 0);
  EXPECT_EQ(nested.innerError.load(), QS71_ERR_WRONG_ORDER);
  EXPECT_TRUE(Becomes(2, 2, kGreen)) << Pixel(2, 2);
  EXPECT_EQ(QS71_Vexo_RefreshPlay(port), 1);  // outside a draw it paints again
  EXPECT_EQ(nested.draws.load(), 2);
}

}  // namespace
