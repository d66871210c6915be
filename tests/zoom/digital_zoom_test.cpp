#include "zoom/digital_zoom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "handle_fixture.h"
#include "platform/os.h"

namespace {

using doubles::Calls;

PlayWindow const kZoomWindow = reinterpret_cast<PlayWindow>(0x9900);
void* const kUser = reinterpret_cast<void*>(0xBEE0);
void* const kOtherUser = reinterpret_cast<void*>(0xD0D0);

// The zoom window's client size as the tests set it.
std::atomic<int32_t> g_zoomWidth{320};
std::atomic<int32_t> g_zoomHeight{240};
void ZoomWindowSize(void* window, int32_t* width, int32_t* height) {
  *width = window == kZoomWindow ? g_zoomWidth.load() : 0;
  *height = window == kZoomWindow ? g_zoomHeight.load() : 0;
}

std::vector<std::string> g_drawn;
void PLAYPLUGIN_CALL HostZoomDraw(int32_t port, void* drawValue, void* user) {
  g_drawn.push_back(std::to_string(port) + " " + doubles::Ptr(drawValue) + " " +
                    doubles::Ptr(user));
}

std::vector<std::string>* g_lines = nullptr;
void CollectLine(const char* line, void* /*context*/) {
  if (g_lines != nullptr) {
    g_lines->push_back(line);
  }
}

class ZoomTest : public HandleTest {
 protected:
  void SetUp() override {
    HandleTest::SetUp();
    g_zoomWidth = 320;
    g_zoomHeight = 240;
    g_drawn.clear();
    os::SetWindowSizeReader(ZoomWindowSize);
    doubles::decoder::SetPictureSize(704, 576);
    PlayStream();
  }
  void TearDown() override {
    os::SetWindowSizeReader(nullptr);
    Play_FreePlayHandle(handle);
    handle = nullptr;
    // No render call that would never return, or named a view not live.
    EXPECT_EQ(doubles::render::SelfBlockedCalls(), 0);
    EXPECT_EQ(doubles::render::MisusedViews(), 0);
    HandleTest::TearDown();
  }

  int32_t Enter() { return Play_EnterDigitalZoom(handle, kZoomWindow, HostZoomDraw, kUser); }

  // Shows one frame of the given size and type through the display callback.
  void Display(int32_t width, int32_t height, int32_t frameType) {
    DisplayInfo info{};
    info.frame = frame;
    info.frameSize = static_cast<int32_t>(sizeof frame);
    info.width = width;
    info.height = height;
    info.frameType = frameType;
    doubles::decoder::FireDisplay(0, info);
  }

  // What a refresh calls: the zoom view's repaint follows the play window's
  // while there is a view. The log is cleared before and after.
  Log RefreshCalls() {
    doubles::ClearCalls();
    EXPECT_EQ(Play_RefreshPlay(handle), 0);
    Log calls = Calls();
    doubles::ClearCalls();
    return calls;
  }

  std::string Planes(int32_t width, int32_t height) const {
    const int32_t pixels = width * height;
    return "[" + doubles::Ptr(frame) + ", " + doubles::Ptr(frame + pixels * 5 / 4) + ", " +
           doubles::Ptr(frame + pixels) + "]";
  }

  uint8_t frame[64 * 64 * 3 / 2] = {};
};

TEST_F(ZoomTest, EnterMakesAViewAndTurnsZoomOn) {
  const DisplayZoomParam rightQuarter{0.5f, 0.0f, 0.25f, 1.0f, 0, 1, {0, 0}};
  ASSERT_EQ(Play_SetDisplayZoom(handle, &rightQuarter), 0);
  doubles::ClearCalls();
  EXPECT_EQ(Enter(), 0);
  EXPECT_EQ(Calls(), (Log{"QS71_Vexo_GetPictureSize(0, &0, &0)", "DRAW_AllocView(0, &null)",
                          "DRAW_RegisterDrawFun(0x1000, " + Fn(OnZoomDraw) + ", " + H() + ")"}));
  // No export reads the region's flags back: every request is worked out
  // from its fractions alone.
  EXPECT_EQ(handle->zoomRelative, 1);
  EXPECT_EQ(handle->zoomAbsolute, 0);
  // Frames are drawn into the zoom window, whose size was read: the next
  // frame keeps the surface.
  doubles::ClearCalls();
  Display(16, 16, 1);
  Display(16, 16, 1);
  EXPECT_EQ(Calls(), (Log{"DRAW_CreateSurface(0x1000, 0x9900, 1, {16, 16, 24, 12, 3, 3}, 1, 0)",
                          "DRAW_Display(0x1000, " + Planes(16, 16) + ", 1)",
                          "DRAW_Display(0x1000, " + Planes(16, 16) + ", 1)"}));
  // The region kept starts again from the whole picture.
  doubles::ClearCalls();
  const DisplayZoomParam sameRegion{0.0f, 0.0f, 1.0f, 1.0f, 1, 0, {0, 0}};
  EXPECT_EQ(Play_SetDisplayZoom(handle, &sameRegion), 0);
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_SetDisplayRegion"),
            Log{"QS71_Vexo_SetDisplayRegion(0, 0, {0, 0, 704, 576}, 0x7700, 1)"});
}

TEST_F(ZoomTest, EnterWhileNotPlayingStoresNothing) {
  ASSERT_EQ(Enter(), 0);  // a view that stays after the stop
  Display(16, 16, 1);     // with a frame to repaint
  Play_Stop(handle);
  doubles::ClearCalls();
  EXPECT_EQ(Play_EnterDigitalZoom(handle, kZoomWindow, HostZoomDraw, kOtherUser), -1);
  EXPECT_EQ(LastError(), 0);
  EXPECT_TRUE(Calls().empty());
  // Playing again, the view is repainted with the callback it had.
  PlayStream();
  EXPECT_EQ(Play_RefreshPlay(handle), 0);
  EXPECT_EQ(g_drawn, (Log{"0 null 0xbee0", "0 null 0xbee0"}));
}

TEST_F(ZoomTest, EnterAndLeaveWithoutAPortRecord8034) {
  PlayHandle* fresh = Play_GetPlayHandle();
  EXPECT_EQ(Play_EnterDigitalZoom(fresh, kZoomWindow, HostZoomDraw, kUser), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_NO_PORT);
  EXPECT_EQ(Play_LeaveDigitalZoom(fresh), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_NO_PORT);
  EXPECT_EQ(Play_EnterDigitalZoom(nullptr, kZoomWindow, HostZoomDraw, kUser), -1);
  EXPECT_EQ(Play_LeaveDigitalZoom(nullptr), -1);
  EXPECT_EQ(LastError(), 0);
  Play_FreePlayHandle(fresh);
}

TEST_F(ZoomTest, EnterWithoutAPictureSizeFailsButKeepsTheCallback) {
  // A view from before, with zoom switched off by a new opening.
  ASSERT_EQ(Play_EnterDigitalZoom(handle, kZoomWindow, HostZoomDraw, kOtherUser), 0);
  Display(16, 16, 1);  // with a frame to repaint
  PlayStream();
  doubles::decoder::Returns("QS71_Vexo_GetPictureSize", 0);
  doubles::decoder::SetLastError(17);
  EXPECT_EQ(Enter(), -1);
  EXPECT_EQ(LastError(), 8017);
  // Zoom stays off: a frame is not drawn into the view.
  doubles::ClearCalls();
  Display(16, 16, 1);
  EXPECT_TRUE(Calls().empty());
  // The view is repainted with the callback kept.
  EXPECT_EQ(Play_RefreshPlay(handle), 0);
  EXPECT_EQ(g_drawn, (Log{"0 null 0xd0d0", "0 null 0xbee0"}));
}

TEST_F(ZoomTest, RefusedViewLeavesZoomOffAndRecordsNothing) {
  doubles::render::Returns("DRAW_AllocView", 5);
  EXPECT_EQ(Enter(), -1);
  EXPECT_EQ(RefreshCalls(), Log{"QS71_Vexo_RefreshPlay(0)"});  // no view
  doubles::render::Returns("DRAW_AllocView", 0);
  doubles::render::Returns("DRAW_RegisterDrawFun", 1);
  doubles::ClearCalls();
  EXPECT_EQ(Enter(), -1);
  EXPECT_EQ(doubles::CallsTo("DRAW_"),
            (Log{"DRAW_AllocView(0, &null)",
                 "DRAW_RegisterDrawFun(0x1000, " + Fn(OnZoomDraw) + ", " + H() + ")",
                 "DRAW_FreeView(0x1000)"}));
  EXPECT_EQ(RefreshCalls(), Log{"QS71_Vexo_RefreshPlay(0)"});  // no view
  // No export shows these: without a view nothing is drawn, and the next
  // Enter sets both again.
  EXPECT_EQ(handle->zoomActive, 0);
  EXPECT_EQ(handle->zoomWndWidth.load(), 320);
  EXPECT_EQ(LastError(), 0);
  EXPECT_EQ(doubles::render::LiveViews(), 0);
}

TEST_F(ZoomTest, FramesOfType1AreDrawnWithFormat3) {
  ASSERT_EQ(Enter(), 0);
  std::vector<std::string> lines;
  g_lines = &lines;
  ZPX_SetDebugSink(CollectLine, nullptr);
  doubles::ClearCalls();
  Display(22, 16, 1);
  ZPX_SetDebugSink(nullptr, nullptr);
  g_lines = nullptr;
  EXPECT_EQ(Calls(),
            (Log{"DRAW_CreateSurface(0x1000, 0x9900, 1, {22, 16, 33, 16, 3, 3}, 1, 0)",
                 "DRAW_Display(0x1000, [" + doubles::Ptr(frame) + ", " + doubles::Ptr(frame + 440) +
                     ", " + doubles::Ptr(frame + 352) + "], 1)"}));
  EXPECT_EQ(lines, Log{"DisplayZoomLocation, 1, 22, 16"});
  doubles::ClearCalls();
  Display(22, 16, 1);  // on the surface made
  EXPECT_EQ(Calls(), Log{"DRAW_Display(0x1000, " + Planes(22, 16) + ", 1)"});
}

TEST_F(ZoomTest, FramesOfType3UseFormat2AndType2IsNotDrawn) {
  ASSERT_EQ(Enter(), 0);
  Display(16, 16, 3);
  EXPECT_EQ(doubles::CallsTo("DRAW_CreateSurface").back(),
            "DRAW_CreateSurface(0x1000, 0x9900, 1, {16, 16, 24, 12, 2, 3}, 1, 0)");
  doubles::ClearCalls();
  Display(16, 16, 2);
  EXPECT_EQ(Calls(), Log{"DRAW_ReleaseSurface(0x1000)"});
  doubles::ClearCalls();
  Display(16, 16, 3);  // the surface is made again
  EXPECT_EQ(Calls(), (Log{"DRAW_CreateSurface(0x1000, 0x9900, 1, {16, 16, 24, 12, 2, 3}, 1, 0)",
                          "DRAW_Display(0x1000, " + Planes(16, 16) + ", 1)"}));
}

TEST_F(ZoomTest, SurfaceIsKeptWhileNothingChanges) {
  ASSERT_EQ(Enter(), 0);
  Display(16, 16, 1);
  doubles::ClearCalls();
  Display(16, 16, 1);
  EXPECT_EQ(Calls(), Log{"DRAW_Display(0x1000, " + Planes(16, 16) + ", 1)"});
}

TEST_F(ZoomTest, NewFrameSizeRemakesTheSurface) {
  ASSERT_EQ(Enter(), 0);
  Display(16, 16, 1);
  doubles::ClearCalls();
  Display(32, 16, 1);
  EXPECT_EQ(Calls(), (Log{"DRAW_ReleaseSurface(0x1000)",
                          "DRAW_CreateSurface(0x1000, 0x9900, 1, {32, 16, 48, 24, 3, 3}, 1, 0)",
                          "DRAW_Display(0x1000, " + Planes(32, 16) + ", 1)"}));
}

TEST_F(ZoomTest, ZoomWindowResizeRemakesTheSurfaceAtTheNextFrame) {
  ASSERT_EQ(Enter(), 0);
  Display(16, 16, 1);
  g_zoomWidth = 640;
  doubles::ClearCalls();
  Display(16, 16, 1);
  EXPECT_EQ(Calls(), (Log{"DRAW_ReleaseSurface(0x1000)",
                          "DRAW_CreateSurface(0x1000, 0x9900, 1, {16, 16, 24, 12, 3, 3}, 1, 0)",
                          "DRAW_Display(0x1000, " + Planes(16, 16) + ", 1)"}));
  doubles::ClearCalls();
  Display(16, 16, 1);  // the new size was kept
  EXPECT_EQ(Calls(), Log{"DRAW_Display(0x1000, " + Planes(16, 16) + ", 1)"});
}

TEST_F(ZoomTest, RefusedSurfaceIsTriedAgainAtTheNextFrame) {
  ASSERT_EQ(Enter(), 0);
  doubles::render::ReturnsOnCall("DRAW_CreateSurface", 1, 7);
  doubles::ClearCalls();
  Display(16, 16, 1);
  Display(16, 16, 1);
  EXPECT_EQ(doubles::CallsTo("DRAW_CreateSurface").size(), 2u);
  EXPECT_EQ(doubles::CallsTo("DRAW_Display").size(), 1u);
}

TEST_F(ZoomTest, FailedDisplayIsADebugLine) {
  ASSERT_EQ(Enter(), 0);
  doubles::render::Returns("DRAW_Display", 0x8876017C);
  std::vector<std::string> lines;
  g_lines = &lines;
  ZPX_SetDebugSink(CollectLine, nullptr);
  Display(22, 16, 1);
  ZPX_SetDebugSink(nullptr, nullptr);
  g_lines = nullptr;
  ASSERT_EQ(lines.size(), 2u);
  char expected[512];
  std::snprintf(expected, sizeof expected,
                "port = 0, DRAW_Display failed(0X8876017C), hView = %p, img = %%p, pY = %p, "
                "pV = %p, pU = %p",
                reinterpret_cast<void*>(0x1000), static_cast<void*>(frame),
                static_cast<void*>(frame + 352), static_cast<void*>(frame + 440));
  // The plane list lives on the drawing thread's stack: compare around it.
  const std::string pattern = expected;
  const size_t img = pattern.find("%p");
  EXPECT_EQ(lines[0].substr(0, img), pattern.substr(0, img));
  EXPECT_EQ(lines[0].substr(lines[0].find(", pY = ")), pattern.substr(pattern.find(", pY = ")));
  EXPECT_EQ(lines[1], "DisplayZoomLocation, 1, 22, 16");
  EXPECT_EQ(LastError(), 0);
}

TEST_F(ZoomTest, DisplayCallbackIgnoresAMissingRecordOrHandle) {
  ASSERT_EQ(Enter(), 0);
  doubles::ClearCalls();
  OnDisplay(nullptr);
  DisplayInfo info{};
  info.frame = frame;
  info.width = 16;
  info.height = 16;
  info.frameType = 1;
  OnDisplay(&info);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(ZoomTest, NothingIsDrawnWhileZoomIsOff) {
  Display(16, 16, 1);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(ZoomTest, LeaveResetsTheRegionThenReleasesTheSurfaceAndTheView) {
  ASSERT_EQ(Enter(), 0);
  Display(16, 16, 3);
  doubles::ClearCalls();
  EXPECT_EQ(Play_LeaveDigitalZoom(handle), 0);
  EXPECT_EQ(Calls(), (Log{"QS71_Vexo_SetDisplayRegion(0, 0, null, 0x7700, 1)",
                          "DRAW_ReleaseSurface(0x1000)", "DRAW_FreeView(0x1000)"}));
  // No export shows these: the view is gone with its surface, and the
  // window stays until the next Enter.
  EXPECT_EQ(handle->zoomView, nullptr);
  EXPECT_EQ(handle->hZoomWnd.load(), kZoomWindow);
  EXPECT_EQ(doubles::render::MisusedViews(), 0);
  doubles::ClearCalls();
  Display(16, 16, 3);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(RefreshCalls(), Log{"QS71_Vexo_RefreshPlay(0)"});  // no view
  EXPECT_EQ(Play_LeaveDigitalZoom(handle), 0);
  // The surface went with the view: the next view's first frame makes one.
  ASSERT_EQ(Enter(), 0);
  doubles::ClearCalls();
  Display(16, 16, 3);
  EXPECT_EQ(Calls(), (Log{"DRAW_CreateSurface(0x2000, 0x9900, 1, {16, 16, 24, 12, 2, 3}, 1, 0)",
                          "DRAW_Display(0x2000, " + Planes(16, 16) + ", 1)"}));
}

TEST_F(ZoomTest, LeaveGoesOnWhenTheRegionIsRefused) {
  ASSERT_EQ(Enter(), 0);
  doubles::decoder::Returns("QS71_Vexo_SetDisplayRegion", 0);
  doubles::decoder::SetLastError(10);
  EXPECT_EQ(Play_LeaveDigitalZoom(handle), 0);
  EXPECT_EQ(LastError(), 8010);
  EXPECT_EQ(RefreshCalls(), Log{"QS71_Vexo_RefreshPlay(0)"});  // no view
}

TEST_F(ZoomTest, LeaveAfterStopDoesNothing) {
  ASSERT_EQ(Enter(), 0);
  Play_Stop(handle);
  doubles::ClearCalls();
  EXPECT_EQ(Play_LeaveDigitalZoom(handle), -1);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(LastError(), 0);
  PlayStream();
  EXPECT_EQ(Play_LeaveDigitalZoom(handle), 0);
  EXPECT_EQ(doubles::CallsTo("DRAW_"), Log{"DRAW_FreeView(0x1000)"});  // the view had stayed
}

// After a stop a leave is refused, so the host cannot give the view back:
// the free does, surface first, after the port.
TEST_F(ZoomTest, FreeingAHandleStoppedWithZoomOnReleasesTheView) {
  ASSERT_EQ(Enter(), 0);
  Display(16, 16, 1);
  Play_Stop(handle);
  doubles::ClearCalls();
  EXPECT_EQ(Play_FreePlayHandle(handle), 0);
  handle = Play_GetPlayHandle();  // for the fixture's own free
  EXPECT_EQ(Calls(),
            (Log{"QS71_Vexo_FreePort(0)", "DRAW_ReleaseSurface(0x1000)", "DRAW_FreeView(0x1000)"}));
  EXPECT_EQ(doubles::render::LiveViews(), 0);
}

TEST_F(ZoomTest, SecondEnterReleasesTheOldViewFirst) {
  ASSERT_EQ(Enter(), 0);
  Display(16, 16, 1);
  doubles::ClearCalls();
  ASSERT_EQ(Enter(), 0);
  EXPECT_EQ(doubles::CallsTo("DRAW_"),
            (Log{"DRAW_ReleaseSurface(0x1000)", "DRAW_FreeView(0x1000)", "DRAW_AllocView(0, &null)",
                 "DRAW_RegisterDrawFun(0x2000, " + Fn(OnZoomDraw) + ", " + H() + ")"}));
  EXPECT_EQ(doubles::render::LiveViews(), 1);
  doubles::ClearCalls();
  Display(16, 16, 1);  // the surface went with the old view
  EXPECT_EQ(Calls(), (Log{"DRAW_CreateSurface(0x2000, 0x9900, 1, {16, 16, 24, 12, 3, 3}, 1, 0)",
                          "DRAW_Display(0x2000, " + Planes(16, 16) + ", 1)"}));
}

TEST_F(ZoomTest, ZoomDrawCallbackGetsZeroTheDrawValueAndItsUser) {
  ASSERT_EQ(Enter(), 0);
  ASSERT_TRUE(doubles::render::FireDraw(reinterpret_cast<DRAW_View>(0x1000),
                                        reinterpret_cast<void*>(0x77)));
  EXPECT_EQ(g_drawn, Log{"0 0x77 0xbee0"});
  OnZoomDraw(nullptr, nullptr, nullptr);
  ASSERT_EQ(Play_EnterDigitalZoom(handle, kZoomWindow, nullptr, nullptr), 0);  // no callback
  ASSERT_TRUE(doubles::render::FireDraw(reinterpret_cast<DRAW_View>(0x2000), nullptr));
  EXPECT_EQ(g_drawn.size(), 1u);
}

// A host's zoom draw callback that calls back into the plugin for the same
// handle, from inside the drawing.
PlayHandle* g_reentrant = nullptr;
std::vector<int32_t> g_reentrantResults;
void PLAYPLUGIN_CALL ReenteringZoomDraw(int32_t, void*, void*) {
  g_reentrantResults.push_back(
      Play_EnterDigitalZoom(g_reentrant, kZoomWindow, ReenteringZoomDraw, nullptr));
  g_reentrantResults.push_back(Play_LeaveDigitalZoom(g_reentrant));
  g_reentrantResults.push_back(Play_RefreshPlay(g_reentrant));
}

// The render library draws on the calling thread: the view is in use until
// DRAW_Display returns, so a view replaced from inside its own drawing is
// freed after it, one made and left meanwhile (never drawn) at once, and a
// refresh from there is refused.
TEST_F(ZoomTest, EnterAndLeaveFromInsideTheZoomDrawingFreeTheViewAfterItAndRefreshIsRefused) {
  g_reentrant = handle;
  g_reentrantResults.clear();
  ASSERT_EQ(Play_EnterDigitalZoom(handle, kZoomWindow, ReenteringZoomDraw, nullptr), 0);
  doubles::ClearCalls();
  doubles::FakeThread([this] { Display(16, 16, 1); }).Join();
  EXPECT_EQ(g_reentrantResults, (std::vector<int32_t>{0, 0, -1}));
  EXPECT_EQ(doubles::CallsTo("DRAW_"),
            (Log{"DRAW_CreateSurface(0x1000, 0x9900, 1, {16, 16, 24, 12, 3, 3}, 1, 0)",
                 "DRAW_Display(0x1000, " + Planes(16, 16) + ", 1)", "DRAW_AllocView(0, &null)",
                 "DRAW_RegisterDrawFun(0x2000, " + Fn(OnZoomDraw) + ", " + H() + ")",
                 "DRAW_FreeView(0x2000)", "DRAW_ReleaseSurface(0x1000)", "DRAW_FreeView(0x1000)"}));
  EXPECT_EQ(doubles::render::LiveViews(), 0);
  EXPECT_EQ(doubles::render::MisusedViews(), 0);
  EXPECT_EQ(doubles::render::SelfBlockedCalls(), 0);
  EXPECT_EQ(doubles::decoder::CallCount("QS71_Vexo_RefreshPlay"), 0);
  EXPECT_EQ(LastError(), 0);
  EXPECT_EQ(RefreshCalls(), Log{"QS71_Vexo_RefreshPlay(0)"});  // no view
}

// The refresh repaints the zoom view, and the render library calls the zoom
// draw callback from inside it: the callback may call back in.
TEST_F(ZoomTest, RefreshDrawsTheZoomViewAndItsCallbackMayCallBackIn) {
  g_reentrant = handle;
  g_reentrantResults.clear();
  ASSERT_EQ(Play_EnterDigitalZoom(handle, kZoomWindow, ReenteringZoomDraw, nullptr), 0);
  Display(16, 16, 1);
  g_reentrantResults.clear();
  doubles::ClearCalls();
  doubles::render::DrawOnPresent(false);
  ASSERT_EQ(Play_EnterDigitalZoom(handle, kZoomWindow, ReenteringZoomDraw, nullptr), 0);
  Display(16, 16, 1);
  doubles::render::DrawOnPresent(true);
  EXPECT_EQ(Play_RefreshPlay(handle), 0);
  EXPECT_EQ(g_reentrantResults, (std::vector<int32_t>{0, 0, -1}));
  EXPECT_EQ(doubles::render::LiveViews(), 0);
  EXPECT_EQ(doubles::render::SelfBlockedCalls(), 0);
  EXPECT_EQ(RefreshCalls(), Log{"QS71_Vexo_RefreshPlay(0)"});  // no view
}

void PLAYPLUGIN_CALL ReopeningZoomDraw(int32_t, void*, void*) {
  g_reentrantResults.push_back(Play_OpenStream(g_reentrant, nullptr, 0, 100));
}

TEST_F(ZoomTest, OpeningFromInsideTheZoomDrawingSwitchesZoomOff) {
  g_reentrant = handle;
  g_reentrantResults.clear();
  ASSERT_EQ(Play_EnterDigitalZoom(handle, kZoomWindow, ReopeningZoomDraw, nullptr), 0);
  doubles::render::DrawOnPresent(true, nullptr);
  doubles::FakeThread([this] { Display(16, 16, 1); }).Join();
  EXPECT_EQ(g_reentrantResults, std::vector<int32_t>{0});
  doubles::ClearCalls();
  Display(16, 16, 1);  // not drawn into the view, which stays
  EXPECT_TRUE(doubles::CallsTo("DRAW_").empty());
}

TEST_F(ZoomTest, LeaveStopsTheDrawingBeforeTheViewIsFreed) {
  doubles::FakeLoop display([this] { Display(16, 16, 1); });
  for (int round = 0; round < 200; ++round) {
    ASSERT_EQ(Enter(), 0);
    ASSERT_EQ(Play_LeaveDigitalZoom(handle), 0);
  }
  display.Stop();
  EXPECT_EQ(doubles::render::MisusedViews(), 0);
  EXPECT_EQ(doubles::render::LiveViews(), 0);
}

std::atomic<uint32_t> g_hostSnapshots{0};
void PLAYPLUGIN_CALL CountSnapshot(int32_t, const char*, int32_t, const SnapShotParam*, void*) {
  ++g_hostSnapshots;
}

TEST_F(ZoomTest, ZoomAndSnapshotsOnHostThreadsWhileFramesArrive) {
  doubles::decoder::Returns("QS71_Vexo_ConvertToJpegFile", 1);
  SnapShotParam param{};
  param.mode = 2;
  param.count = 1000000;
  std::snprintf(param.folder, sizeof param.folder, "%s",
                (std::filesystem::temp_directory_path() / "playplugin-zoom-snap").string().c_str());
  doubles::FakeLoop display([this] { Display(16, 16, 1); });
  doubles::FakeThread snapshots([&] {
    for (int round = 0; round < 50; ++round) {
      Play_StartSnapShot(handle, &param, CountSnapshot, nullptr);
      Play_StopSnapShot(handle);
    }
  });
  for (int round = 0; round < 50; ++round) {
    ASSERT_EQ(Enter(), 0);
    ASSERT_EQ(Play_LeaveDigitalZoom(handle), 0);
  }
  snapshots.Join();
  display.Stop();
  EXPECT_EQ(doubles::render::MisusedViews(), 0);
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / "playplugin-zoom-snap",
                              ignored);
}

}  // namespace
