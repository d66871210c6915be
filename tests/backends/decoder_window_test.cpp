// The decoder painting a file into a real window, and the window going away
// under it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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
  // testsrc2 paints its bars over the white background of the window.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (Near(Pixel(80, 20), kWhite, 8) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(Near(Pixel(80, 20), kWhite, 8)) << Pixel(80, 20);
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

}  // namespace
