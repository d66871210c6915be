// The whole plugin on the real decoder and render libraries, on clips of odd
// size: a paused frame in the play window (showing a zoom rectangle) and in
// the digital zoom window has the colours ffmpeg decodes, so the planes of the
// displayed frame reach both painters where its layout puts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "media_fixture.h"
#include "playplugin.h"
#include "x11_fixture.h"

namespace {

using namespace std::chrono_literals;

constexpr int kColumns = 4;
constexpr int kRows = 3;
// One colour per cell of the clip's grid; their chroma differ, so that U and V
// read from the wrong place or swapped change every cell.
constexpr const char* kCellColours[kRows][kColumns] = {
    {"0xD02020", "0x20B040", "0x2040D0", "0xE0C020"},
    {"0x20C0C0", "0xC030C0", "0xF08020", "0x8040C0"},
    {"0x80C020", "0x2080F0", "0xA06040", "0x40A080"}};
constexpr int kFrame = 5;  // the frame paused on
// Samples lie at least this far (in picture pixels) from an edge between
// cells or of the region shown, clear of chroma subsampling and scaling.
constexpr int kMargin = 5;
constexpr int kTolerance = 12;  // per channel, for the rounding of conversions

struct Size {
  int width;
  int height;
};

void PrintTo(const Size& size, std::ostream* out) { *out << size.width << "x" << size.height; }

struct Rect {
  int x;
  int y;
  int width;
  int height;
};

int Even(int n) { return n & ~1; }

// The cell's part of the picture, in the clip's (odd) size.
Rect Cell(const Size& clip, int column, int row) {
  const int left = column * clip.width / kColumns;
  const int top = row * clip.height / kRows;
  return Rect{left, top, (column + 1) * clip.width / kColumns - left,
              (row + 1) * clip.height / kRows - top};
}

// A 50-frame FFV1 clip (lossless) of the grid, every frame the same picture,
// and ffmpeg's own decode of frame kFrame in RGB at the clip's size.
struct GridClip {
  std::string path;
  std::string rgb;  // rgb24, clip.width x clip.height
};

GridClip MakeGridClip(const Size& clip) {
  std::string graph = "color=c=black:s=" + std::to_string(clip.width) + "x" +
                      std::to_string(clip.height) + ":r=25,format=yuv444p";
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      const Rect cell = Cell(clip, column, row);
      graph += ",drawbox=x=" + std::to_string(cell.x) + ":y=" + std::to_string(cell.y) +
               ":w=" + std::to_string(cell.width) + ":h=" + std::to_string(cell.height) +
               ":color=" + kCellColours[row][column] + ":t=fill";
    }
  }
  GridClip made;
  made.path = (media::Folder() /
               ("grid-" + std::to_string(clip.width) + "x" + std::to_string(clip.height) + ".mkv"))
                  .string();
  media::Run("ffmpeg -v error -y -f lavfi -i '" + graph +
             "' -frames:v 50 -c:v ffv1 -pix_fmt yuv420p '" + made.path + "' 2>&1");
  made.rgb = media::Run("ffmpeg -v error -i '" + made.path + "' -vf 'select=eq(n\\," +
                        std::to_string(kFrame) +
                        ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
  return made;
}

// ffmpeg's colour at a pixel of the even picture the decoder delivers (the
// clip's last odd column and row fall outside it).
Rgb Reference(const GridClip& grid, const Size& clip, int x, int y) {
  const size_t at = (static_cast<size_t>(y) * clip.width + x) * 3;
  const auto byte = [&](size_t i) { return static_cast<int>(static_cast<uint8_t>(grid.rgb[i])); };
  return Rgb{byte(at), byte(at + 1), byte(at + 2)};
}

struct Sample {
  int pictureX;
  int pictureY;
  int windowX;
  int windowY;
};

// One sample at the middle of each cell's part of the shown region that is
// wide enough, placed where the region scaled to the window shows it.
std::vector<Sample> Samples(const Size& clip, const Rect& shown, int windowWidth,
                            int windowHeight) {
  std::vector<Sample> samples;
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      const Rect cell = Cell(clip, column, row);
      const int left = std::max(cell.x, shown.x);
      const int top = std::max(cell.y, shown.y);
      const int right = std::min(cell.x + cell.width, shown.x + shown.width);
      const int bottom = std::min(cell.y + cell.height, shown.y + shown.height);
      if (right - left <= 2 * kMargin || bottom - top <= 2 * kMargin) {
        continue;
      }
      const int x = (left + right) / 2;
      const int y = (top + bottom) / 2;
      samples.push_back(Sample{x, y, (x - shown.x) * windowWidth / shown.width,
                               (y - shown.y) * windowHeight / shown.height});
    }
  }
  return samples;
}

// The pixel rectangle Play_SetDisplayZoom makes of an absolute region, with
// its corner on even pixels as the painter takes it.
Rect PixelRegion(const DisplayZoomParam& region, const Size& picture) {
  const auto pixels = [](int size, float fraction) {
    return static_cast<int>(std::lround(static_cast<double>(static_cast<float>(size) * fraction)));
  };
  return Rect{Even(pixels(picture.width, region.left)), Even(pixels(picture.height, region.top)),
              pixels(picture.width, region.width), pixels(picture.height, region.height)};
}

std::atomic<int> g_drawn{0};
std::atomic<int> g_zoomDrawn{0};
void PLAYPLUGIN_CALL CountDraw(int32_t, void*, void*) { g_drawn.fetch_add(1); }
void PLAYPLUGIN_CALL CountZoomDraw(int32_t, void*, void*) { g_zoomDrawn.fetch_add(1); }

using testing_support::Eventually;

PlayWindow AsPlayWindow(Window window) {
  return reinterpret_cast<PlayWindow>(static_cast<uintptr_t>(window));
}

constexpr int kPlayWidth = 320;
constexpr int kPlayHeight = 240;
constexpr int kZoomWidth = 260;
constexpr int kZoomHeight = 190;
constexpr int kLeft = 620;  // where the windows lie on the 1280x1024 screen
constexpr int kTop = 700;
constexpr DisplayZoomParam kRegion{0.125f, 0.2f, 0.75f, 0.6f, 0, 1, {0, 0}};

class FrameColourTest : public X11Test, public testing::WithParamInterface<Size> {
 protected:
  void TearDown() override {
    if (display != nullptr && zoomWindow_ != 0) {
      XDestroyWindow(display, zoomWindow_);
    }
    X11Test::TearDown();
  }

  // The play window is the fixture's own; the zoom window lies clear of it
  // (an obscured part is neither painted nor read back), and both lie clear
  // of the screen's corner, where the windows of other test programs that
  // share the X server are made.
  void MakeWindows() {
    zoomWindow_ = MakeWindow(kZoomWidth, kZoomHeight);
    XMoveWindow(display, zoomWindow_, kLeft + kPlayWidth + 40, kTop);
    MakeWindow(kPlayWidth, kPlayHeight);
    XMoveWindow(display, window, kLeft, kTop);
    XSync(display, False);
  }

  bool AllNear(Window of, const std::vector<Sample>& samples, const GridClip& grid,
               const Size& clip) {
    return std::all_of(samples.begin(), samples.end(), [&](const Sample& sample) {
      return Near(PixelOf(of, sample.windowX, sample.windowY),
                  Reference(grid, clip, sample.pictureX, sample.pictureY), kTolerance);
    });
  }

  Rgb PixelOf(Window of, int x, int y) {
    const Window kept = window;
    window = of;
    const Rgb seen = Pixel(x, y);
    window = kept;
    return seen;
  }

  void ExpectColours(Window of, const char* name, const std::vector<Sample>& samples,
                     const GridClip& grid, const Size& clip) {
    for (const Sample& sample : samples) {
      const Rgb wanted = Reference(grid, clip, sample.pictureX, sample.pictureY);
      const Rgb seen = PixelOf(of, sample.windowX, sample.windowY);
      EXPECT_TRUE(Near(seen, wanted, kTolerance))
          << name << " window at (" << sample.windowX << ", " << sample.windowY
          << ") shows picture pixel (" << sample.pictureX << ", " << sample.pictureY << ") as "
          << seen << ", ffmpeg decodes " << wanted;
    }
  }

  Window zoomWindow_ = 0;
};

TEST_P(FrameColourTest, PausedFrameShowsFfmpegsColoursInThePlayAndZoomWindows) {
  const Size clip = GetParam();
  const GridClip grid = MakeGridClip(clip);
  ASSERT_EQ(grid.rgb.size(), static_cast<size_t>(clip.width) * clip.height * 3);
  MakeWindows();
  g_drawn = 0;
  g_zoomDrawn = 0;

  ASSERT_EQ(Play_Init(), 0);
  PlayHandle* handle = Play_GetPlayHandle();
  ASSERT_EQ(Play_OpenFile(handle, grid.path.c_str()), 0);
  ASSERT_EQ(Play_SetDrawCallback(handle, CountDraw, nullptr), 0);
  ASSERT_EQ(Play_Play(handle, AsPlayWindow(window)), 0);
  ASSERT_TRUE(Eventually([] { return g_drawn.load() > 0; }));
  ASSERT_EQ(Play_Pause(handle, 1), 0);
  Size picture{};
  ASSERT_EQ(Play_GetPictureSize(handle, &picture.width, &picture.height), 0);
  ASSERT_EQ(picture.width, Even(clip.width));
  ASSERT_EQ(picture.height, Even(clip.height));

  ASSERT_EQ(Play_EnterDigitalZoom(handle, AsPlayWindow(zoomWindow_), CountZoomDraw, nullptr), 0);
  ASSERT_EQ(Play_SetDisplayZoom(handle, &kRegion), 0);
  // The index is built in the background: seeking waits for it.
  ASSERT_TRUE(Eventually([&] { return Play_SetFileCurrentFrame(handle, kFrame) == 0; }));
  ASSERT_TRUE(Eventually([&] {
    return Play_GetFileCurrentFrame(handle) == static_cast<uint64_t>(kFrame) &&
           g_zoomDrawn.load() > 0;
  }));
  // Both windows painted again from the paused frame, on this thread, and
  // sent to the server once it returns (a frame of the display thread still
  // under way paints the same picture).
  const int zoomDrawnBefore = g_zoomDrawn.load();
  ASSERT_EQ(Play_RefreshPlay(handle), 0);
  ASSERT_GT(g_zoomDrawn.load(), zoomDrawnBefore);

  const Rect region = PixelRegion(kRegion, picture);
  const std::vector<Sample> played = Samples(clip, region, kPlayWidth, kPlayHeight);
  const std::vector<Sample> zoomed =
      Samples(clip, Rect{0, 0, picture.width, picture.height}, kZoomWidth, kZoomHeight);
  // The region keeps a part of every cell wide enough to be sampled.
  EXPECT_EQ(played.size(), static_cast<size_t>(kColumns) * kRows);
  EXPECT_EQ(zoomed.size(), static_cast<size_t>(kColumns) * kRows);
  // A window of another program may pass over ours for a while: what it
  // covered is painted again by the next refresh.
  Eventually([&] {
    return (AllNear(window, played, grid, clip) && AllNear(zoomWindow_, zoomed, grid, clip)) ||
           Play_RefreshPlay(handle) != 0;
  });
  ExpectColours(window, "play", played, grid, clip);
  ExpectColours(zoomWindow_, "zoom", zoomed, grid, clip);

  EXPECT_EQ(Play_LeaveDigitalZoom(handle), 0);
  EXPECT_EQ(Play_Stop(handle), 0);
  EXPECT_EQ(Play_FreePlayHandle(handle), 0);
  EXPECT_EQ(Play_Fini(), 0);
}

std::string SizeName(const testing::TestParamInfo<Size>& param) {
  return std::to_string(param.param.width) + "x" + std::to_string(param.param.height);
}

INSTANTIATE_TEST_SUITE_P(OddSizes, FrameColourTest, testing::Values(Size{161, 121}, Size{175, 99}),
                         SizeName);

}  // namespace
