#include <gtest/gtest.h>

#include "handle_fixture.h"

namespace {

using doubles::Calls;

TEST_F(HandleTest, NewHandleHasTheCreationValues) {
  EXPECT_EQ(handle->port.load(), -1);
  EXPECT_EQ(handle->displayBuf, 20);
  EXPECT_EQ(handle->streamBufSize, 409600);
  EXPECT_EQ(handle->fileIndexReady.load(), 1);
  EXPECT_EQ(handle->playing.load(), 0);
  EXPECT_EQ(handle->paused.load(), 0u);
  EXPECT_EQ(handle->isFile, 0);
  EXPECT_EQ(handle->streamOpenMode, 0);
  EXPECT_EQ(handle->zoomLeft, 0.0f);
  EXPECT_EQ(handle->zoomTop, 0.0f);
  EXPECT_EQ(handle->zoomWidth, 1.0f);
  EXPECT_EQ(handle->zoomHeight, 1.0f);
  EXPECT_EQ(handle->zoomRelative, 1);
  EXPECT_EQ(handle->zoomAbsolute, 0);
  EXPECT_EQ(handle->snapParam.jpegQuality, 80);
  EXPECT_EQ(handle->snapParam.mode, 0u);
  EXPECT_EQ(handle->snapParam.folder[0], '\0');
  EXPECT_EQ(handle->snapParam.prefix[0], '\0');
  EXPECT_NE(handle->hSnapEvent, nullptr);
  EXPECT_EQ(handle->hView.load(), nullptr);
  EXPECT_EQ(handle->drawCallback.Read().callback, nullptr);
  EXPECT_TRUE(Calls().empty());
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
  EXPECT_EQ(handle->port.load(), -1);
  EXPECT_EQ(Calls(), (Log{"QS71_Vexo_SetStreamOpenMode(4, 0)", "QS71_Vexo_FreePort(4)"}));
  doubles::ClearCalls();
  EXPECT_EQ(Play_OpenStream(handle, nullptr, 0, 1000), 0);
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_GetPort"), Log{"QS71_Vexo_GetPort(&0)"});
  EXPECT_EQ(handle->port.load(), 9);
}

TEST_F(HandleTest, NoPortAvailableFailsTheOpeningWith8034) {
  doubles::decoder::Returns("QS71_Vexo_GetPort", 0);
  EXPECT_EQ(Play_OpenFile(handle, "clip.mp4"), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_NO_PORT);
  EXPECT_EQ(Calls(), Log{"QS71_Vexo_GetPort(&0)"});
  EXPECT_EQ(handle->isFile, 1);
}

TEST_F(HandleTest, FileIndexCallbackFromAnotherThreadMarksTheIndexReady) {
  ASSERT_EQ(Play_OpenFile(handle, "clip.mp4"), 0);
  EXPECT_EQ(handle->fileIndexReady.load(), 0);
  doubles::FakeThread([] { EXPECT_TRUE(doubles::decoder::FireFileRef(0)); }).Join();
  EXPECT_EQ(handle->fileIndexReady.load(), 1);
  OnFileRefDone(0, nullptr);
}

}  // namespace
