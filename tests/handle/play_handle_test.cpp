#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "eventually.h"
#include "fake_thread.h"
#include "handle_fixture.h"

namespace {

using doubles::Calls;

TEST_F(HandleTest, NewHandleHasTheCreationValues) {
  EXPECT_TRUE(Calls().empty());
  // No export shows these: a later step sets each again before it is used,
  // or it shows only in time (paused: a series of shots held; the event: a
  // series waiting out its interval).
  EXPECT_EQ(handle->streamBufSize, 409600);
  EXPECT_EQ(handle->fileIndexReady.load(), 1);
  EXPECT_EQ(handle->paused.load(), 0u);
  EXPECT_EQ(handle->isFile, 0);
  EXPECT_EQ(handle->zoomRelative, 1);
  EXPECT_EQ(handle->zoomAbsolute, 0);
  EXPECT_EQ(handle->snapParam.jpegQuality, 80);
  EXPECT_EQ(handle->snapParam.mode, 0u);
  EXPECT_EQ(handle->snapParam.folder[0], '\0');
  EXPECT_EQ(handle->snapParam.prefix[0], '\0');
  EXPECT_NE(handle->hSnapEvent, nullptr);
  // No port yet.
  EXPECT_EQ(Play_GetSourceBufferRemain(handle), 0u);
  EXPECT_EQ(LastError(), PLAY_ERR_NO_PORT);
  EXPECT_TRUE(Calls().empty());
  // The first opening: a stream in real time with 20 display buffers, not
  // playing yet.
  ASSERT_EQ(Play_OpenStream(handle, nullptr, 0, 100), 0);
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_SetStreamOpenMode"),
            Log{"QS71_Vexo_SetStreamOpenMode(0, 0)"});
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_SetDisplayBuf"), Log{"QS71_Vexo_SetDisplayBuf(0, 20)"});
  doubles::ClearCalls();
  EXPECT_EQ(Play_Fast(handle), -1);  // not playing: refused without a call
  EXPECT_TRUE(Calls().empty());
  // Playing: no draw callback to call, no zoom view to repaint, and the
  // whole picture as the region that a relative request starts from.
  ASSERT_EQ(Play_Play(handle, kWindow), 0);
  EXPECT_TRUE(doubles::decoder::FireDraw(0, nullptr));
  doubles::decoder::SetPictureSize(704, 576);
  doubles::ClearCalls();
  EXPECT_EQ(Play_RefreshPlay(handle), 0);
  const DisplayZoomParam sameRegion{0.0f, 0.0f, 1.0f, 1.0f, 1, 0, {0, 0}};
  EXPECT_EQ(Play_SetDisplayZoom(handle, &sameRegion), 0);
  EXPECT_EQ(Calls(), (Log{"QS71_Vexo_RefreshPlay(0)", "QS71_Vexo_GetPictureSize(0, &0, &0)",
                          "QS71_Vexo_SetDisplayRegion(0, 0, {0, 0, 704, 576}, 0x7700, 1)"}));
}

TEST_F(HandleTest, OperationsWithoutAPortRecord8034) {
  EXPECT_EQ(Play_Play(handle, kWindow), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_NO_PORT);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(HandleTest, FreeingANullHandleDoesNothing) { EXPECT_EQ(Play_FreePlayHandle(nullptr), 0); }

TEST_F(HandleTest, FreeingANeverOpenedHandleCallsNoDecoder) {
  EXPECT_EQ(Play_FreePlayHandle(handle), 0);
  handle = nullptr;
  EXPECT_TRUE(Calls().empty());
}

TEST_F(HandleTest, FreeingABoundHandleFreesItsPortOnce) {
  doubles::decoder::SetPorts({5});
  ASSERT_EQ(Play_OpenStream(handle, nullptr, 0, 1000), 0);
  doubles::ClearCalls();
  EXPECT_EQ(Play_FreePlayHandle(handle), 0);
  handle = nullptr;
  EXPECT_EQ(Calls(), Log{"QS71_Vexo_FreePort(5)"});
}

TEST_F(HandleTest, SecondOpeningReusesThePortAndSendsTheModeAgain) {
  ASSERT_EQ(Play_OpenStream(handle, nullptr, 0, 1000), 0);
  Play_SetStreamOpenMode(handle, 1);
  ASSERT_EQ(Play_OpenStream(handle, nullptr, 0, 1000), 0);
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_GetPort"), Log{"QS71_Vexo_GetPort(&0)"});
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_SetStreamOpenMode"),
            (Log{"QS71_Vexo_SetStreamOpenMode(0, 0)", "QS71_Vexo_SetStreamOpenMode(0, 1)"}));
}

struct ModeCase {
  int32_t stored;
  uint32_t sent;
};

class StreamModeTest : public HandleTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(StreamModeTest, OnlyOneMeansPaced) {
  EXPECT_EQ(Play_SetStreamOpenMode(handle, GetParam().stored), 0);
  ASSERT_EQ(Play_OpenStream(handle, nullptr, 0, 1000), 0);
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_SetStreamOpenMode"),
            Log{"QS71_Vexo_SetStreamOpenMode(0, " + std::to_string(GetParam().sent) + ")"});
}

INSTANTIATE_TEST_SUITE_P(Modes, StreamModeTest,
                         testing::Values(ModeCase{0, 0}, ModeCase{1, 1}, ModeCase{2, 0},
                                         ModeCase{-1, 0}));

TEST_F(HandleTest, RefusedModeOnAReusedPortLosesThePort) {
  doubles::decoder::SetPorts({4, 9});
  ASSERT_EQ(Play_OpenStream(handle, nullptr, 0, 1000), 0);
  doubles::decoder::ReturnsOnCall("QS71_Vexo_SetStreamOpenMode", 2, 0);
  doubles::ClearCalls();
  EXPECT_EQ(Play_OpenStream(handle, nullptr, 0, 1000), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_NO_PORT);
  EXPECT_EQ(Calls(), (Log{"QS71_Vexo_SetStreamOpenMode(4, 0)", "QS71_Vexo_FreePort(4)"}));
  EXPECT_EQ(Play_GetSourceBufferRemain(handle), 0u);  // no port: refused without a call
  EXPECT_EQ(LastError(), PLAY_ERR_NO_PORT);
  doubles::ClearCalls();
  EXPECT_EQ(Play_OpenStream(handle, nullptr, 0, 1000), 0);
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_GetPort"), Log{"QS71_Vexo_GetPort(&0)"});
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_OpenStream"),
            Log{"QS71_Vexo_OpenStream(9, null, 0, 1000)"});
}

struct Reopening {
  PlayHandle* handle = nullptr;
  int32_t result = -2;
};

void PLAYPLUGIN_CALL ReopenStream(int32_t /*port*/, void* /*drawValue*/, void* user) {
  auto* reopening = static_cast<Reopening*>(user);
  reopening->result = Play_OpenStream(reopening->handle, nullptr, 0, 1000);
}

// From inside a callback of the port the decoder refuses to free it: the
// handle keeps the port, so that it can still be stopped and freed, and
// the opening goes on with it.
TEST_F(HandleTest, RefusedModeOnAPortThatCannotBeFreedKeepsThePort) {
  doubles::decoder::SetPorts({4});
  ASSERT_EQ(Play_OpenStream(handle, nullptr, 0, 1000), 0);
  Reopening reopening{handle};
  ASSERT_EQ(Play_SetDrawCallback(handle, ReopenStream, &reopening), 0);
  doubles::decoder::ReturnsOnCall("QS71_Vexo_SetStreamOpenMode", 2, 0);
  doubles::ClearCalls();
  ASSERT_TRUE(doubles::decoder::FireDraw(4, nullptr));
  EXPECT_EQ(reopening.result, 0);
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_FreePort"), Log{"QS71_Vexo_FreePort(4)"});
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_OpenStream"),
            Log{"QS71_Vexo_OpenStream(4, null, 0, 1000)"});
  doubles::ClearCalls();
  EXPECT_EQ(Play_FreePlayHandle(handle), 0);
  handle = nullptr;
  EXPECT_EQ(Calls(), Log{"QS71_Vexo_FreePort(4)"});
}

TEST_F(HandleTest, NoPortAvailableFailsTheOpeningWith8034) {
  doubles::decoder::Returns("QS71_Vexo_GetPort", 0);
  EXPECT_EQ(Play_OpenFile(handle, "clip.mp4"), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_NO_PORT);
  EXPECT_EQ(Calls(), Log{"QS71_Vexo_GetPort(&0)"});
  EXPECT_EQ(handle->isFile, 1);  // no export shows it: every later opening sets it again
}

TEST_F(HandleTest, FileIndexCallbackFromAnotherThreadMarksTheIndexReady) {
  ASSERT_EQ(Play_OpenFile(handle, "clip.mp4"), 0);
  doubles::ClearCalls();
  EXPECT_EQ(Play_FileOneByOneBack(handle), -1);  // refused without a call until the index is built
  EXPECT_TRUE(Calls().empty());
  doubles::FakeThread([] { EXPECT_TRUE(doubles::decoder::FireFileRef(0)); }).Join();
  EXPECT_EQ(Play_FileOneByOneBack(handle), 0);
  EXPECT_EQ(Calls(), Log{"QS71_Vexo_OneByOneBack(0)"});
  OnFileRefDone(0, nullptr);
}

}  // namespace

namespace {

using namespace std::chrono_literals;

// Each of many threads, inside the handle's draw callback, calls an export
// on the handle and then waits for all the others to be inside as well.
struct AllInside {
  explicit AllInside(PlayHandle* on, std::ptrdiff_t threads) : handle(on), meet(threads) {}
  static void PLAYPLUGIN_CALL Draw(int32_t /*port*/, void* /*target*/, void* user) {
    auto* all = static_cast<AllInside*>(user);
    int32_t width = 0;
    int32_t height = 0;
    if (Play_GetPictureSize(all->handle, &width, &height) == 0) {
      all->answered.fetch_add(1);
    }
    all->meet.arrive_and_wait();
  }
  PlayHandle* handle;
  std::barrier<> meet;
  std::atomic<int> answered{0};
};

// No limit on the threads inside one handle at once: 64 callbacks, each
// inside an export called from it, are all in the handle together.
TEST_F(HandleTest, SixtyFourThreadsAreInsideOneHandleAtOnce) {
  constexpr int kThreads = 64;
  PlayStream();
  AllInside all(handle, kThreads);
  ASSERT_EQ(Play_SetDrawCallback(handle, AllInside::Draw, &all), 0);
  std::vector<std::unique_ptr<doubles::FakeThread>> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.push_back(std::make_unique<doubles::FakeThread>(
        [] { EXPECT_TRUE(doubles::decoder::FireDraw(0, nullptr)); }));
  }
  threads.clear();  // joined
  EXPECT_EQ(all.answered.load(), kThreads);
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_GetPictureSize").size(), size_t{kThreads});
  EXPECT_EQ(Play_FreePlayHandle(handle), 0);
  handle = nullptr;
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_FreePort"), Log{"QS71_Vexo_FreePort(0)"});
}

// A callback that frees its handle and then goes on for a while: Play_Fini
// completes that release, so it returns only after the callback has, with
// the port freed once.
struct FreesAndLingers {
  PlayHandle* handle = nullptr;
  std::atomic<bool> freed{false};
  std::atomic<bool> mayReturn{false};
  static void PLAYPLUGIN_CALL Draw(int32_t /*port*/, void* /*target*/, void* user) {
    auto* self = static_cast<FreesAndLingers*>(user);
    EXPECT_EQ(Play_FreePlayHandle(self->handle), 0);
    self->freed = true;
    while (!self->mayReturn.load()) {
      std::this_thread::yield();
    }
  }
};

TEST_F(HandleTest, FiniCompletesAReleasePendingInACallbackStillRunning) {
  PlayStream();
  FreesAndLingers callback;
  callback.handle = handle;
  ASSERT_EQ(Play_SetDrawCallback(handle, FreesAndLingers::Draw, &callback), 0);
  doubles::FakeThread decoder([] { EXPECT_TRUE(doubles::decoder::FireDraw(0, nullptr)); });
  handle = nullptr;
  ASSERT_TRUE(testing_support::Eventually([&] { return callback.freed.load(); }));
  std::atomic<bool> finished{false};
  doubles::FakeThread fini([&] {
    EXPECT_EQ(Play_Fini(), 0);
    finished = true;
  });
  // What must not happen, looked for a bounded while: the port freed, or
  // Fini done, while the freeing callback still runs.
  EXPECT_FALSE(doubles::decoder::AwaitFreedPorts(1, 50ms));
  EXPECT_FALSE(finished.load());
  callback.mayReturn = true;
  fini.Join();
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_FreePort"), Log{"QS71_Vexo_FreePort(0)"});
}

}  // namespace
