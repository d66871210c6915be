/*
 * Drives the playback exports through a handle bound to doubles of the decoder and render
 * libraries, and checks three things: the returned value, the library calls logged, and the error
 * recorded. A test usually opens or plays something, scripts a library result by operation name,
 * calls one export and compares the log. The comparison covers the whole log, so calls made while
 * setting up have to be cleared first; PlayStream and PlayFile leave it empty, while a direct open
 * needs ClearCalls. Parameterised suites cover exports that share a pattern, such as plain
 * commands and value queries.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "export_rows.h"
#include "handle_fixture.h"
// Last: the Linux render library's header brings in Xlib's macros.
#include "render_errors.h"

namespace {

using doubles::Calls;

TEST_F(HandleTest, FailedPlayClosesTheMediaAndKeepsTheWindow) {
  ASSERT_EQ(Play_OpenStream(handle, nullptr, 0, 100), 0);
  doubles::ClearCalls();
  doubles::decoder::Returns("QS71_Vexo_Play", 0);
  doubles::decoder::SetLastError(9);
  EXPECT_EQ(Play_Play(handle, kWindow), -1);
  // The stream is closed before the error is read, and the code of the failed play is still the
  // one reported.
  EXPECT_EQ(Calls(), (Log{"QS71_Vexo_Play(0, 0x7700)", "QS71_Vexo_CloseStream(0)",
                          "QS71_Vexo_GetLastError(0)"}));
  // Decoder errors are recorded with 8000 added: 9 becomes 8009.
  EXPECT_EQ(LastError(), 8009);
  doubles::ClearCalls();
  EXPECT_EQ(Play_Fast(handle), -1);  // not playing: refused without a call
  EXPECT_TRUE(Calls().empty());
  // A file plays from its opening on: resuming plays into the window kept.
  ASSERT_EQ(Play_OpenFile(handle, "clip.mp4"), 0);
  doubles::ClearCalls();
  EXPECT_EQ(Play_Pause(handle, 0), 0);
  EXPECT_EQ(Calls(), (Log{"QS71_Vexo_Pause(0, 0)", "QS71_Vexo_Play(0, 0x7700)"}));
}

// Unlike a stream, a file whose play fails keeps its playing state although it has been closed,
// because that state is set by the opening and not by Play_Play.
TEST_F(HandleTest, FailedPlayOfAFileClosesTheFile) {
  ASSERT_EQ(Play_OpenFile(handle, "clip.mp4"), 0);
  doubles::ClearCalls();
  doubles::decoder::Returns("QS71_Vexo_Play", 0);
  EXPECT_EQ(Play_Play(handle, kWindow), -1);
  // CallsTo matches by prefix, so this would also list a CloseStream call; the single entry shows
  // that only the file was closed.
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_Close"), Log{"QS71_Vexo_CloseFile(0)"});
  doubles::ClearCalls();
  EXPECT_EQ(Play_Fast(handle), 0);  // the file still counts as playing
  EXPECT_EQ(Calls(), Log{"QS71_Vexo_Fast(0)"});
}

// The window is stored before the port is checked: the call fails, yet the later resume uses
// 0x7700 from it.
TEST_F(HandleTest, PlayRemembersTheWindowEvenWithoutAPort) {
  EXPECT_EQ(Play_Play(handle, kWindow), -1);
  // A file plays from its opening on: resuming plays into the window kept.
  ASSERT_EQ(Play_OpenFile(handle, "clip.mp4"), 0);
  doubles::ClearCalls();
  EXPECT_EQ(Play_Pause(handle, 0), 0);
  EXPECT_EQ(Calls(), (Log{"QS71_Vexo_Pause(0, 0)", "QS71_Vexo_Play(0, 0x7700)"}));
}

// Opening a stream does not make it count as playing, so stopping it succeeds without any decoder
// call, not even a close.
TEST_F(HandleTest, StopOfAStreamThatNeverPlayedCallsNothing) {
  ASSERT_EQ(Play_OpenStream(handle, nullptr, 0, 100), 0);
  doubles::ClearCalls();
  EXPECT_EQ(Play_Stop(handle), 0);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(HandleTest, StopOfAFileRemovesTheDisplayCallbackThenStopsAndCloses) {
  ASSERT_EQ(Play_OpenFile(handle, "clip.mp4"), 0);
  doubles::ClearCalls();
  EXPECT_EQ(Play_Stop(handle), 0);
  // The order is part of the check: the display callback goes first, then playback stops, then the
  // file is closed.
  EXPECT_EQ(Calls(), (Log{"QS71_Vexo_SetDisplayCallBackEx(0, null, null)", "QS71_Vexo_Stop(0)",
                          "QS71_Vexo_CloseFile(0)"}));
  EXPECT_FALSE(doubles::decoder::HasDisplayCallback(0));
  // Stop takes away only the display callback here; the draw callback stays registered on the
  // port.
  EXPECT_TRUE(doubles::decoder::HasDrawCallback(0));
  doubles::ClearCalls();
  EXPECT_EQ(Play_Stop(handle), 0);  // no longer playing: nothing to stop
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(Play_GetSourceBufferRemain(handle), 0u);  // port 0 still bound
  EXPECT_EQ(Calls(), Log{"QS71_Vexo_GetSourceBufferRemain(0)"});
}

// A failing Stop does not cut the sequence short: the stream is still closed, the handle leaves
// the playing state and the host sees 0. Each failed decoder call is followed by its own error
// read, hence two GetLastError entries, and the error is kept as 8000 + 4.
TEST_F(HandleTest, StopSucceedsWhenTheDecoderFailsAndRecordsIt) {
  PlayStream();
  doubles::decoder::Returns("QS71_Vexo_Stop", 0);
  doubles::decoder::Returns("QS71_Vexo_CloseStream", 0);
  doubles::decoder::SetLastError(4);
  EXPECT_EQ(Play_Stop(handle), 0);
  EXPECT_EQ(Calls(), (Log{"QS71_Vexo_SetDisplayCallBackEx(0, null, null)", "QS71_Vexo_Stop(0)",
                          "QS71_Vexo_GetLastError(0)", "QS71_Vexo_CloseStream(0)",
                          "QS71_Vexo_GetLastError(0)"}));
  EXPECT_EQ(LastError(), 8004);
  doubles::ClearCalls();
  EXPECT_EQ(Play_Fast(handle), -1);  // not playing: refused without a call
  EXPECT_TRUE(Calls().empty());
}

TEST_F(HandleTest, StopWithoutAPortRecords8034) {
  // Having no port is an error, whereas stopping a handle that has a port but is not playing
  // returns 0.
  EXPECT_EQ(Play_Stop(handle), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_NO_PORT);
}

// One argument from the host, the value that should reach both the decoder and the handle, and
// whether playback is started again. It resumes exactly when the stored value is 0, not when the
// argument is.
struct PauseCase {
  int32_t argument;
  uint32_t stored;
  bool resumes;
};

class PauseTest : public HandleTest, public testing::WithParamInterface<PauseCase> {};

TEST_P(PauseTest, OnlyTheLowEightBitsCount) {
  PlayStream();
  EXPECT_EQ(Play_Pause(handle, GetParam().argument), 0);
  Log expected{"QS71_Vexo_Pause(0, " + std::to_string(GetParam().stored) + ")"};
  if (GetParam().resumes) {
    expected.push_back("QS71_Vexo_Play(0, 0x7700)");
  }
  EXPECT_EQ(Calls(), expected);
  // No export shows the flag kept: only a series of shots held while it is 1.
  EXPECT_EQ(handle->paused.load(), GetParam().stored);
}

// 256 is 0x100, whose low byte is 0, so it resumes like 0; 257 is 0x101 and pauses as 1; -1 has
// all bits set and is stored as 255.
INSTANTIATE_TEST_SUITE_P(Flags, PauseTest,
                         testing::Values(PauseCase{1, 1, false}, PauseCase{2, 2, false},
                                         PauseCase{0, 0, true}, PauseCase{256, 0, true},
                                         PauseCase{257, 1, false}, PauseCase{-1, 255, false}));

// The flag changes only after the decoder has accepted the call. Here the pause with 1 went
// through and the resume is refused, so the flag stays 1, no Play follows and 8002 is recorded.
TEST_F(HandleTest, RefusedPauseLeavesTheStateAndDoesNotResume) {
  PlayStream();
  ASSERT_EQ(Play_Pause(handle, 1), 0);
  doubles::ClearCalls();
  doubles::decoder::Returns("QS71_Vexo_Pause", 0);
  doubles::decoder::SetLastError(2);
  EXPECT_EQ(Play_Pause(handle, 0), -1);
  EXPECT_EQ(Calls(), (Log{"QS71_Vexo_Pause(0, 0)", "QS71_Vexo_GetLastError(0)"}));
  EXPECT_EQ(handle->paused.load(), 1u);  // shows only as a series of shots held
  EXPECT_EQ(LastError(), 8002);
}

// An opened stream that is not yet playing gives -1 with no error recorded, so the host cannot
// learn the reason from the last error.
TEST_F(HandleTest, PauseBeforePlayIsRefusedSilently) {
  ASSERT_EQ(Play_OpenStream(handle, nullptr, 0, 100), 0);
  doubles::ClearCalls();
  EXPECT_EQ(Play_Pause(handle, 1), -1);
  EXPECT_EQ(LastError(), 0);
  EXPECT_TRUE(Calls().empty());
}

using Needs = ExportRow::Needs;

// Each row pairs an export with the exact decoder call it should cause and the state it needs.
// Lambdas bind the extra argument so that every entry takes just a handle. The 64-bit arguments
// carry high bits on purpose: (1 << 32) + 42 must arrive as 42 and (3 << 32) + 1500 as 1500, since
// only the low 32 bits are passed on. 0.375 is exact in binary, so it is logged unchanged.
INSTANTIATE_TEST_SUITE_P(
    Control, ExportRowTest,
    testing::Values(
        ExportRow{"Fast", Play_Fast, "QS71_Vexo_Fast(0)", Needs::kPlaying, "QS71_Vexo_Fast", 2},
        ExportRow{"Slow", Play_Slow, "QS71_Vexo_Slow(0)", Needs::kPlaying, "QS71_Vexo_Slow", 2},
        ExportRow{"OneByOne", Play_OneByOne, "QS71_Vexo_OneByOne(0)", Needs::kPlaying,
                  "QS71_Vexo_OneByOne", 2},
        ExportRow{"OneByOneBack", Play_FileOneByOneBack, "QS71_Vexo_OneByOneBack(0)",
                  Needs::kPlayingFile, "QS71_Vexo_OneByOneBack", 2},
        ExportRow{"ReversePlay", Play_ReversePlay, "QS71_Vexo_ReversePlay(0)", Needs::kPlaying,
                  "QS71_Vexo_ReversePlay", 2},
        ExportRow{"RefreshPlay", Play_RefreshPlay, "QS71_Vexo_RefreshPlay(0)", Needs::kPlaying,
                  "QS71_Vexo_RefreshPlay", 2},
        ExportRow{"SetFilePlayPos", [](PlayHandle* h) { return Play_SetFilePlayPos(h, 0.375f); },
                  "QS71_Vexo_SetPlayPos(0, 0.375)", Needs::kPlayingFile, "QS71_Vexo_SetPlayPos", 2},
        ExportRow{
            "SetFileCurrentFrame",
            [](PlayHandle* h) { return Play_SetFileCurrentFrame(h, (int64_t{1} << 32) + 42); },
            "QS71_Vexo_SetCurrentFrameNum(0, 42)", Needs::kPlayingFile,
            "QS71_Vexo_SetCurrentFrameNum", 2},
        ExportRow{"SetPlayedTimeEx",
                  [](PlayHandle* h) { return Play_SetPlayedTimeEx(h, (int64_t{3} << 32) + 1500); },
                  "QS71_Vexo_SetPlayedTimeEx(0, 1500)", Needs::kPlaying,
                  "QS71_Vexo_SetPlayedTimeEx", 2}),
    ExportRowName);

// Playing a file is not enough for stepping back: until the decoder's file reference callback has
// fired, the export returns -1 silently and makes no call.
TEST_F(HandleTest, StepBackWaitsForTheFileIndex) {
  PlayFile();
  EXPECT_EQ(Play_FileOneByOneBack(handle), -1);
  EXPECT_EQ(LastError(), 0);
  EXPECT_TRUE(Calls().empty());
  ASSERT_TRUE(doubles::decoder::FireFileRef(0));
  EXPECT_EQ(Play_FileOneByOneBack(handle), 0);
}

// The index of one file must not count for the next. It is ready for the first file, then one
// opening fails and another succeeds without the callback firing, so stepping back has to be
// refused again.
TEST_F(HandleTest, FailedFileOpeningKeepsStepBackRefused) {
  PlayFile();
  ASSERT_TRUE(doubles::decoder::FireFileRef(0));
  Play_Stop(handle);
  doubles::decoder::Returns("QS71_Vexo_OpenFile", 0);
  ASSERT_EQ(Play_OpenFile(handle, "broken.mp4"), -1);
  // Puts the scripted result back to success; otherwise the next opening would fail as well.
  doubles::decoder::Returns("QS71_Vexo_OpenFile", 1);
  ASSERT_EQ(Play_OpenFile(handle, "clip.mp4"), 0);
  doubles::ClearCalls();
  EXPECT_EQ(Play_FileOneByOneBack(handle), -1);
  EXPECT_TRUE(Calls().empty());
}

// The callback is a plain function without captures, so it counts in a global. The count outlives
// a test, which is why each test zeroes it before the part it measures.
int g_zoomDraws = 0;
void PLAYPLUGIN_CALL CountZoomDraw(int32_t, void*, void*) { ++g_zoomDraws; }

TEST_F(HandleTest, RefreshRepaintsTheZoomViewUnderItsLock) {
  PlayStream();
  Play_RefreshPlay(handle);
  EXPECT_EQ(Calls(), Log{"QS71_Vexo_RefreshPlay(0)"});
  g_zoomDraws = 0;
  ASSERT_EQ(Play_EnterDigitalZoom(handle, kWindow, CountZoomDraw, nullptr), 0);
  ASSERT_TRUE(FireFrame());  // with zoom on: makes the view's surface and draws into it
  doubles::ClearCalls();
  EXPECT_EQ(Play_RefreshPlay(handle), 0);
  EXPECT_EQ(Calls(), (Log{"QS71_Vexo_RefreshPlay(0)", "DRAW_RefreshBackSurface(0x1000)"}));
  EXPECT_EQ(g_zoomDraws, 2);  // the frame, then its repaint
}

// The context must be the vector handed over with the sink. The text is copied into a string, so
// the line need not outlive the call.
void CollectLine(const char* line, void* context) {
  static_cast<std::vector<std::string>*>(context)->push_back(line);
}

// A repaint the render library refuses, or fails, is no failure of the
// refresh: the host sees 0, no error and no zoom drawing.
struct FailedRefresh {
  const char* name;
  bool frameShown;  // a zoom frame was drawn before the refresh
  double scripted;  // DRAW_RefreshBackSurface's scripted result, or 0
  const char* line;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailedRefresh.
void PrintTo(const FailedRefresh& refresh, std::ostream* out) { *out << refresh.name; }

class FailedRefreshTest : public HandleTest, public testing::WithParamInterface<FailedRefresh> {};

TEST_P(FailedRefreshTest, IsOnlyADebugLine) {
  PlayStream();
  ASSERT_EQ(Play_EnterDigitalZoom(handle, kWindow, CountZoomDraw, nullptr), 0);
  if (GetParam().frameShown) {
    ASSERT_TRUE(FireFrame());
  }
  // Zeroed after the optional frame, whose own drawing would otherwise be counted.
  g_zoomDraws = 0;
  doubles::render::Returns("DRAW_RefreshBackSurface", GetParam().scripted);
  std::vector<std::string> lines;
  ZPX_SetDebugSink(CollectLine, &lines);
  EXPECT_EQ(Play_RefreshPlay(handle), 0);
  // The sink points at a local vector, so it is removed before the test ends. The check above is
  // an EXPECT, which lets execution reach this line even when it fails.
  ZPX_SetDebugSink(nullptr, nullptr);
  EXPECT_EQ(lines, Log{GetParam().line});
  EXPECT_EQ(LastError(), 0);
  EXPECT_EQ(g_zoomDraws, 0);
}

// No surface before the zoom view's first frame; the window gone after it.
const FailedRefresh kFailedRefreshes[] = {
    {"BeforeTheFirstZoomFrame", false, 0, "DRAW_RefreshBackSurface err:2"},
    {"OfAWindowThatWent", true, RENDIX_ERR_WINDOW_LOST, "DRAW_RefreshBackSurface err:3"},
};

INSTANTIATE_TEST_SUITE_P(Zoom, FailedRefreshTest, testing::ValuesIn(kFailedRefreshes),
                         [](const testing::TestParamInfo<FailedRefresh>& refresh) {
                           return std::string(refresh.param.name);
                         });

// The std::function converts whatever integer type an export returns to uint64_t, so one test body
// serves them all.
struct Query {
  const char* name;
  const char* decoderOp;
  std::function<uint64_t(PlayHandle*)> query;
  bool filesOnly;
};

class QueryTest : public HandleTest, public testing::WithParamInterface<Query> {};

// 4000000000 fits in 32 unsigned bits but exceeds the signed maximum of 2147483647. Passed through
// a signed 32-bit value, it would become negative and widen to 18446744073414584320. The test also
// walks through the states in which the answer is 0: null handle, no port, a stream for queries
// that need a file, and after a stop.
TEST_P(QueryTest, AnswersWithTheDecoderValueWidened) {
  EXPECT_EQ(GetParam().query(nullptr), 0u);
  EXPECT_EQ(GetParam().query(handle), 0u);
  EXPECT_EQ(LastError(), PLAY_ERR_NO_PORT);
  doubles::decoder::Returns(GetParam().decoderOp, 4000000000.0);
  PlayStream();
  EXPECT_EQ(GetParam().query(handle), GetParam().filesOnly ? 0u : 4000000000u);
  EXPECT_EQ(LastError(), 0);
  Play_Stop(handle);
  PlayFile();
  EXPECT_EQ(GetParam().query(handle), 4000000000u);
  EXPECT_EQ(Calls(), Log{std::string(GetParam().decoderOp) + "(0)"});
  Play_Stop(handle);
  EXPECT_EQ(GetParam().query(handle), 0u);
}

// Only FrameRate also answers for a stream; the other five need a file.
INSTANTIATE_TEST_SUITE_P(
    Queries, QueryTest,
    testing::Values(
        Query{"FileTime", "QS71_Vexo_GetFileTime", Play_GetFileTime, true},
        Query{"TotalFrames", "QS71_Vexo_GetFileTotalFrames", Play_GetFileTotalFrames, true},
        Query{"PlayedFrames", "QS71_Vexo_GetPlayedFrames", Play_GetFilePlayedFrames, true},
        Query{"PlayedTime", "QS71_Vexo_GetPlayedTime", Play_GetFilePlayedTime, true},
        Query{"CurrentFrame", "QS71_Vexo_GetCurrentFrameNum", Play_GetFileCurrentFrame, true},
        Query{"FrameRate", "QS71_Vexo_GetCurrentFrameRate", Play_GetCurrentFrameRate, false}),
    [](const testing::TestParamInfo<Query>& param) { return param.param.name; });

TEST_F(HandleTest, PlayPositionOfFilesOnly) {
  // A null handle gives -1 here, unlike the integer queries, which give 0. A missing port and a
  // stream both give 0, and only the missing port records an error.
  EXPECT_EQ(Play_GetFilePlayPos(nullptr), -1.0f);
  EXPECT_EQ(Play_GetFilePlayPos(handle), 0.0f);
  EXPECT_EQ(LastError(), PLAY_ERR_NO_PORT);
  // 0.625 is 5/8, exact in both float and double, so comparing for equality is sound.
  doubles::decoder::Returns("QS71_Vexo_GetPlayPos", 0.625);
  PlayStream();
  EXPECT_EQ(Play_GetFilePlayPos(handle), 0.0f);
  EXPECT_TRUE(Calls().empty());
  Play_Stop(handle);
  PlayFile();
  EXPECT_EQ(Play_GetFilePlayPos(handle), 0.625f);
  EXPECT_EQ(LastError(), 0);
}

}  // namespace
