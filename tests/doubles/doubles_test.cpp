// The fakes behave as the tests of the plugin rely on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "doubles.h"

namespace {

using doubles::Calls;
using Log = std::vector<std::string>;

class DoublesTest : public testing::Test {
 protected:
  void SetUp() override { doubles::ResetAll(); }
  void TearDown() override { doubles::ResetAll(); }
};

TEST_F(DoublesTest, CallsAreLoggedInOrderWithTheirArguments) {
  int32_t width = 5;
  int32_t height = 0;
  QS71_Vexo_OpenFile(2, "clip.mp4");
  QS71_Vexo_SetPlayPos(2, 0.25f);
  QS71_Vexo_GetPictureSize(2, &width, &height);
  QS71_Vexo_Play(2, nullptr);
  QS71_Vexo_Pause(2, 200);
  DRAW_RefreshBackSurface(reinterpret_cast<DRAW_View>(0x1000));
  EXPECT_EQ(Calls(), (Log{"QS71_Vexo_OpenFile(2, clip.mp4)", "QS71_Vexo_SetPlayPos(2, 0.25)",
                          "QS71_Vexo_GetPictureSize(2, &5, &0)", "QS71_Vexo_Play(2, null)",
                          "QS71_Vexo_Pause(2, 200)", "DRAW_RefreshBackSurface(0x1000)"}));
  EXPECT_EQ(doubles::CallsTo("DRAW_"), Log{"DRAW_RefreshBackSurface(0x1000)"});
}

TEST_F(DoublesTest, ResultsFollowTheScript) {
  EXPECT_EQ(QS71_Vexo_Fast(0), 1);
  EXPECT_EQ(QS71_Vexo_GetFileTime(0), 0u);
  doubles::decoder::ReturnsOnCall("QS71_Vexo_Fast", 3, 0);
  EXPECT_EQ(QS71_Vexo_Fast(0), 1);
  EXPECT_EQ(QS71_Vexo_Fast(0), 0);
  EXPECT_EQ(QS71_Vexo_Fast(0), 1);
  doubles::decoder::Returns("QS71_Vexo_GetVolume", 65535);
  EXPECT_EQ(QS71_Vexo_GetVolume(0), 65535);
  doubles::decoder::SetLastError(12);
  EXPECT_EQ(QS71_Vexo_GetLastError(0), 12);
  EXPECT_EQ(doubles::decoder::CallCount("QS71_Vexo_Fast"), 4);
  doubles::render::Returns("DRAW_Display", 0x80000001u);
  DRAW_View view = nullptr;
  DRAW_AllocView(0, &view);
  EXPECT_EQ(DRAW_Display(view, nullptr, 1), static_cast<int32_t>(0x80000001u));
  EXPECT_EQ(doubles::render::MisusedViews(), 0);
  DRAW_FreeView(view);
  EXPECT_EQ(DRAW_Display(view, nullptr, 1), -1);
  EXPECT_EQ(doubles::render::MisusedViews(), 1);
}

TEST_F(DoublesTest, PortsComeFromTheScriptThenCountOn) {
  int32_t port = -1;
  EXPECT_EQ(QS71_Vexo_GetPort(&port), 1);
  EXPECT_EQ(port, 0);
  doubles::decoder::SetPorts({7});
  QS71_Vexo_GetPort(&port);
  EXPECT_EQ(port, 7);
  QS71_Vexo_GetPort(&port);
  EXPECT_EQ(port, 8);
  doubles::decoder::Returns("QS71_Vexo_GetPort", 0);
  port = -1;
  EXPECT_EQ(QS71_Vexo_GetPort(&port), 0);
  EXPECT_EQ(port, -1);
}

struct Seen {
  std::atomic<int> calls{0};
  std::atomic<void*> user{nullptr};
  std::atomic<int32_t> width{0};
};

void QS71_CALL OnDisplaySeen(const DisplayInfo* info) {
  auto* seen = static_cast<Seen*>(info->user);
  seen->width = info->width;
  seen->user = info->user;
  seen->calls.fetch_add(1);
}

void QS71_CALL OnFileEndSeen(int32_t /*port*/, void* user) {
  static_cast<Seen*>(user)->calls.fetch_add(1);
}

TEST_F(DoublesTest, CallbacksFireWithTheirRegisteredUserOnAnyThread) {
  Seen seen;
  EXPECT_FALSE(doubles::decoder::FireDisplay(4, DisplayInfo{}));
  QS71_Vexo_SetDisplayCallBackEx(4, OnDisplaySeen, &seen);
  QS71_Vexo_SetFileEndCallback(4, OnFileEndSeen, &seen);
  DisplayInfo info{};
  info.width = 704;
  EXPECT_TRUE(doubles::decoder::FireDisplay(4, info));
  doubles::FakeThread([] { doubles::decoder::FireFileEnd(4); }).Join();
  EXPECT_EQ(seen.calls.load(), 2);
  EXPECT_EQ(seen.width.load(), 704);
  EXPECT_EQ(seen.user.load(), &seen);
  QS71_Vexo_SetDisplayCallBackEx(4, nullptr, nullptr);
  EXPECT_FALSE(doubles::decoder::FireDisplay(4, info));
}

struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
};

void QS71_CALL OnDisplayBlocks(const DisplayInfo* info) {
  auto* gate = static_cast<Gate*>(info->user);
  std::unique_lock<std::mutex> lock(gate->mutex);
  gate->entered = true;
  gate->changed.notify_all();
  gate->changed.wait(lock, [gate] { return gate->open; });
}

TEST_F(DoublesTest, FreePortWaitsForCallbacksInFlight) {
  Gate gate;
  QS71_Vexo_SetDisplayCallBackEx(1, OnDisplayBlocks, &gate);
  doubles::FakeThread display([] { doubles::decoder::FireDisplay(1, DisplayInfo{}); });
  {
    std::unique_lock<std::mutex> lock(gate.mutex);
    gate.changed.wait(lock, [&] { return gate.entered; });
  }
  std::atomic<bool> freed{false};
  doubles::FakeThread freeing([&] {
    QS71_Vexo_FreePort(1);
    freed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(freed.load());
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.open = true;
  }
  gate.changed.notify_all();
  freeing.Join();
  EXPECT_TRUE(freed.load());
  EXPECT_FALSE(doubles::decoder::HasDisplayCallback(1));
}

int32_t g_freedFromInside = -1;
void QS71_CALL OnDisplayFreesItsPort(const DisplayInfo*) {
  g_freedFromInside = QS71_Vexo_FreePort(2);
}

TEST_F(DoublesTest, FreePortFromInsideTheCallbackOfThatPortIsRefused) {
  QS71_Vexo_SetDisplayCallBackEx(2, OnDisplayFreesItsPort, nullptr);
  ASSERT_TRUE(doubles::decoder::FireDisplay(2, DisplayInfo{}));
  EXPECT_EQ(g_freedFromInside, 0);
  EXPECT_TRUE(doubles::decoder::HasDisplayCallback(2));
  EXPECT_EQ(QS71_Vexo_FreePort(2), 1);
  EXPECT_FALSE(doubles::decoder::HasDisplayCallback(2));
}

void DRAW_CALL OnViewDrawn(DRAW_View view, void* drawValue, void* user) {
  static_cast<std::vector<std::string>*>(user)->push_back(doubles::Ptr(view) + " " +
                                                          doubles::Ptr(drawValue));
}

TEST_F(DoublesTest, RenderHandsOutViewsAndDrawsOnPresent) {
  std::vector<std::string> drawn;
  DRAW_View view = nullptr;
  EXPECT_EQ(DRAW_AllocView(0, &view), 0);
  EXPECT_EQ(view, reinterpret_cast<DRAW_View>(0x1000));
  DRAW_RegisterDrawFun(view, OnViewDrawn, &drawn);
  const uint8_t frame[24] = {};
  const uint8_t* planes[3] = {frame, frame + 20, frame + 16};
  DRAW_Display(view, planes, 1);
  EXPECT_EQ(drawn, Log{"0x1000 null"});
  doubles::render::DrawOnPresent(true, reinterpret_cast<void*>(0x55));
  DRAW_RefreshBackSurface(view);
  doubles::render::ReturnsOnCall("DRAW_Display", 2, 5);
  EXPECT_EQ(DRAW_Display(view, planes, 1), 5);
  doubles::render::DrawOnPresent(false);
  DRAW_Display(view, planes, 1);
  EXPECT_EQ(drawn, (Log{"0x1000 null", "0x1000 0x55"}));
  const SurfaceDesc desc{22, 16, 33, 16, 3, 3};
  DRAW_CreateSurface(view, reinterpret_cast<void*>(0x99), 1, &desc, 1, 0);
  EXPECT_EQ(doubles::CallsTo("DRAW_CreateSurface"),
            Log{"DRAW_CreateSurface(0x1000, 0x99, 1, {22, 16, 33, 16, 3, 3}, 1, 0)"});
  EXPECT_EQ(doubles::CallsTo("DRAW_Display").back(),
            "DRAW_Display(0x1000, [" + doubles::Ptr(frame) + ", " + doubles::Ptr(frame + 20) +
                ", " + doubles::Ptr(frame + 16) + "], 1)");
}

DRAW_View g_drawnView = nullptr;
std::vector<int32_t> g_fromInside;
void DRAW_CALL CallTheViewFromItsDrawFunction(DRAW_View, void*, void*) {
  g_fromInside.push_back(DRAW_RefreshBackSurface(g_drawnView));
  g_fromInside.push_back(DRAW_FreeView(g_drawnView));
}

TEST_F(DoublesTest, RenderRefusesACallOnAViewFromInsideItsOwnDrawing) {
  ASSERT_EQ(DRAW_AllocView(0, &g_drawnView), 0);
  DRAW_RegisterDrawFun(g_drawnView, CallTheViewFromItsDrawFunction, nullptr);
  g_fromInside.clear();
  EXPECT_EQ(DRAW_RefreshBackSurface(g_drawnView), 0);
  EXPECT_EQ(g_fromInside, (std::vector<int32_t>{-2, -2}));
  EXPECT_EQ(doubles::render::SelfBlockedCalls(), 2);
  EXPECT_EQ(doubles::render::LiveViews(), 1);
}

struct HeldView {
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
};
void DRAW_CALL HoldTheView(DRAW_View, void*, void* user) {
  auto* held = static_cast<HeldView*>(user);
  held->entered = true;
  while (!held->release) {
    std::this_thread::yield();
  }
}

TEST_F(DoublesTest, RenderMakesAnotherThreadWaitForACallOnTheSameView) {
  HeldView held;
  DRAW_View view = nullptr;
  ASSERT_EQ(DRAW_AllocView(0, &view), 0);
  DRAW_RegisterDrawFun(view, HoldTheView, &held);
  doubles::FakeThread drawer([view] { DRAW_RefreshBackSurface(view); });
  while (!held.entered) {
    std::this_thread::yield();
  }
  std::atomic<bool> freed{false};
  doubles::FakeThread freer([&] {
    DRAW_FreeView(view);
    freed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(freed);
  held.release = true;
  freer.Join();
  EXPECT_TRUE(freed);
  EXPECT_EQ(doubles::render::LiveViews(), 0);
}

}  // namespace
