// The whole plugin path of digital zoom: the decoder's display thread (the
// fake's) feeds frames, and they appear in a real zoom window.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "doubles.h"
#include "playplugin.h"
#include "x11_fixture.h"

namespace {

class ZoomWindowTest : public X11Test {};

TEST_F(ZoomWindowTest, FramesOfTheDisplayThreadShowInTheZoomWindow) {
  doubles::decoder::Reset();
  doubles::decoder::SetPictureSize(64, 32);
  ASSERT_EQ(Play_Init(), 0);
  PlayHandle* handle = Play_GetPlayHandle();
  ASSERT_EQ(Play_OpenStream(handle, nullptr, 0, 1 << 16), 0);
  ASSERT_EQ(Play_Play(handle, nullptr), 0);
  MakeWindow(128, 64);
  ASSERT_EQ(Play_EnterDigitalZoom(handle, reinterpret_cast<PlayWindow>(window), nullptr, nullptr),
            0);

  Picture picture(64, 32);
  picture.Fill([](int x) { return x < 32 ? kGreenYuv : kBlueYuv; });
  // Decoded frames come as YV12.
  const std::vector<uint8_t> frame = picture.Yv12();
  DisplayInfo info{};
  info.frame = frame.data();
  info.frameSize = static_cast<int32_t>(frame.size());
  info.width = 64;
  info.height = 32;
  info.frameType = 3;
  {
    doubles::FakeLoop frames([&] { doubles::decoder::FireDisplay(0, info); });
    EXPECT_TRUE(Becomes(16, 32, kGreen)) << Pixel(16, 32);
    EXPECT_TRUE(Becomes(120, 32, kBlue)) << Pixel(120, 32);
    EXPECT_EQ(Play_LeaveDigitalZoom(handle), 0);
  }
  EXPECT_EQ(Play_Stop(handle), 0);
  EXPECT_EQ(Play_FreePlayHandle(handle), 0);
  EXPECT_EQ(Play_Fini(), 0);
  doubles::decoder::Reset();
}

}  // namespace
