/*
 * Drives the opening of streams and files and the calls that depend on it. Each test sets the
 * decoder double's answers, calls exports on the fixture's handle and compares the logged decoder
 * calls, whose order is part of what is checked. State kept in the handle decides what happens
 * next: a stream takes data only once it plays, a file plays from its opening, and a refused
 * opening is closed but keeps its port. Settings made without a port are stored and sent by a
 * later opening.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "handle_fixture.h"
#include "temp_folder.h"

namespace {

using doubles::Calls;

TEST_F(HandleTest, StreamOpeningCallsInOrder) {
  // A port other than 0 shows that the number obtained from QS71_Vexo_GetPort is the one used in
  // every later call.
  doubles::decoder::SetPorts({2});
  EXPECT_EQ(Play_OpenStream(handle, nullptr, 0, 65536), 0);
  EXPECT_EQ(Calls(), (Log{"QS71_Vexo_GetPort(&0)", "QS71_Vexo_SetStreamOpenMode(2, 0)",
                          "QS71_Vexo_OpenStream(2, null, 0, 65536)",
                          "QS71_Vexo_RegisterDrawFun(2, " + Fn(OnDraw) + ", " + H() + ")",
                          "QS71_Vexo_SetDisplayCallBackEx(2, " + Fn(OnDisplay) + ", " + H() + ")",
                          "QS71_Vexo_SetDisplayBuf(2, 20)"}));
  // Empties the log, so the next comparison covers only the calls made from here on.
  doubles::ClearCalls();
  EXPECT_EQ(Play_Fast(handle), -1);  // not playing: refused without a call
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(Play_ResetSourceBuffer(handle), 0);  // streams only
  EXPECT_EQ(Calls(), Log{"QS71_Vexo_SetPlayedTimeEx(2, 0)"});
}

TEST_F(HandleTest, StreamBufferSizeArrivesAsItsLow32Bits) {
  // The decoder takes 32 bits, so a size of 2^32 arrives as 0 and 2^32 + 7 arrives as 7, while the
  // handle keeps the full 64-bit number.
  for (int64_t size : {int64_t{1} << 32, (int64_t{1} << 32) + 7}) {
    doubles::ClearCalls();
    ASSERT_EQ(Play_OpenStream(handle, nullptr, 0, size), 0);
    EXPECT_EQ(doubles::CallsTo("QS71_Vexo_OpenStream"),
              Log{"QS71_Vexo_OpenStream(0, null, 0, " + std::to_string(size & 0xFFFFFFFF) + ")"});
    EXPECT_EQ(handle->streamBufSize, size);  // no export shows the size kept whole
  }
}

TEST_F(HandleTest, RefusedStreamIsClosedAndKeepsThePort) {
  doubles::decoder::Returns("QS71_Vexo_OpenStream", 0);
  doubles::decoder::SetLastError(7);
  EXPECT_EQ(Play_OpenStream(handle, nullptr, 0, 100), -1);
  EXPECT_EQ(LastError(), 8007);
  // The error is read before the stream is closed, since closing could change what the decoder
  // reports. Nothing after the refused opening runs: no callbacks are registered and no buffer
  // count is sent.
  EXPECT_EQ(Calls(), (Log{"QS71_Vexo_GetPort(&0)", "QS71_Vexo_SetStreamOpenMode(0, 0)",
                          "QS71_Vexo_OpenStream(0, null, 0, 100)", "QS71_Vexo_GetLastError(0)",
                          "QS71_Vexo_CloseStream(0)"}));
  doubles::ClearCalls();
  EXPECT_EQ(Play_GetSourceBufferRemain(handle), 0u);  // port 0 still bound
  EXPECT_EQ(Calls(), Log{"QS71_Vexo_GetSourceBufferRemain(0)"});
}

TEST_F(HandleTest, FileOpeningCallsInOrderAndPlays) {
  // Returns -1 because there is no port, yet the 6 is stored and appears in the opening below.
  EXPECT_EQ(Play_SetDisplayBuf(handle, 6), -1);
  doubles::ClearCalls();
  EXPECT_EQ(Play_OpenFile(handle, "clip.mp4"), 0);
  // The index callback is registered before the file is opened, so it is in place when the decoder
  // begins work on the file. Unlike for a stream, the buffer count goes out before the draw and
  // display callbacks.
  EXPECT_EQ(Calls(),
            (Log{"QS71_Vexo_GetPort(&0)",
                 "QS71_Vexo_SetFileRefCallBack(0, " + Fn(OnFileRefDone) + ", " + H() + ")",
                 "QS71_Vexo_OpenFile(0, clip.mp4)", "QS71_Vexo_SetDisplayBuf(0, 6)",
                 "QS71_Vexo_SetFileEndCallback(0, " + Fn(OnFileEnd) + ", " + H() + ")",
                 "QS71_Vexo_RegisterDrawFun(0, " + Fn(OnDraw) + ", " + H() + ")",
                 "QS71_Vexo_SetDisplayCallBackEx(0, " + Fn(OnDisplay) + ", " + H() + ")"}));
  doubles::ClearCalls();
  EXPECT_EQ(Play_FileOneByOneBack(handle), -1);  // the index is not built yet
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(Play_Fast(handle), 0);  // a file plays from its opening on
  EXPECT_EQ(Calls(), Log{"QS71_Vexo_Fast(0)"});
}

TEST_F(HandleTest, RefusedFileIsClosedAndItsIndexStaysUnready) {
  // A non-zero result is not enough for opening a file: 2 counts as refused here, although the
  // same value from QS71_Vexo_InputData counts as success.
  doubles::decoder::Returns("QS71_Vexo_OpenFile", 2);
  doubles::decoder::SetLastError(3);
  EXPECT_EQ(Play_OpenFile(handle, "missing.mp4"), -1);
  EXPECT_EQ(LastError(), 8003);
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_CloseFile"), Log{"QS71_Vexo_CloseFile(0)"});
  // No export shows it: stepping back needs a playing file, and only an
  // opening that succeeds makes one, which marks its index unready again.
  EXPECT_EQ(handle->fileIndexReady.load(), 0);
  doubles::ClearCalls();
  EXPECT_EQ(Play_Fast(handle), -1);  // not playing: refused without a call
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(Play_GetSourceBufferRemain(handle), 0u);  // port 0 still bound
  EXPECT_EQ(Calls(), Log{"QS71_Vexo_GetSourceBufferRemain(0)"});
}

// Zoom and capture are both started on a playing stream, then the handle is opened again. If
// either survived, the frame fired afterwards would leave a decoder call in the log.
TEST_F(HandleTest, OpeningSwitchesZoomAndCaptureOff) {
  const TempFolder temp;
  PlayStream();
  ASSERT_EQ(Play_EnterDigitalZoom(handle, kWindow, nullptr, nullptr), 0);
  SnapShotParam capture{};
  capture.mode = 2;
  capture.count = 5;
  // Bounds the copy to the folder field and ends it with a zero; a longer path would be cut short.
  std::snprintf(capture.folder, sizeof capture.folder, "%s", temp.Path().c_str());
  ASSERT_EQ(Play_StartSnapShot(handle, &capture, nullptr, nullptr), 0);
  ASSERT_EQ(Play_OpenStream(handle, nullptr, 0, 100), 0);
  doubles::ClearCalls();
  // A displayed frame is neither drawn into the zoom view nor captured.
  ASSERT_TRUE(FireFrame());
  EXPECT_TRUE(Calls().empty());
}

TEST_F(HandleTest, DisplayBufIsStoredEvenWithoutAPort) {
  // The failure concerns only the missing port. The value 3 is kept and replaces the default of 20
  // at the next opening.
  EXPECT_EQ(Play_SetDisplayBuf(handle, 3), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_NO_PORT);
  ASSERT_EQ(Play_OpenStream(handle, nullptr, 0, 100), 0);
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_SetDisplayBuf"), Log{"QS71_Vexo_SetDisplayBuf(0, 3)"});
  doubles::decoder::Returns("QS71_Vexo_SetDisplayBuf", 0);
  doubles::decoder::SetLastError(11);
  // A refusal by the decoder does not undo the setting either: 9 is stored, and the reopening
  // sends 9 instead of the earlier 3.
  EXPECT_EQ(Play_SetDisplayBuf(handle, 9), -1);
  EXPECT_EQ(LastError(), 8011);
  doubles::decoder::Returns("QS71_Vexo_SetDisplayBuf", 1);
  doubles::ClearCalls();
  ASSERT_EQ(Play_OpenStream(handle, nullptr, 0, 100), 0);
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_SetDisplayBuf"), Log{"QS71_Vexo_SetDisplayBuf(0, 9)"});
}

TEST_F(HandleTest, StreamOpenModeNeverFailsOnAHandle) {
  // The mode is stored without a range check and without a decoder call; it is sent only when a
  // stream is opened.
  EXPECT_EQ(Play_SetStreamOpenMode(handle, 12345), 0);
  EXPECT_EQ(Play_SetStreamOpenMode(nullptr, 1), -1);
  EXPECT_EQ(LastError(), 0);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(HandleTest, StreamDataIsTakenOnlyWhilePlaying) {
  const char block[4] = {1, 2, 3, 4};
  ASSERT_EQ(Play_OpenStream(handle, nullptr, 0, 100), 0);
  doubles::ClearCalls();
  // An open stream that is not playing refuses data silently, with no decoder call and no error
  // for the host to read.
  EXPECT_EQ(Play_InputStreamData(handle, block, 4), -1);
  EXPECT_EQ(LastError(), 0);
  EXPECT_TRUE(Calls().empty());
  ASSERT_EQ(Play_Play(handle, kWindow), 0);
  doubles::ClearCalls();
  // The length is cut to its low 32 bits, as the buffer size is at opening: 2^32 + 4 arrives as 4.
  EXPECT_EQ(Play_InputStreamData(handle, block, (int64_t{1} << 32) + 4), 0);
  EXPECT_EQ(Calls(), Log{"QS71_Vexo_InputData(0, " + doubles::Ptr(block) + ", 4)"});
}

TEST_F(HandleTest, RefusedStreamDataRecordsTheDecoderError) {
  PlayStream();
  doubles::decoder::Returns("QS71_Vexo_InputData", 0);
  doubles::decoder::SetLastError(11);
  EXPECT_EQ(Play_InputStreamData(handle, "x", 1), -1);
  EXPECT_EQ(LastError(), 8011);
  // For stream data 2 is still a success; the refusal above came from 0.
  doubles::decoder::Returns("QS71_Vexo_InputData", 2);
  EXPECT_EQ(Play_InputStreamData(handle, "x", 1), 0);
}

// One row per query export: decoderOp names the decoder function whose answer is set, and logged
// is the exact call expected on port 0. The function wrapper lets Play_GetBufferValue, which takes
// a second argument, share the signature of the others.
struct BufferQuery {
  const char* name;
  const char* decoderOp;
  std::function<uint64_t(PlayHandle*)> query;
  const char* logged;
};

class BufferQueryTest : public HandleTest, public testing::WithParamInterface<BufferQuery> {};

TEST_P(BufferQueryTest, PassesTheDecoderValueWidenedAndNeedsAPort) {
  EXPECT_EQ(GetParam().query(nullptr), 0u);
  // Without a port the result is 0, the same as an empty buffer would give, so only the recorded
  // error tells the two apart.
  EXPECT_EQ(GetParam().query(handle), 0u);
  EXPECT_EQ(LastError(), PLAY_ERR_NO_PORT);
  ASSERT_EQ(Play_OpenStream(handle, nullptr, 0, 100), 0);
  doubles::ClearCalls();
  // The largest unsigned 32-bit value, which a double holds exactly. It must widen to 0xFFFFFFFF;
  // passing through a signed 32-bit type would fill the upper half with ones.
  doubles::decoder::Returns(GetParam().decoderOp, 4294967295.0);
  EXPECT_EQ(GetParam().query(handle), uint64_t{0xFFFFFFFF});
  EXPECT_EQ(Calls(), Log{GetParam().logged});
}

// Both special data exports expect the same decoder call, so their rows differ only in the
// function under test.
INSTANTIATE_TEST_SUITE_P(
    Queries, BufferQueryTest,
    testing::Values(BufferQuery{"SourceBufferRemain", "QS71_Vexo_GetSourceBufferRemain",
                                Play_GetSourceBufferRemain, "QS71_Vexo_GetSourceBufferRemain(0)"},
                    BufferQuery{"BufferValue", "QS71_Vexo_GetBufferValue",
                                [](PlayHandle* h) { return Play_GetBufferValue(h, 2); },
                                "QS71_Vexo_GetBufferValue(0, 2)"},
                    BufferQuery{"SpecialData", "QS71_Vexo_GetSpecialData", Play_GetSpecialData,
                                "QS71_Vexo_GetSpecialData(0)"},
                    BufferQuery{"SpecialDataEx", "QS71_Vexo_GetSpecialData", Play_GetSpecialDataEx,
                                "QS71_Vexo_GetSpecialData(0)"}),
    [](const testing::TestParamInfo<BufferQuery>& param) { return param.param.name; });

TEST_F(HandleTest, ResetSourceBufferWorksOnStreamsPlayingOrNot) {
  ASSERT_EQ(Play_OpenStream(handle, nullptr, 0, 100), 0);
  doubles::ClearCalls();
  // Resetting is done by setting the played time to 0, and it works although Play_Play was never
  // called on this stream.
  EXPECT_EQ(Play_ResetSourceBuffer(handle), 0);
  EXPECT_EQ(Calls(), Log{"QS71_Vexo_SetPlayedTimeEx(0, 0)"});
  // Now the decoder refuses with 0, and its error 2 reaches the host as 8002.
  doubles::decoder::Returns("QS71_Vexo_SetPlayedTimeEx", 0);
  doubles::decoder::SetLastError(2);
  EXPECT_EQ(Play_ResetSourceBuffer(handle), -1);
  EXPECT_EQ(LastError(), 8002);
}

TEST_F(HandleTest, ResetSourceBufferRefusesFilesSilently) {
  PlayFile();
  // The refusal depends on the handle holding a file, not on the decoder: nothing is called and no
  // error is recorded.
  EXPECT_EQ(Play_ResetSourceBuffer(handle), -1);
  EXPECT_EQ(LastError(), 0);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(Play_ResetSourceBuffer(nullptr), -1);
}

}  // namespace
