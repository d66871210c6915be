// The render library drawing into real windows.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "outside/render.h"
#include "rendix_x11.h"
#include "x11_fixture.h"

namespace {

SurfaceDesc Desc(uint32_t width, uint32_t height, uint32_t format = 2) {
  return SurfaceDesc{width, height, 3 * width / 2, 3 * width / 4, format, 3};
}

class RenderTest : public X11Test {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    ASSERT_EQ(DRAW_Init(&reserved), RENDIX_OK);
    ASSERT_EQ(DRAW_AllocView(0, &view), RENDIX_OK);
  }
  void TearDown() override {
    if (view != nullptr) {
      DRAW_FreeView(view);
      DRAW_Release();
    }
    X11Test::TearDown();
  }

  // A surface on a new window for pictures of that size.
  void Surface(int windowWidth, int windowHeight, const Picture& picture) {
    MakeWindow(windowWidth, windowHeight);
    const SurfaceDesc desc =
        Desc(static_cast<uint32_t>(picture.width), static_cast<uint32_t>(picture.height));
    ASSERT_EQ(DRAW_CreateSurface(view, reinterpret_cast<void*>(window), 1, &desc, 1, 0), RENDIX_OK);
  }

  int32_t Show(const Picture& picture) {
    const uint8_t* planes[3] = {picture.Y(), picture.U(), picture.V()};
    return DRAW_Display(view, planes, 1);
  }

  int32_t reserved = 0;
  DRAW_View view = nullptr;
};

Picture Bars(int width, int height) {
  Picture picture(width, height);
  picture.Fill([width](int x) { return x < width / 2 ? kRedYuv : kBlueYuv; });
  return picture;
}

TEST_F(RenderTest, ColourBarsAppearScaledToTheWindow) {
  const Picture picture = Bars(64, 32);
  Surface(128, 64, picture);
  ASSERT_EQ(Show(picture), RENDIX_OK);
  EXPECT_TRUE(Near(Pixel(20, 32), kRed)) << Pixel(20, 32);
  EXPECT_TRUE(Near(Pixel(108, 32), kBlue)) << Pixel(108, 32);
  EXPECT_TRUE(Near(Pixel(127, 63), kBlue)) << Pixel(127, 63);
}

TEST_F(RenderTest, AGradientKeepsItsOrder) {
  Picture picture(64, 16);
  picture.Fill([](int x) { return Yuv{static_cast<uint8_t>(16 + x * 3), 128, 128}; });
  Surface(64, 16, picture);
  ASSERT_EQ(Show(picture), RENDIX_OK);
  const Rgb dark = Pixel(4, 8);
  const Rgb middle = Pixel(32, 8);
  const Rgb bright = Pixel(60, 8);
  EXPECT_LT(dark.g, middle.g);
  EXPECT_LT(middle.g, bright.g);
  EXPECT_TRUE(Near(middle, Rgb{middle.g, middle.g, middle.g}, 6)) << middle;
}

TEST_F(RenderTest, AResizedWindowGetsAScaledPictureAtTheNextFrame) {
  const Picture picture = Bars(64, 32);
  Surface(64, 32, picture);
  ASSERT_EQ(Show(picture), RENDIX_OK);
  Resize(256, 128);
  ASSERT_EQ(Show(picture), RENDIX_OK);
  EXPECT_TRUE(Near(Pixel(100, 100), kRed)) << Pixel(100, 100);
  EXPECT_TRUE(Near(Pixel(250, 120), kBlue)) << Pixel(250, 120);
}

TEST_F(RenderTest, RefreshRepaintsAClearedWindow) {
  const Picture picture = Bars(64, 32);
  Surface(64, 32, picture);
  EXPECT_EQ(DRAW_RefreshBackSurface(view), RENDIX_ERR_NOTHING_SHOWN);
  ASSERT_EQ(Show(picture), RENDIX_OK);
  ClearToWhite();
  ASSERT_TRUE(Near(Pixel(10, 10), kWhite)) << Pixel(10, 10);
  EXPECT_EQ(DRAW_RefreshBackSurface(view), RENDIX_OK);
  EXPECT_TRUE(Near(Pixel(10, 10), kRed)) << Pixel(10, 10);
}

struct Seen {
  RendixDrawInfo info{};
  DRAW_View view = nullptr;
  int calls = 0;
};

void DRAW_CALL RecordDraw(DRAW_View view, void* drawValue, void* user) {
  auto* seen = static_cast<Seen*>(user);
  seen->info = *static_cast<const RendixDrawInfo*>(drawValue);
  seen->view = view;
  ++seen->calls;
  // The host draws on the picture.
  XFillRectangle(seen->info.display, seen->info.drawable, seen->info.gc, 0, 0, 4, 4);
}

TEST_F(RenderTest, TheDrawFunctionGetsTheRecordAfterEachFrame) {
  Seen seen;
  ASSERT_EQ(DRAW_RegisterDrawFun(view, RecordDraw, &seen), RENDIX_OK);
  const Picture picture = Bars(64, 32);
  Surface(96, 48, picture);
  ASSERT_EQ(Show(picture), RENDIX_OK);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.view, view);
  EXPECT_NE(seen.info.display, nullptr);
  EXPECT_NE(seen.info.gc, nullptr);
  EXPECT_EQ(seen.info.drawable, window);
  EXPECT_EQ(seen.info.width, 96);
  EXPECT_EQ(seen.info.height, 48);
  DRAW_RefreshBackSurface(view);
  EXPECT_EQ(seen.calls, 2);
}

TEST_F(RenderTest, AWindowDestroyedUnderTheViewGivesAnErrorCode) {
  const Picture picture = Bars(64, 32);
  Surface(64, 32, picture);
  ASSERT_EQ(Show(picture), RENDIX_OK);
  XDestroyWindow(display, window);
  XSync(display, False);
  window = 0;
  EXPECT_EQ(Show(picture), RENDIX_ERR_WINDOW_LOST);
  EXPECT_EQ(DRAW_RefreshBackSurface(view), RENDIX_ERR_WINDOW_LOST);
  EXPECT_EQ(DRAW_ReleaseSurface(view), RENDIX_OK);
}

TEST_F(RenderTest, RefusalsHaveTheirCodes) {
  const Picture picture = Bars(64, 32);
  EXPECT_EQ(Show(picture), RENDIX_ERR_NO_SURFACE);
  EXPECT_EQ(DRAW_Display(nullptr, nullptr, 1), RENDIX_ERR_BAD_VIEW);
  int stranger = 0;
  EXPECT_EQ(DRAW_RefreshBackSurface(&stranger), RENDIX_ERR_BAD_VIEW);
  MakeWindow(64, 32);
  const SurfaceDesc odd = Desc(64, 32, 9);
  EXPECT_EQ(DRAW_CreateSurface(view, reinterpret_cast<void*>(window), 1, &odd, 1, 0),
            RENDIX_ERR_UNSUPPORTED);
  const SurfaceDesc good = Desc(64, 32, 3);
  EXPECT_EQ(DRAW_CreateSurface(view, nullptr, 1, &good, 1, 0), RENDIX_ERR_BAD_ARGUMENT);
  DRAW_View other = nullptr;
  ASSERT_EQ(DRAW_AllocView(1, &other), RENDIX_OK);
  EXPECT_EQ(DRAW_FreeView(other), RENDIX_OK);
  EXPECT_EQ(DRAW_FreeView(other), RENDIX_ERR_BAD_VIEW);
}

}  // namespace
