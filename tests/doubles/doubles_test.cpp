// The fakes behave as the tests of the plugin rely on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "doubles.h"
// Last: the Linux library's header brings in Xlib's macros.
#include "render_errors.h"

namespace {

using doubles::Calls;
using Log = std::vector<std::string>;

// The fakes keep their scripts, log and ports for the whole process, so whatever one test leaves
// behind would show up in the next. Resetting on both sides keeps a test independent of the order
// in which the tests run. The decoder's reset also waits until no callback is in flight.
class DoublesTest : public testing::Test {
 protected:
  void SetUp() override { doubles::ResetAll(); }
  void TearDown() override { doubles::ResetAll(); }
};

// A 16 x 16 frame in the plugin's layout (V before U) and a surface for it.
const uint8_t kFrame[16 * 16 * 3 / 2] = {};
// The planes are passed as Y, U, V while the buffer holds V before U. Y takes 16 * 16 = 256 bytes
// and each chroma plane 8 * 8 = 64, so V starts at 256, U at 320, and the frame ends at 384, the
// size of kFrame.
const uint8_t* const kPlanes[3] = {kFrame, kFrame + 320, kFrame + 256};
// The third and fourth values follow from the width as in MakeSurfaceOf: 3 * 16 / 2 = 24 and 3 *
// 16 / 4 = 12. The fifth is the format, and 3 is one the fake accepts.
const SurfaceDesc kDesc{16, 16, 24, 12, 3, 3};
void* const kWindowId = reinterpret_cast<void*>(0x99);

// Returns the library's number instead of asserting, so that it serves both for setting a view up
// and for expecting a refusal.
int32_t MakeSurface(DRAW_View view, const SurfaceDesc& desc = kDesc) {
  return DRAW_CreateSurface(view, kWindowId, 1, &desc, 1, 0);
}
int32_t ShowFrame(DRAW_View view) { return DRAW_Display(view, kPlanes, 1); }

// The calls are chosen so that each kind of argument passes through the log once: text, a float,
// out-arguments, a null pointer, a byte and a handle.
TEST_F(DoublesTest, CallsAreLoggedInOrderWithTheirArguments) {
  // The values differ so that the log shows what the out-arguments held before the call wrote to
  // them: &5 and &0. After the call both hold the scripted size, which is 0 x 0 after a reset.
  int32_t width = 5;
  int32_t height = 0;
  QS71_Vexo_OpenFile(2, "clip.mp4");
  QS71_Vexo_SetPlayPos(2, 0.25f);
  QS71_Vexo_GetPictureSize(2, &width, &height);
  QS71_Vexo_Play(2, nullptr);
  // The argument is a uint8_t. It has to appear as the number 200 and not as a character.
  QS71_Vexo_Pause(2, 200);
  // No view was allocated, so this handle is made up. The call still has to reach the log, because
  // logging does not depend on whether the call is accepted.
  DRAW_RefreshBackSurface(reinterpret_cast<DRAW_View>(0x1000));
  // The extra parentheses around Log keep the preprocessor from splitting the braced list at its
  // commas into several macro arguments.
  EXPECT_EQ(Calls(), (Log{"QS71_Vexo_OpenFile(2, clip.mp4)", "QS71_Vexo_SetPlayPos(2, 0.25)",
                          "QS71_Vexo_GetPictureSize(2, &5, &0)", "QS71_Vexo_Play(2, null)",
                          "QS71_Vexo_Pause(2, 200)", "DRAW_RefreshBackSurface(0x1000)"}));
  EXPECT_EQ(doubles::CallsTo("DRAW_"), Log{"DRAW_RefreshBackSurface(0x1000)"});
}

// Covers the defaults, a result for one numbered call, a lasting result, and the rule that a call
// refused for its view does not use up the script.
TEST_F(DoublesTest, ResultsFollowTheScript) {
  EXPECT_EQ(QS71_Vexo_Fast(0), 1);
  EXPECT_EQ(QS71_Vexo_GetFileTime(0), 0u);
  // Calls are counted from the reset, not from this line. One Fast call was made above, so the
  // next is number 2 and answers 1, number 3 answers 0, and number 4 is back at the default 1.
  doubles::decoder::ReturnsOnCall("QS71_Vexo_Fast", 3, 0);
  EXPECT_EQ(QS71_Vexo_Fast(0), 1);
  EXPECT_EQ(QS71_Vexo_Fast(0), 0);
  EXPECT_EQ(QS71_Vexo_Fast(0), 1);
  doubles::decoder::Returns("QS71_Vexo_GetVolume", 65535);
  // 65535 is the largest uint16_t, so this also checks that a result survives the way through the
  // script's double without loss.
  EXPECT_EQ(QS71_Vexo_GetVolume(0), 65535);
  doubles::decoder::SetLastError(12);
  EXPECT_EQ(QS71_Vexo_GetLastError(0), 12);
  EXPECT_EQ(doubles::decoder::CallCount("QS71_Vexo_Fast"), 4);
  // As a double this is 2147483649, which is above the int32_t range. The caller has to get the
  // same 32 bits back, that is -2147483647.
  doubles::render::Returns("DRAW_Display", 0x80000001u);
  DRAW_View view = nullptr;
  DRAW_AllocView(0, &view);
  // Without a surface the display call below would be refused before the script is asked, and the
  // scripted number would not be seen.
  ASSERT_EQ(MakeSurface(view), 0);
  EXPECT_EQ(ShowFrame(view), static_cast<int32_t>(0x80000001u));
  EXPECT_EQ(doubles::render::MisusedViews(), 0);
  DRAW_FreeView(view);
  // The handle is stale now. The refusal wins over the scripted result and is counted as a misused
  // view.
  EXPECT_EQ(ShowFrame(view), RENDIX_ERR_BAD_VIEW);
  EXPECT_EQ(doubles::render::MisusedViews(), 1);
  EXPECT_EQ(doubles::render::CallCount("DRAW_Display"), 1);  // the refused call is not the script's
}

// Traces the port counter: 0 after a reset, then 7 from the script, then 8 because counting goes
// on from the last scripted port.
TEST_F(DoublesTest, PortsComeFromTheScriptThenCountOn) {
  int32_t port = -1;
  EXPECT_EQ(QS71_Vexo_GetPort(&port), 1);
  EXPECT_EQ(port, 0);
  doubles::decoder::SetPorts({7});
  QS71_Vexo_GetPort(&port);
  EXPECT_EQ(port, 7);
  QS71_Vexo_GetPort(&port);
  EXPECT_EQ(port, 8);
  // A scripted failure must leave the out-argument alone. Setting port to -1 first makes a write
  // visible.
  doubles::decoder::Returns("QS71_Vexo_GetPort", 0);
  port = -1;
  EXPECT_EQ(QS71_Vexo_GetPort(&port), 0);
  EXPECT_EQ(port, -1);
}

// What the callbacks observed. The fields are atomic because a callback may run on another thread
// than the test that reads them.
struct Seen {
  std::atomic<int> calls{0};
  std::atomic<void*> user{nullptr};
  std::atomic<int32_t> width{0};
};

// Takes its Seen from info->user, which works only because firing puts the registered user pointer
// into the info.
void QS71_CALL OnDisplaySeen(const DisplayInfo* info) {
  auto* seen = static_cast<Seen*>(info->user);
  seen->width = info->width;
  seen->user = info->user;
  seen->calls.fetch_add(1);
}

void QS71_CALL OnFileEndSeen(int32_t /*port*/, void* user) {
  static_cast<Seen*>(user)->calls.fetch_add(1);
}

// A callback fires only while one is registered for that port, and gets the user pointer given at
// registration. The display callback runs on the test's thread, the file-end one on a second
// thread, and together they make the 2 calls expected.
TEST_F(DoublesTest, CallbacksFireWithTheirRegisteredUserOnAnyThread) {
  Seen seen;
  EXPECT_FALSE(doubles::decoder::FireDisplay(4, DisplayInfo{}));
  QS71_Vexo_SetDisplayCallBackEx(4, OnDisplaySeen, &seen);
  QS71_Vexo_SetFileEndCallback(4, OnFileEndSeen, &seen);
  // The user field stays null here, so the pointer seen later can only have come from the
  // registration.
  DisplayInfo info{};
  info.width = 704;
  EXPECT_TRUE(doubles::decoder::FireDisplay(4, info));
  // Join comes before the checks, so the second callback has certainly been counted by then.
  doubles::FakeThread([] { doubles::decoder::FireFileEnd(4); }).Join();
  EXPECT_EQ(seen.calls.load(), 2);
  EXPECT_EQ(seen.width.load(), 704);
  EXPECT_EQ(seen.user.load(), &seen);
  // Registering null takes the callback away. The port stays known to the fake, but firing reports
  // false.
  QS71_Vexo_SetDisplayCallBackEx(4, nullptr, nullptr);
  EXPECT_FALSE(doubles::decoder::FireDisplay(4, info));
}

// Holds a callback at a known point. The callback sets entered and then waits for open, and the
// test does the reverse. Both flags belong to mutex, and the one condition variable announces
// either change.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
};

// The wait gives up the mutex while it sleeps, otherwise the test could not take it to set open.
// Checking the flag in the predicate covers both an early open and a spurious wakeup.
void QS71_CALL OnDisplayBlocks(const DisplayInfo* info) {
  auto* gate = static_cast<Gate*>(info->user);
  std::unique_lock<std::mutex> lock(gate->mutex);
  gate->entered = true;
  gate->changed.notify_all();
  gate->changed.wait(lock, [gate] { return gate->open; });
}

// One thread stays inside a display callback while a second frees the port. The free may finish
// only after the gate has opened.
TEST_F(DoublesTest, FreePortWaitsForCallbacksInFlight) {
  Gate gate;
  QS71_Vexo_SetDisplayCallBackEx(1, OnDisplayBlocks, &gate);
  doubles::FakeThread display([] { doubles::decoder::FireDisplay(1, DisplayInfo{}); });
  {
    std::unique_lock<std::mutex> lock(gate.mutex);
    // Without this wait the free could run before the callback has started, find nothing in flight
    // and return at once.
    gate.changed.wait(lock, [&] { return gate.entered; });
  }
  std::atomic<bool> freed{false};
  doubles::FakeThread freeing([&] {
    QS71_Vexo_FreePort(1);
    freed = true;
  });
  // The fake reports that the free is really blocked, so no sleep is needed to guess when that is
  // so. The limit only bounds a failing run.
  ASSERT_TRUE(doubles::decoder::AwaitWaitingCalls(1, std::chrono::seconds(10)));
  EXPECT_FALSE(freed.load());
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.open = true;
  }
  gate.changed.notify_all();
  freeing.Join();
  EXPECT_TRUE(freed.load());
  // The free has erased the port's entry, and the registration went with it.
  EXPECT_FALSE(doubles::decoder::HasDisplayCallback(1));
}

// Stop and the closes join the port's threads in the real library: they
// return once a callback in flight on another thread has returned.
TEST_F(DoublesTest, StopAndClosesWaitForCallbacksInFlightOnOtherThreads) {
  // The three functions share one signature, so a single loop covers them. The callback is
  // registered again on each pass because the Gate it points to is a new one.
  for (auto stop : {QS71_Vexo_Stop, QS71_Vexo_CloseFile, QS71_Vexo_CloseStream}) {
    Gate gate;
    QS71_Vexo_SetDisplayCallBackEx(3, OnDisplayBlocks, &gate);
    doubles::FakeThread display([] { doubles::decoder::FireDisplay(3, DisplayInfo{}); });
    {
      std::unique_lock<std::mutex> lock(gate.mutex);
      gate.changed.wait(lock, [&] { return gate.entered; });
    }
    std::atomic<bool> stopped{false};
    doubles::FakeThread stopping([&] {
      EXPECT_EQ(stop(3), 1);
      stopped = true;
    });
    // A count of 1 is right on each pass, since the previous stop took itself off the count before
    // it returned.
    ASSERT_TRUE(doubles::decoder::AwaitWaitingCalls(1, std::chrono::seconds(10)));
    EXPECT_FALSE(stopped.load());
    {
      std::lock_guard<std::mutex> lock(gate.mutex);
      gate.open = true;
    }
    gate.changed.notify_all();
    stopping.Join();
    // The callback uses the Gate on this pass's stack, so its thread is joined before the Gate
    // goes out of scope.
    display.Join();
    EXPECT_TRUE(stopped.load());
  }
}

// Starts at -1 so that a callback that never ran cannot be taken for one whose calls returned a
// result.
int32_t g_stoppedFromInside = -1;
// Each of the two calls answers 1 when it returns, so the sum is 2.
void QS71_CALL OnDisplayStopsItsPort(const DisplayInfo*) {
  g_stoppedFromInside = QS71_Vexo_Stop(5) + QS71_Vexo_CloseFile(5);
}

// Firing runs the callback on this very thread. The one callback in flight on port 5 is the
// caller's own, so Stop and CloseFile find nothing to wait for. A wait here would hang the test.
TEST_F(DoublesTest, StopFromInsideACallbackOfThePortDoesNotWaitForItself) {
  QS71_Vexo_SetDisplayCallBackEx(5, OnDisplayStopsItsPort, nullptr);
  ASSERT_TRUE(doubles::decoder::FireDisplay(5, DisplayInfo{}));
  EXPECT_EQ(g_stoppedFromInside, 2);
}

int32_t g_freedFromInside = -1;
void QS71_CALL OnDisplayFreesItsPort(const DisplayInfo*) {
  g_freedFromInside = QS71_Vexo_FreePort(2);
}

// The refusal must answer 0 and leave the registration in place. The same call made from outside
// the callback then succeeds and removes it.
TEST_F(DoublesTest, FreePortFromInsideTheCallbackOfThatPortIsRefused) {
  QS71_Vexo_SetDisplayCallBackEx(2, OnDisplayFreesItsPort, nullptr);
  ASSERT_TRUE(doubles::decoder::FireDisplay(2, DisplayInfo{}));
  EXPECT_EQ(g_freedFromInside, 0);
  EXPECT_TRUE(doubles::decoder::HasDisplayCallback(2));
  EXPECT_EQ(QS71_Vexo_FreePort(2), 1);
  EXPECT_FALSE(doubles::decoder::HasDisplayCallback(2));
}

// Writes the view and the draw value as one line into the vector passed as user, so a test can
// compare whole draws as text.
void DRAW_CALL OnViewDrawn(DRAW_View view, void* drawValue, void* user) {
  static_cast<std::vector<std::string>*>(user)->push_back(doubles::Ptr(view) + " " +
                                                          doubles::Ptr(drawValue));
}

// Follows one view from its allocation through several presents. Only two of them draw: the first
// display, with a null draw value, and the refresh after the value was set to 0x55.
TEST_F(DoublesTest, RenderHandsOutViewsAndDrawsOnPresent) {
  std::vector<std::string> drawn;
  DRAW_View view = nullptr;
  EXPECT_EQ(DRAW_AllocView(0, &view), 0);
  EXPECT_EQ(view, reinterpret_cast<DRAW_View>(0x1000));
  DRAW_RegisterDrawFun(view, OnViewDrawn, &drawn);
  const SurfaceDesc desc{22, 16, 33, 16, 3, 3};
  EXPECT_EQ(DRAW_CreateSurface(view, reinterpret_cast<void*>(0x99), 1, &desc, 1, 0), 0);
  EXPECT_EQ(doubles::CallsTo("DRAW_CreateSurface"),
            Log{"DRAW_CreateSurface(0x1000, 0x99, 1, {22, 16, 33, 16, 3, 3}, 1, 0)"});
  const uint8_t frame[22 * 16 * 3 / 2] = {};
  // Same layout as kFrame at 22 x 16: Y takes 352 bytes and each chroma plane 11 * 8 = 88, so V is
  // at 352 and U at 440.
  const uint8_t* planes[3] = {frame, frame + 440, frame + 352};
  EXPECT_EQ(DRAW_Display(view, planes, 1), 0);
  EXPECT_EQ(drawn, Log{"0x1000 null"});
  doubles::render::DrawOnPresent(true, reinterpret_cast<void*>(0x55));
  EXPECT_EQ(DRAW_RefreshBackSurface(view), 0);
  // The display above was call 1, so this one fails with 5. A failed display does not draw, even
  // though drawing is switched on.
  doubles::render::ReturnsOnCall("DRAW_Display", 2, 5);
  EXPECT_EQ(DRAW_Display(view, planes, 1), 5);
  doubles::render::DrawOnPresent(false);
  EXPECT_EQ(DRAW_Display(view, planes, 1), 0);
  EXPECT_EQ(drawn, (Log{"0x1000 null", "0x1000 0x55"}));
  EXPECT_EQ(doubles::CallsTo("DRAW_Display").back(),
            "DRAW_Display(0x1000, [" + doubles::Ptr(frame) + ", " + doubles::Ptr(frame + 440) +
                ", " + doubles::Ptr(frame + 352) + "], 1)");
}

// The draw function reads the view from here, and the test must set it before the first frame is
// shown.
DRAW_View g_drawnView = nullptr;
std::vector<int32_t> g_fromInside;
// Stores the answers for the test to check after the display call has returned.
void DRAW_CALL CallTheViewFromItsDrawFunction(DRAW_View, void*, void*) {
  g_fromInside.push_back(DRAW_RefreshBackSurface(g_drawnView));
  g_fromInside.push_back(DRAW_FreeView(g_drawnView));
}

// The real library would never return from these calls: the fake counts
// them, which is what the plugin's tests check, and answers -2.
TEST_F(DoublesTest, RenderRefusesACallOnAViewFromInsideItsOwnDrawing) {
  ASSERT_EQ(DRAW_AllocView(0, &g_drawnView), 0);
  ASSERT_EQ(MakeSurface(g_drawnView), 0);
  DRAW_RegisterDrawFun(g_drawnView, CallTheViewFromItsDrawFunction, nullptr);
  g_fromInside.clear();
  EXPECT_EQ(ShowFrame(g_drawnView), 0);
  EXPECT_EQ(g_fromInside, (std::vector<int32_t>{-2, -2}));
  EXPECT_EQ(doubles::render::SelfBlockedCalls(), 2);
  EXPECT_EQ(doubles::render::LiveViews(), 1);
  // A refused call does not reach the script, so the count stays 0 although the call was made.
  EXPECT_EQ(doubles::render::CallCount("DRAW_RefreshBackSurface"), 0);
}

// Two flags between the test and the draw function: entered says the view is being drawn, release
// lets the drawing end.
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

// The drawing thread keeps the view busy inside its draw function, so a free from another thread
// has to wait. It is not refused, as it would be on the drawing thread itself.
TEST_F(DoublesTest, RenderMakesAnotherThreadWaitForACallOnTheSameView) {
  HeldView held;
  DRAW_View view = nullptr;
  ASSERT_EQ(DRAW_AllocView(0, &view), 0);
  ASSERT_EQ(MakeSurface(view), 0);
  DRAW_RegisterDrawFun(view, HoldTheView, &held);
  std::atomic<bool> drawerDone{false};
  doubles::FakeThread drawer([view, &drawerDone] {
    ShowFrame(view);
    drawerDone = true;
  });
  // Looking at drawerDone as well ends the loop if the display returned without drawing. The
  // assertion below then fails instead of the test spinning forever.
  while (!held.entered && !drawerDone) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(held.entered);
  std::atomic<bool> freed{false};
  doubles::FakeThread freer([&] {
    DRAW_FreeView(view);
    freed = true;
  });
  ASSERT_TRUE(doubles::render::AwaitWaitingCalls(1, std::chrono::seconds(10)));
  EXPECT_FALSE(freed);
  held.release = true;
  freer.Join();
  EXPECT_TRUE(freed);
  EXPECT_EQ(doubles::render::LiveViews(), 0);
}

// ---- The render library's refusals ----------------------------------------

std::atomic<int> g_draws{0};
void DRAW_CALL CountDraw(DRAW_View, void*, void*) { g_draws.fetch_add(1); }

void NoSurface(DRAW_View) {}
// The preparing functions return void because gtest's ASSERT macros need that. A failed assertion
// leaves only the function it stands in, so the test asks HasFatalFailure afterwards.
void Surfaced(DRAW_View view) { ASSERT_EQ(MakeSurface(view), 0); }
void Shown(DRAW_View view) {
  Surfaced(view);
  ASSERT_EQ(ShowFrame(view), 0);
}
void ShownThenReleased(DRAW_View view) {
  Shown(view);
  ASSERT_EQ(DRAW_ReleaseSurface(view), 0);
}
void ShownThenSurfacedAgain(DRAW_View view) {
  Shown(view);
  Surfaced(view);
}
void ShownThenFreed(DRAW_View view) {
  Shown(view);
  ASSERT_EQ(DRAW_FreeView(view), 0);
}
// Such a surface can be made, and only showing a frame on it is refused. The derived values are 3
// * 1 / 2 = 1 and 3 * 1 / 4 = 0 in integer division.
void SurfacedOnePixelWide(DRAW_View view) {
  ASSERT_EQ(MakeSurface(view, SurfaceDesc{1, 16, 1, 0, 3, 3}), 0);
}
void SurfacedOnePixelHigh(DRAW_View view) {
  ASSERT_EQ(MakeSurface(view, SurfaceDesc{16, 1, 24, 12, 3, 3}), 0);
}

int32_t ShowPlanes(DRAW_View view, const uint8_t* y, const uint8_t* u, const uint8_t* v) {
  const uint8_t* planes[3] = {y, u, v};
  return DRAW_Display(view, planes, 1);
}
// The library's own calls as plain functions (they are __stdcall on 32-bit
// Windows).
int32_t AllocIntoNull(DRAW_View) { return DRAW_AllocView(0, nullptr); }
int32_t Repaint(DRAW_View view) { return DRAW_RefreshBackSurface(view); }
int32_t Free(DRAW_View view) { return DRAW_FreeView(view); }
int32_t DropSurface(DRAW_View view) { return DRAW_ReleaseSurface(view); }
// Derives the third and fourth values from the width, so that a row changes only the size or
// format it is about.
int32_t MakeSurfaceOf(DRAW_View view, uint32_t width, uint32_t height, uint32_t format) {
  return MakeSurface(view, SurfaceDesc{width, height, (3 * width) / 2, (3 * width) / 4, format, 3});
}

// A view brought into a state (before), then one call the library refuses:
// its number, no draw function run, the script not asked, and what a repaint
// of the view finds afterwards, which shows what the refusal left in place.
struct RenderRefusal {
  // Becomes part of the test's name, so it must be unique and consist of letters, digits and
  // underscores.
  const char* name;
  void (*before)(DRAW_View view);
  // The key under which the script counts the call. It must name the function that call really
  // invokes.
  const char* op;
  int32_t (*call)(DRAW_View view);
  int32_t refused;
  // RENDIX_OK here means that the old surface and its last frame both survived the refusal.
  int32_t repaintAfter;
};

constexpr RenderRefusal kRefusals[] = {
    {"AllocViewIntoNull", NoSurface, "DRAW_AllocView", AllocIntoNull, RENDIX_ERR_BAD_ARGUMENT,
     RENDIX_ERR_NO_SURFACE},
    // A refused surface keeps the old one, with its frame.
    {"SurfaceOnANullWindow", Shown, "DRAW_CreateSurface",
     [](DRAW_View view) { return DRAW_CreateSurface(view, nullptr, 1, &kDesc, 1, 0); },
     RENDIX_ERR_BAD_ARGUMENT, RENDIX_OK},
    {"SurfaceWithoutADesc", Shown, "DRAW_CreateSurface",
     [](DRAW_View view) { return DRAW_CreateSurface(view, kWindowId, 1, nullptr, 1, 0); },
     RENDIX_ERR_BAD_ARGUMENT, RENDIX_OK},
    {"SurfaceOfZeroWidth", Shown, "DRAW_CreateSurface",
     [](DRAW_View view) { return MakeSurfaceOf(view, 0, 16, 3); }, RENDIX_ERR_BAD_ARGUMENT,
     RENDIX_OK},
    {"SurfaceOfZeroHeight", Shown, "DRAW_CreateSurface",
     [](DRAW_View view) { return MakeSurfaceOf(view, 16, 0, 2); }, RENDIX_ERR_BAD_ARGUMENT,
     RENDIX_OK},
    {"SurfaceOfFormat1", Shown, "DRAW_CreateSurface",
     [](DRAW_View view) { return MakeSurfaceOf(view, 16, 16, 1); }, RENDIX_ERR_UNSUPPORTED,
     RENDIX_OK},
    {"SurfaceOfFormat4", Shown, "DRAW_CreateSurface",
     [](DRAW_View view) { return MakeSurfaceOf(view, 16, 16, 4); }, RENDIX_ERR_UNSUPPORTED,
     RENDIX_OK},
    {"DisplayWithoutASurface", NoSurface, "DRAW_Display", ShowFrame, RENDIX_ERR_NO_SURFACE,
     RENDIX_ERR_NO_SURFACE},
    {"DisplayAfterTheSurfaceWasReleased", ShownThenReleased, "DRAW_Display", ShowFrame,
     RENDIX_ERR_NO_SURFACE, RENDIX_ERR_NO_SURFACE},
    // A refused frame is not kept.
    {"DisplayOfNullPlanes", Surfaced, "DRAW_Display",
     [](DRAW_View view) { return DRAW_Display(view, nullptr, 1); }, RENDIX_ERR_BAD_ARGUMENT,
     RENDIX_ERR_NOTHING_SHOWN},
    {"DisplayWithoutY", Surfaced, "DRAW_Display",
     [](DRAW_View view) { return ShowPlanes(view, nullptr, kPlanes[1], kPlanes[2]); },
     RENDIX_ERR_BAD_ARGUMENT, RENDIX_ERR_NOTHING_SHOWN},
    {"DisplayWithoutU", Surfaced, "DRAW_Display",
     [](DRAW_View view) { return ShowPlanes(view, kPlanes[0], nullptr, kPlanes[2]); },
     RENDIX_ERR_BAD_ARGUMENT, RENDIX_ERR_NOTHING_SHOWN},
    {"DisplayWithoutV", Surfaced, "DRAW_Display",
     [](DRAW_View view) { return ShowPlanes(view, kPlanes[0], kPlanes[1], nullptr); },
     RENDIX_ERR_BAD_ARGUMENT, RENDIX_ERR_NOTHING_SHOWN},
    {"DisplayOnASurfaceOnePixelWide", SurfacedOnePixelWide, "DRAW_Display", ShowFrame,
     RENDIX_ERR_BAD_ARGUMENT, RENDIX_ERR_NOTHING_SHOWN},
    {"DisplayOnASurfaceOnePixelHigh", SurfacedOnePixelHigh, "DRAW_Display", ShowFrame,
     RENDIX_ERR_BAD_ARGUMENT, RENDIX_ERR_NOTHING_SHOWN},
    {"RefreshWithoutASurface", NoSurface, "DRAW_RefreshBackSurface", Repaint, RENDIX_ERR_NO_SURFACE,
     RENDIX_ERR_NO_SURFACE},
    {"RefreshAfterTheSurfaceWasReleased", ShownThenReleased, "DRAW_RefreshBackSurface", Repaint,
     RENDIX_ERR_NO_SURFACE, RENDIX_ERR_NO_SURFACE},
    {"RefreshBeforeTheFirstFrame", Surfaced, "DRAW_RefreshBackSurface", Repaint,
     RENDIX_ERR_NOTHING_SHOWN, RENDIX_ERR_NOTHING_SHOWN},
    {"RefreshOfANewSurface", ShownThenSurfacedAgain, "DRAW_RefreshBackSurface", Repaint,
     RENDIX_ERR_NOTHING_SHOWN, RENDIX_ERR_NOTHING_SHOWN},
    // Every call on a freed view.
    {"FreeAFreedView", ShownThenFreed, "DRAW_FreeView", Free, RENDIX_ERR_BAD_VIEW,
     RENDIX_ERR_BAD_VIEW},
    {"RegisterOnAFreedView", ShownThenFreed, "DRAW_RegisterDrawFun",
     [](DRAW_View view) { return DRAW_RegisterDrawFun(view, CountDraw, nullptr); },
     RENDIX_ERR_BAD_VIEW, RENDIX_ERR_BAD_VIEW},
    {"SurfaceOnAFreedView", ShownThenFreed, "DRAW_CreateSurface",
     [](DRAW_View view) { return MakeSurface(view); }, RENDIX_ERR_BAD_VIEW, RENDIX_ERR_BAD_VIEW},
    {"ReleaseSurfaceOfAFreedView", ShownThenFreed, "DRAW_ReleaseSurface", DropSurface,
     RENDIX_ERR_BAD_VIEW, RENDIX_ERR_BAD_VIEW},
    {"DisplayOnAFreedView", ShownThenFreed, "DRAW_Display", ShowFrame, RENDIX_ERR_BAD_VIEW,
     RENDIX_ERR_BAD_VIEW},
    {"RefreshOfAFreedView", ShownThenFreed, "DRAW_RefreshBackSurface", Repaint, RENDIX_ERR_BAD_VIEW,
     RENDIX_ERR_BAD_VIEW},
};

// How a failing case is named in gtest's report.
void PrintTo(const RenderRefusal& refusal, std::ostream* out) { *out << refusal.name; }

class RenderRefusalTest : public DoublesTest, public testing::WithParamInterface<RenderRefusal> {
 protected:
  // The base class resets the fakes first; doing it after the allocation would take the new view
  // away again.
  void SetUp() override {
    DoublesTest::SetUp();
    g_draws = 0;
    ASSERT_EQ(DRAW_AllocView(0, &view), 0);
    ASSERT_EQ(DRAW_RegisterDrawFun(view, CountDraw, nullptr), 0);
  }

  DRAW_View view = nullptr;
};

TEST_P(RenderRefusalTest, RefusedAsTheLinuxLibraryDoes) {
  const RenderRefusal& refusal = GetParam();
  refusal.before(view);
  ASSERT_FALSE(HasFatalFailure());
  // Counted after the preparation, because bringing a view into the shown state has already drawn
  // and used the script.
  const int drawsBefore = g_draws.load();
  const int answered = doubles::render::CallCount(refusal.op);
  // Empties only the log, so that exactly one entry is expected below. The script's call counts
  // are kept.
  doubles::ClearCalls();
  EXPECT_EQ(refusal.call(view), refusal.refused);
  EXPECT_EQ(doubles::Calls().size(), 1u);  // logged all the same
  EXPECT_EQ(g_draws.load(), drawsBefore);
  EXPECT_EQ(doubles::render::CallCount(refusal.op), answered);
  // Checked before the repaint, which on a freed view would be a second misuse.
  EXPECT_EQ(doubles::render::MisusedViews(), refusal.refused == RENDIX_ERR_BAD_VIEW ? 1 : 0);
  EXPECT_EQ(doubles::render::LiveViews(), refusal.refused == RENDIX_ERR_BAD_VIEW ? 0 : 1);
  EXPECT_EQ(DRAW_RefreshBackSurface(view), refusal.repaintAfter);
  EXPECT_EQ(g_draws.load(), drawsBefore + (refusal.repaintAfter == RENDIX_OK ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Render, RenderRefusalTest, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RenderRefusal>& refusal) {
                           return std::string(refusal.param.name);
                         });

// A script makes a call fail only where the library would carry it out, and
// the failure is as the library's own at that point: a surface that could
// not be made has dropped the old one; a frame that could not be put into
// the window is kept for the repaint.
TEST_F(DoublesTest, ScriptedRenderFailuresComeAfterTheRefusals) {
  // The counter is global and the fixture used here does not clear it.
  g_draws = 0;
  DRAW_View view = nullptr;
  ASSERT_EQ(DRAW_AllocView(0, &view), 0);
  ASSERT_EQ(DRAW_RegisterDrawFun(view, CountDraw, nullptr), 0);
  doubles::render::Returns("DRAW_CreateSurface", RENDIX_ERR_NO_DISPLAY);
  doubles::render::Returns("DRAW_Display", RENDIX_ERR_WINDOW_LOST);
  // Format 5 is refused before the script is asked, so the call is not counted and the next valid
  // one is still number 1.
  EXPECT_EQ(MakeSurface(view, SurfaceDesc{16, 16, 24, 12, 5, 3}), RENDIX_ERR_UNSUPPORTED);
  EXPECT_EQ(ShowFrame(view), RENDIX_ERR_NO_SURFACE);
  doubles::render::ReturnsOnCall("DRAW_CreateSurface", 1, RENDIX_OK);
  ASSERT_EQ(MakeSurface(view), RENDIX_OK);
  EXPECT_EQ(DRAW_Display(view, nullptr, 1), RENDIX_ERR_BAD_ARGUMENT);
  // The first display to reach the script. It fails without drawing, yet the refresh below can
  // draw this frame.
  EXPECT_EQ(ShowFrame(view), RENDIX_ERR_WINDOW_LOST);
  EXPECT_EQ(g_draws.load(), 0);
  doubles::render::ReturnsOnCall("DRAW_Display", 2, RENDIX_OK);
  EXPECT_EQ(DRAW_RefreshBackSurface(view), RENDIX_OK);  // the frame was kept
  EXPECT_EQ(ShowFrame(view), RENDIX_OK);
  // One draw from the refresh and one from the second display.
  EXPECT_EQ(g_draws.load(), 2);
  // The second counted call. The exception covered number 1 only, so the lasting result applies
  // again.
  EXPECT_EQ(MakeSurface(view), RENDIX_ERR_NO_DISPLAY);
  EXPECT_EQ(DRAW_RefreshBackSurface(view), RENDIX_ERR_NO_SURFACE);  // the old one went
  EXPECT_EQ(doubles::render::CallCount("DRAW_CreateSurface"), 2);
  EXPECT_EQ(doubles::render::CallCount("DRAW_Display"), 2);
}

}  // namespace
