// The plugin on the real decoder library, with a draw callback that calls
// back into the plugin on its own handle: a refresh while paused, an opening
// on a handle that plays, and stops racing the callback all return (a hang
// is ended by the watchdog and fails the program).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "eventually.h"
#include "media_fixture.h"
#include "outside/decoder.h"
#include "playplugin.h"
#include "qs71_linux.h"
#include "x11_fixture.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Eventually;

// What the host's draw callback does: asks the picture size of its own
// handle (the query every host makes to lay out what it draws). Once the
// host wants to stop, the next drawing says it is inside and keeps asking
// for a while, so that the host's stop or opening meets a callback inside
// the plugin.
struct Drawing {
  PlayHandle* handle = nullptr;
  std::atomic<int> draws{0};
  std::atomic<int> refused{0};   // answers other than the clip's size
  std::atomic<int> recorded{0};  // errors recorded on the drawing thread
  std::atomic<bool> stopWanted{false};
  std::atomic<bool> inside{false};
  std::atomic<std::thread::id> lastThread{};

  void Draw() {
    lastThread = std::this_thread::get_id();
    AskSize();
    if (stopWanted.exchange(false)) {
      inside = true;
      const auto until = std::chrono::steady_clock::now() + 20ms;
      while (std::chrono::steady_clock::now() < until) {
        AskSize();
      }
    }
    draws.fetch_add(1);
  }

  void AskSize() {
    int32_t width = 0;
    int32_t height = 0;
    if (Play_GetPictureSize(handle, &width, &height) != 0 || width != 160 || height != 120) {
      refused.fetch_add(1);
      if (Play_GetLastError(handle) != 0) {
        recorded.fetch_add(1);
      }
    }
  }
};

void PLAYPLUGIN_CALL OnDraw(int32_t /*port*/, void* /*drawValue*/, void* user) {
  static_cast<Drawing*>(user)->Draw();
}

class CallbackLocksTest : public X11Test {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    MakeWindow(160, 120);
    ASSERT_EQ(Play_Init(), 0);
    drawing.handle = Play_GetPlayHandle();
    ASSERT_NE(drawing.handle, nullptr);
    ASSERT_EQ(Play_SetDrawCallback(drawing.handle, OnDraw, &drawing), 0);
  }
  void TearDown() override {
    if (drawing.handle != nullptr) {
      EXPECT_EQ(Play_Stop(drawing.handle), 0);
      EXPECT_EQ(Play_FreePlayHandle(drawing.handle), 0);
      EXPECT_EQ(Play_Fini(), 0);
    }
    X11Test::TearDown();
  }

  // Plays the clip into the window until the host has drawn on a picture.
  void PlayUntilDrawn(const media::Clip& clip) {
    const int drawn = drawing.draws.load();
    ASSERT_EQ(Play_OpenFile(drawing.handle, clip.path.c_str()), 0);
    ASSERT_EQ(Play_Play(drawing.handle, reinterpret_cast<PlayWindow>(window)), 0);
    ASSERT_TRUE(Eventually([&] { return drawing.draws.load() > drawn; }));
  }

  Drawing drawing;
};

TEST_F(CallbackLocksTest, ARefreshWhilePausedLetsTheDrawCallbackCallIn) {
  PlayUntilDrawn(media::Make("long.mp4", "-c:v libx264", "", 250));
  ASSERT_EQ(Play_Pause(drawing.handle, 1), 0);
  const int drawn = drawing.draws.load();
  EXPECT_EQ(Play_RefreshPlay(drawing.handle), 0);
  // The refresh drew on this thread, and the size asked from inside came.
  EXPECT_EQ(drawing.draws.load(), drawn + 1);
  EXPECT_EQ(drawing.lastThread.load(), std::this_thread::get_id());
  EXPECT_EQ(drawing.refused.load(), 0);
  EXPECT_EQ(Play_GetLastError(drawing.handle), 0);
}

// Made while the draw callback asks the size over and over: the decoder
// refuses a second opening ("wrong order") and the plugin then closes the
// medium playing, which joins the thread that draws.
TEST_F(CallbackLocksTest, AnOpeningOnAHandleThatPlaysIsRefusedWithoutAHang) {
  const media::Clip& clip = media::Make("long.mp4", "-c:v libx264", "", 250);
  const auto whileInside = [&](auto open) {
    PlayUntilDrawn(clip);
    drawing.inside = false;
    drawing.stopWanted = true;
    EXPECT_TRUE(Eventually([&] { return drawing.inside.load(); }));
    EXPECT_EQ(open(), -1);
    EXPECT_EQ(Play_GetLastError(drawing.handle), PLAY_ERR_DECODER(QS71_ERR_WRONG_ORDER));
    EXPECT_EQ(Play_Stop(drawing.handle), 0);
  };
  whileInside([&] { return Play_OpenFile(drawing.handle, media::H264Ts().path.c_str()); });
  whileInside([&] { return Play_OpenStream(drawing.handle, nullptr, 0, 409600); });
  EXPECT_EQ(drawing.recorded.load(), 0);
}

// Each stop is made while the draw callback asks the size over and over:
// the stop waits for it to return. Once the stop has begun the plugin
// refuses the callback's queries (the handle no longer plays), silently.
TEST_F(CallbackLocksTest, StopsMeetingTheDrawCallbackInsideThePluginReturn) {
  const media::Clip& clip = media::Make("long.mp4", "-c:v libx264", "", 250);
  for (int round = 0; round < 5; ++round) {
    PlayUntilDrawn(clip);
    drawing.inside = false;
    drawing.stopWanted = true;
    ASSERT_TRUE(Eventually([&] { return drawing.inside.load(); }));
    ASSERT_EQ(Play_Stop(drawing.handle), 0) << "round " << round;
    EXPECT_EQ(Play_GetLastError(drawing.handle), 0) << "round " << round;
  }
  EXPECT_EQ(drawing.recorded.load(), 0);
}

// The same at the decoder: its Stop joins the display thread while the
// draw callback there asks the picture size, which always comes, and makes
// a control, which is done or, while the stop waits for this thread,
// refused ("wrong order").
struct DecoderDrawing {
  int32_t port = -1;
  std::atomic<bool> stopWanted{false};
  std::atomic<bool> inside{false};
  std::atomic<int> draws{0};
  std::atomic<int> answers{0};
  std::atomic<int> wrong{0};
  std::atomic<int> controlsDone{0};
  std::atomic<int> controlsRefused{0};

  void Ask() {
    int32_t width = 0;
    int32_t height = 0;
    const bool right =
        QS71_Vexo_GetPictureSize(port, &width, &height) == 1 && width == 160 && height == 120;
    (right ? answers : wrong).fetch_add(1);
    if (QS71_Vexo_ThrowBFrameNum(port, 0) == 1) {
      controlsDone.fetch_add(1);
    } else if (QS71_Vexo_GetLastError(port) == QS71_ERR_WRONG_ORDER) {
      controlsRefused.fetch_add(1);
    } else {
      wrong.fetch_add(1);
    }
  }
};

void QS71_CALL OnDecoderDraw(int32_t /*port*/, void* /*drawValue*/, void* user) {
  auto& drawing = *static_cast<DecoderDrawing*>(user);
  drawing.Ask();
  if (drawing.stopWanted.exchange(false)) {
    drawing.inside = true;
    const auto until = std::chrono::steady_clock::now() + 20ms;
    while (std::chrono::steady_clock::now() < until) {
      drawing.Ask();
    }
  }
  drawing.draws.fetch_add(1);
}

class DecoderCallbackLocksTest : public X11Test {};

TEST_F(DecoderCallbackLocksTest, AStopMeetingTheDrawCallbackInsideTheDecoderReturns) {
  const media::Clip& clip = media::Make("long.mp4", "-c:v libx264", "", 250);
  MakeWindow(160, 120);
  DecoderDrawing drawing;
  ASSERT_EQ(QS71_Vexo_GetPort(&drawing.port), 1);
  ASSERT_EQ(QS71_Vexo_RegisterDrawFun(drawing.port, OnDecoderDraw, &drawing), 1);
  ASSERT_EQ(QS71_Vexo_OpenFile(drawing.port, clip.path.c_str()), 1);
  for (int round = 0; round < 5; ++round) {
    const int drawn = drawing.draws.load();
    ASSERT_EQ(QS71_Vexo_Play(drawing.port, reinterpret_cast<void*>(window)), 1);
    ASSERT_TRUE(Eventually([&] { return drawing.draws.load() > drawn; }));
    drawing.inside = false;
    drawing.stopWanted = true;
    ASSERT_TRUE(Eventually([&] { return drawing.inside.load(); }));
    EXPECT_EQ(QS71_Vexo_Stop(drawing.port), 1) << "round " << round;
  }
  EXPECT_EQ(drawing.wrong.load(), 0);
  EXPECT_GT(drawing.answers.load(), 5);
  EXPECT_GT(drawing.controlsDone.load(), 0);     // before each stop
  EXPECT_GT(drawing.controlsRefused.load(), 0);  // while one waited

  EXPECT_EQ(QS71_Vexo_FreePort(drawing.port), 1);
}

// A run stopped from the decoding thread's own callback ends when that
// callback returns: a Play from the same callback is refused, and the next
// Play from the host starts a new run only once the old thread is joined.
struct StopFromDecoding {
  int32_t port = -1;
  std::atomic<bool> armed{true};
  std::atomic<bool> done{false};
  int32_t stopped = -1;
  int32_t played = -1;
  int32_t playError = -1;
};

void QS71_CALL OnDecodedStop(int32_t /*port*/, const uint8_t* /*buffer*/, int32_t /*size*/,
                             const QS71_FrameInfo* /*info*/, void* user, int32_t /*reserved*/) {
  auto& test = *static_cast<StopFromDecoding*>(user);
  if (!test.armed.exchange(false)) {
    return;
  }
  test.stopped = QS71_Vexo_Stop(test.port);
  test.played = QS71_Vexo_Play(test.port, nullptr);
  test.playError = QS71_Vexo_GetLastError(test.port);
  test.done = true;
}

TEST(DecoderRunTest, APlayAfterAStopFromTheDecodingThreadWaitsForItsRunToEnd) {
  const media::Clip& clip = media::Make("long.mp4", "-c:v libx264", "", 250);
  StopFromDecoding test;
  ASSERT_EQ(QS71_Vexo_GetPort(&test.port), 1);
  ASSERT_EQ(QS71_Vexo_OpenFile(test.port, clip.path.c_str()), 1);
  ASSERT_EQ(QS71_Vexo_SetDecCallBackExMend(test.port, OnDecodedStop, nullptr, 0, &test), 1);
  ASSERT_EQ(QS71_Vexo_Play(test.port, nullptr), 1);
  ASSERT_TRUE(Eventually([&] { return test.done.load(); }));
  EXPECT_EQ(test.stopped, 1);
  EXPECT_EQ(test.played, 0);
  EXPECT_EQ(test.playError, QS71_ERR_WRONG_ORDER);
  for (int round = 0; round < 3; ++round) {
    test.done = false;
    test.armed = true;
    ASSERT_EQ(QS71_Vexo_Play(test.port, nullptr), 1) << "round " << round;
    ASSERT_TRUE(Eventually([&] { return test.done.load(); })) << "round " << round;
  }
  EXPECT_EQ(QS71_Vexo_FreePort(test.port), 1);
}

}  // namespace
