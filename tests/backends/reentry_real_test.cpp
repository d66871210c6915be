// Calls into the plugin from inside every kind of host callback, on the real
// decoder and render libraries: each cell of the matrix plays a clip made by
// the ffmpeg CLI into a real X window (a file, or a pushed stream), lets the
// host callback of one kind call one export on the same handle from inside,
// and checks that the call returned, what it answered, the error it recorded
// on the callback's own thread, and that the handle still stops and frees
// cleanly (or was freed from inside), its decoder port freed.
//
// The file index done event is left out: it has no host callback (the
// plugin's own handler only notes that the index is built).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "media_fixture.h"
#include "outside/decoder.h"
#include "playplugin.h"
#include "qs71_linux.h"
#include "reentry_real_host.h"
#include "temp_folder.h"
#include "x11_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace reentry_real;
using testing_support::Eventually;

enum class Kind {
  kDrawPlay,       // draw, on the decoder's display thread
  kDrawRefresh,    // draw, on the test's thread inside Play_RefreshPlay (paused)
  kDrawReopen,     // draw, while the test's thread opens another file without a stop
  kDrawStop,       // draw, while the test's thread stops the playback
  kDisplay,        // snapshot of a mode-2 capture, inside the decoder's display callback
  kFileEnd,        // file end, on the display thread
  kEncTypeChange,  // encoding change of a pushed stream, on the decoding thread
  kDecodedData,    // decoded data, on the decoding thread
  kZoomDisplay,    // zoom draw inside DRAW_Display, on the display thread
  kZoomRefresh,    // zoom draw inside Play_RefreshPlay (paused)
};

enum class Export {
  kPictureSize,
  kTotalFrames,
  kPlayPos,
  kPause,
  kFast,
  kSlow,
  kOneByOne,
  kOneByOneBack,
  kReversePlay,
  kSetFilePlayPos,
  kRefresh,
  kStop,
  kOpenFile,  // another file, without a stop first
  kOpenStream,
  kEnterZoom,
  kLeaveZoom,
  kStart0,
  kStart1,
  kStart2,
  kStart3,
  kStopSnap,
  kFree,
};

struct Cell {
  Kind kind;
  Export call;
  int64_t result;    // what the call from inside returns
  int32_t recorded;  // Play_GetLastError on that thread right after
};

const char* KindName(Kind kind) {
  static const char* const kNames[] = {"DrawPlay",    "DrawRefresh", "DrawReopen",    "DrawStop",
                                       "Display",     "FileEnd",     "EncTypeChange", "DecodedData",
                                       "ZoomDisplay", "ZoomRefresh"};
  return kNames[static_cast<int>(kind)];
}

const char* ExportName(Export call) {
  static const char* const kNames[] = {
      "PictureSize", "TotalFrames", "PlayPos",      "Pause",       "Fast",
      "Slow",        "OneByOne",    "OneByOneBack", "ReversePlay", "SetFilePlayPos",
      "Refresh",     "Stop",        "OpenFile",     "OpenStream",  "EnterZoom",
      "LeaveZoom",   "Start0",      "Start1",       "Start2",      "Start3",
      "StopSnap",    "Free"};
  return kNames[static_cast<int>(call)];
}

void PrintTo(const Cell& cell, std::ostream* out) {
  *out << KindName(cell.kind) << " x " << ExportName(cell.call) << ": " << cell.result << ", "
       << cell.recorded;
}

bool RunsOnTestThread(Kind kind) {
  return kind == Kind::kDrawRefresh || kind == Kind::kZoomRefresh;
}

// What the queries answer, as the cells hold them.
constexpr int64_t kSize160x120 = 160 * 1000 + 120;  // Play_GetPictureSize: 0 and 160 x 120
constexpr int64_t kClipFrames = 25;
constexpr int64_t kPosNone = 0;  // Play_GetFilePlayPos 0.0: no file playing
constexpr int64_t kPosPast = 1;  // past the start, at most 1.0: the frame shown is not the first
constexpr int64_t kPosWrong = -1;

int64_t PositionClass(float pos) {
  if (pos == 0.0f) {
    return kPosNone;
  }
  return pos > 0.0f && pos <= 1.0f ? kPosPast : kPosWrong;
}

// Every cell, its result and recorded error as the real libraries answer.
// Refused from inside:
//   any opening while a file or stream is open: the decoder refuses it (and
//     the plugin closes what was open);
//   on a stream, the file's step back and seek (no decoder call) and
//     backward play (no index);
//   zoom draw (display or refresh) x Play_RefreshPlay: -1, nothing recorded;
//   draw x Play_RefreshPlay: the decoder does not repaint the play window
//     from inside its own drawing;
//   while the test thread closes (a reopen) or stops the file and so joins
//     the display thread: every control the decoder is asked for from that
//     thread (Play_Stop and Play_LeaveDigitalZoom still return 0); after a
//     stop, everything that needs the handle playing, before any decoder
//     call. An opening of a stream then cannot set its open mode, and the
//     plugin refuses it as without a port.
// A free from inside while the test thread still calls on the handle (its
// reopen or stop) is no host's program: those cells are left out.
const Cell kCells[] = {
    // DrawPlay
    {Kind::kDrawPlay, Export::kPictureSize, kSize160x120, 0},
    {Kind::kDrawPlay, Export::kTotalFrames, kClipFrames, 0},
    {Kind::kDrawPlay, Export::kPlayPos, kPosPast, 0},
    {Kind::kDrawPlay, Export::kPause, 0, 0},
    {Kind::kDrawPlay, Export::kFast, 0, 0},
    {Kind::kDrawPlay, Export::kSlow, 0, 0},
    {Kind::kDrawPlay, Export::kOneByOne, 0, 0},
    {Kind::kDrawPlay, Export::kOneByOneBack, 0, 0},
    {Kind::kDrawPlay, Export::kReversePlay, 0, 0},
    {Kind::kDrawPlay, Export::kSetFilePlayPos, 0, 0},
    {Kind::kDrawPlay, Export::kRefresh, -1, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kDrawPlay, Export::kStop, 0, 0},
    {Kind::kDrawPlay, Export::kOpenFile, -1, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kDrawPlay, Export::kOpenStream, -1, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kDrawPlay, Export::kEnterZoom, 0, 0},
    {Kind::kDrawPlay, Export::kLeaveZoom, 0, 0},
    {Kind::kDrawPlay, Export::kStart0, 0, 0},
    {Kind::kDrawPlay, Export::kStart1, 0, 0},
    {Kind::kDrawPlay, Export::kStart2, 0, 0},
    {Kind::kDrawPlay, Export::kStart3, 0, 0},
    {Kind::kDrawPlay, Export::kStopSnap, 0, 0},
    {Kind::kDrawPlay, Export::kFree, 0, 0},
    // DrawRefresh
    {Kind::kDrawRefresh, Export::kPictureSize, kSize160x120, 0},
    {Kind::kDrawRefresh, Export::kTotalFrames, kClipFrames, 0},
    {Kind::kDrawRefresh, Export::kPlayPos, kPosPast, 0},
    {Kind::kDrawRefresh, Export::kPause, 0, 0},
    {Kind::kDrawRefresh, Export::kFast, 0, 0},
    {Kind::kDrawRefresh, Export::kSlow, 0, 0},
    {Kind::kDrawRefresh, Export::kOneByOne, 0, 0},
    {Kind::kDrawRefresh, Export::kOneByOneBack, 0, 0},
    {Kind::kDrawRefresh, Export::kReversePlay, 0, 0},
    {Kind::kDrawRefresh, Export::kSetFilePlayPos, 0, 0},
    {Kind::kDrawRefresh, Export::kRefresh, -1, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kDrawRefresh, Export::kStop, 0, 0},
    {Kind::kDrawRefresh, Export::kOpenFile, -1, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kDrawRefresh, Export::kOpenStream, -1, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kDrawRefresh, Export::kEnterZoom, 0, 0},
    {Kind::kDrawRefresh, Export::kLeaveZoom, 0, 0},
    {Kind::kDrawRefresh, Export::kStart0, 0, 0},
    {Kind::kDrawRefresh, Export::kStart1, 0, 0},
    {Kind::kDrawRefresh, Export::kStart2, 0, 0},
    {Kind::kDrawRefresh, Export::kStart3, 0, 0},
    {Kind::kDrawRefresh, Export::kStopSnap, 0, 0},
    {Kind::kDrawRefresh, Export::kFree, 0, 0},
    // DrawReopen
    {Kind::kDrawReopen, Export::kPictureSize, kSize160x120, 0},
    {Kind::kDrawReopen, Export::kTotalFrames, kClipFrames, 0},
    {Kind::kDrawReopen, Export::kPlayPos, kPosPast, 0},
    {Kind::kDrawReopen, Export::kPause, -1, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kDrawReopen, Export::kFast, -1, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kDrawReopen, Export::kSlow, -1, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kDrawReopen, Export::kOneByOne, -1, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kDrawReopen, Export::kOneByOneBack, -1, 0},
    {Kind::kDrawReopen, Export::kReversePlay, -1, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kDrawReopen, Export::kSetFilePlayPos, -1, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kDrawReopen, Export::kRefresh, -1, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kDrawReopen, Export::kStop, 0, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kDrawReopen, Export::kOpenFile, -1, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kDrawReopen, Export::kOpenStream, -1, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kDrawReopen, Export::kEnterZoom, 0, 0},
    {Kind::kDrawReopen, Export::kLeaveZoom, 0, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kDrawReopen, Export::kStart0, 0, 0},
    {Kind::kDrawReopen, Export::kStart1, 0, 0},
    {Kind::kDrawReopen, Export::kStart2, 0, 0},
    {Kind::kDrawReopen, Export::kStart3, 0, 0},
    {Kind::kDrawReopen, Export::kStopSnap, 0, 0},
    // DrawStop
    {Kind::kDrawStop, Export::kPictureSize, -1, 0},
    {Kind::kDrawStop, Export::kTotalFrames, 0, 0},
    {Kind::kDrawStop, Export::kPlayPos, kPosNone, 0},
    {Kind::kDrawStop, Export::kPause, -1, 0},
    {Kind::kDrawStop, Export::kFast, -1, 0},
    {Kind::kDrawStop, Export::kSlow, -1, 0},
    {Kind::kDrawStop, Export::kOneByOne, -1, 0},
    {Kind::kDrawStop, Export::kOneByOneBack, -1, 0},
    {Kind::kDrawStop, Export::kReversePlay, -1, 0},
    {Kind::kDrawStop, Export::kSetFilePlayPos, -1, 0},
    {Kind::kDrawStop, Export::kRefresh, -1, 0},
    {Kind::kDrawStop, Export::kStop, 0, 0},
    {Kind::kDrawStop, Export::kOpenFile, -1, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kDrawStop, Export::kOpenStream, -1, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kDrawStop, Export::kEnterZoom, -1, 0},
    {Kind::kDrawStop, Export::kLeaveZoom, -1, 0},
    {Kind::kDrawStop, Export::kStart0, -1, 0},
    {Kind::kDrawStop, Export::kStart1, -1, 0},
    {Kind::kDrawStop, Export::kStart2, -1, 0},
    {Kind::kDrawStop, Export::kStart3, -1, 0},
    {Kind::kDrawStop, Export::kStopSnap, 0, 0},
    // Display
    {Kind::kDisplay, Export::kPictureSize, kSize160x120, 0},
    {Kind::kDisplay, Export::kTotalFrames, kClipFrames, 0},
    {Kind::kDisplay, Export::kPlayPos, kPosPast, 0},
    {Kind::kDisplay, Export::kPause, 0, 0},
    {Kind::kDisplay, Export::kFast, 0, 0},
    {Kind::kDisplay, Export::kSlow, 0, 0},
    {Kind::kDisplay, Export::kOneByOne, 0, 0},
    {Kind::kDisplay, Export::kOneByOneBack, 0, 0},
    {Kind::kDisplay, Export::kReversePlay, 0, 0},
    {Kind::kDisplay, Export::kSetFilePlayPos, 0, 0},
    {Kind::kDisplay, Export::kRefresh, 0, 0},
    {Kind::kDisplay, Export::kStop, 0, 0},
    {Kind::kDisplay, Export::kOpenFile, -1, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kDisplay, Export::kOpenStream, -1, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kDisplay, Export::kEnterZoom, 0, 0},
    {Kind::kDisplay, Export::kLeaveZoom, 0, 0},
    {Kind::kDisplay, Export::kStart0, 0, 0},
    {Kind::kDisplay, Export::kStart1, 0, 0},
    {Kind::kDisplay, Export::kStart2, 0, 0},
    {Kind::kDisplay, Export::kStart3, 0, 0},
    {Kind::kDisplay, Export::kStopSnap, 0, 0},
    {Kind::kDisplay, Export::kFree, 0, 0},
    // FileEnd
    {Kind::kFileEnd, Export::kPictureSize, kSize160x120, 0},
    {Kind::kFileEnd, Export::kTotalFrames, kClipFrames, 0},
    {Kind::kFileEnd, Export::kPlayPos, kPosPast, 0},
    {Kind::kFileEnd, Export::kPause, 0, 0},
    {Kind::kFileEnd, Export::kFast, 0, 0},
    {Kind::kFileEnd, Export::kSlow, 0, 0},
    {Kind::kFileEnd, Export::kOneByOne, 0, 0},
    {Kind::kFileEnd, Export::kOneByOneBack, 0, 0},
    {Kind::kFileEnd, Export::kReversePlay, 0, 0},
    {Kind::kFileEnd, Export::kSetFilePlayPos, 0, 0},
    {Kind::kFileEnd, Export::kRefresh, 0, 0},
    {Kind::kFileEnd, Export::kStop, 0, 0},
    {Kind::kFileEnd, Export::kOpenFile, -1, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kFileEnd, Export::kOpenStream, -1, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kFileEnd, Export::kEnterZoom, 0, 0},
    {Kind::kFileEnd, Export::kLeaveZoom, 0, 0},
    {Kind::kFileEnd, Export::kStart0, 0, 0},
    {Kind::kFileEnd, Export::kStart1, 0, 0},
    {Kind::kFileEnd, Export::kStart2, 0, 0},
    {Kind::kFileEnd, Export::kStart3, 0, 0},
    {Kind::kFileEnd, Export::kStopSnap, 0, 0},
    {Kind::kFileEnd, Export::kFree, 0, 0},
    // EncTypeChange
    {Kind::kEncTypeChange, Export::kPictureSize, kSize160x120, 0},
    {Kind::kEncTypeChange, Export::kTotalFrames, 0, 0},
    {Kind::kEncTypeChange, Export::kPlayPos, kPosNone, 0},
    {Kind::kEncTypeChange, Export::kPause, 0, 0},
    {Kind::kEncTypeChange, Export::kFast, 0, 0},
    {Kind::kEncTypeChange, Export::kSlow, 0, 0},
    {Kind::kEncTypeChange, Export::kOneByOne, 0, 0},
    {Kind::kEncTypeChange, Export::kOneByOneBack, -1, 0},
    {Kind::kEncTypeChange, Export::kReversePlay, -1, PLAY_ERR_DECODER_INDEX_NOT_READY},
    {Kind::kEncTypeChange, Export::kSetFilePlayPos, -1, 0},
    {Kind::kEncTypeChange, Export::kRefresh, 0, 0},
    {Kind::kEncTypeChange, Export::kStop, 0, 0},
    {Kind::kEncTypeChange, Export::kOpenFile, -1, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kEncTypeChange, Export::kOpenStream, -1, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kEncTypeChange, Export::kEnterZoom, 0, 0},
    {Kind::kEncTypeChange, Export::kLeaveZoom, 0, 0},
    {Kind::kEncTypeChange, Export::kStart0, 0, 0},
    {Kind::kEncTypeChange, Export::kStart1, 0, 0},
    {Kind::kEncTypeChange, Export::kStart2, 0, 0},
    {Kind::kEncTypeChange, Export::kStart3, 0, 0},
    {Kind::kEncTypeChange, Export::kStopSnap, 0, 0},
    {Kind::kEncTypeChange, Export::kFree, 0, 0},
    // DecodedData
    {Kind::kDecodedData, Export::kPictureSize, kSize160x120, 0},
    {Kind::kDecodedData, Export::kTotalFrames, kClipFrames, 0},
    {Kind::kDecodedData, Export::kPlayPos, kPosPast, 0},
    {Kind::kDecodedData, Export::kPause, 0, 0},
    {Kind::kDecodedData, Export::kFast, 0, 0},
    {Kind::kDecodedData, Export::kSlow, 0, 0},
    {Kind::kDecodedData, Export::kOneByOne, 0, 0},
    {Kind::kDecodedData, Export::kOneByOneBack, 0, 0},
    {Kind::kDecodedData, Export::kReversePlay, 0, 0},
    {Kind::kDecodedData, Export::kSetFilePlayPos, 0, 0},
    {Kind::kDecodedData, Export::kRefresh, 0, 0},
    {Kind::kDecodedData, Export::kStop, 0, 0},
    {Kind::kDecodedData, Export::kOpenFile, -1, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kDecodedData, Export::kOpenStream, -1, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kDecodedData, Export::kEnterZoom, 0, 0},
    {Kind::kDecodedData, Export::kLeaveZoom, 0, 0},
    {Kind::kDecodedData, Export::kStart0, 0, 0},
    {Kind::kDecodedData, Export::kStart1, 0, 0},
    {Kind::kDecodedData, Export::kStart2, 0, 0},
    {Kind::kDecodedData, Export::kStart3, 0, 0},
    {Kind::kDecodedData, Export::kStopSnap, 0, 0},
    {Kind::kDecodedData, Export::kFree, 0, 0},
    // ZoomDisplay
    {Kind::kZoomDisplay, Export::kPictureSize, kSize160x120, 0},
    {Kind::kZoomDisplay, Export::kTotalFrames, kClipFrames, 0},
    {Kind::kZoomDisplay, Export::kPlayPos, kPosPast, 0},
    {Kind::kZoomDisplay, Export::kPause, 0, 0},
    {Kind::kZoomDisplay, Export::kFast, 0, 0},
    {Kind::kZoomDisplay, Export::kSlow, 0, 0},
    {Kind::kZoomDisplay, Export::kOneByOne, 0, 0},
    {Kind::kZoomDisplay, Export::kOneByOneBack, 0, 0},
    {Kind::kZoomDisplay, Export::kReversePlay, 0, 0},
    {Kind::kZoomDisplay, Export::kSetFilePlayPos, 0, 0},
    {Kind::kZoomDisplay, Export::kRefresh, -1, 0},
    {Kind::kZoomDisplay, Export::kStop, 0, 0},
    {Kind::kZoomDisplay, Export::kOpenFile, -1, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kZoomDisplay, Export::kOpenStream, -1, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kZoomDisplay, Export::kEnterZoom, 0, 0},
    {Kind::kZoomDisplay, Export::kLeaveZoom, 0, 0},
    {Kind::kZoomDisplay, Export::kStart0, 0, 0},
    {Kind::kZoomDisplay, Export::kStart1, 0, 0},
    {Kind::kZoomDisplay, Export::kStart2, 0, 0},
    {Kind::kZoomDisplay, Export::kStart3, 0, 0},
    {Kind::kZoomDisplay, Export::kStopSnap, 0, 0},
    {Kind::kZoomDisplay, Export::kFree, 0, 0},
    // ZoomRefresh
    {Kind::kZoomRefresh, Export::kPictureSize, kSize160x120, 0},
    {Kind::kZoomRefresh, Export::kTotalFrames, kClipFrames, 0},
    {Kind::kZoomRefresh, Export::kPlayPos, kPosPast, 0},
    {Kind::kZoomRefresh, Export::kPause, 0, 0},
    {Kind::kZoomRefresh, Export::kFast, 0, 0},
    {Kind::kZoomRefresh, Export::kSlow, 0, 0},
    {Kind::kZoomRefresh, Export::kOneByOne, 0, 0},
    {Kind::kZoomRefresh, Export::kOneByOneBack, 0, 0},
    {Kind::kZoomRefresh, Export::kReversePlay, 0, 0},
    {Kind::kZoomRefresh, Export::kSetFilePlayPos, 0, 0},
    {Kind::kZoomRefresh, Export::kRefresh, -1, 0},
    {Kind::kZoomRefresh, Export::kStop, 0, 0},
    {Kind::kZoomRefresh, Export::kOpenFile, -1, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kZoomRefresh, Export::kOpenStream, -1, PLAY_ERR_DECODER_WRONG_ORDER},
    {Kind::kZoomRefresh, Export::kEnterZoom, 0, 0},
    {Kind::kZoomRefresh, Export::kLeaveZoom, 0, 0},
    {Kind::kZoomRefresh, Export::kStart0, 0, 0},
    {Kind::kZoomRefresh, Export::kStart1, 0, 0},
    {Kind::kZoomRefresh, Export::kStart2, 0, 0},
    {Kind::kZoomRefresh, Export::kStart3, 0, 0},
    {Kind::kZoomRefresh, Export::kStopSnap, 0, 0},
    {Kind::kZoomRefresh, Export::kFree, 0, 0},
};

// The clips, made once: a one-second file, another to reopen onto, and a
// stream whose codec changes from H.264 to HEVC.
struct Media {
  std::string file;
  std::string otherFile;
  std::vector<uint8_t> stream;
};

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const Media& TheMedia() {
  static const Media made = [] {
    Media media;
    media.file = media::Make("h264-25.mp4", "-c:v libx264 -bf 2 -g 12", "", 25).path;
    media.otherFile =
        media::Make("h264-25.mkv", "-c:v libx264 -bf 2 -g 12 -f matroska", "", 25).path;
    media.stream =
        FileBytes(media::Make("h264-12.ts", "-c:v libx264 -bf 2 -g 12 -f mpegts", "", 12).path);
    const std::vector<uint8_t> hevc = FileBytes(
        media::Make("hevc-12.ts",
                    "-c:v libx265 -x265-params log-level=error:bframes=2:keyint=12 -f mpegts", "",
                    12)
            .path);
    media.stream.insert(media.stream.end(), hevc.begin(), hevc.end());
    return media;
  }();
  return made;
}

PlayWindow AsPlayWindow(Window window) {
  return reinterpret_cast<PlayWindow>(static_cast<uintptr_t>(window));
}

// Whether the plugin has been told that the opened file's index is built
// (before Play_Play the decoder then refuses the step back and records why).
bool FileIndexReported(PlayHandle* handle) {
  Play_GetLastError(handle);
  return Play_FileOneByOneBack(handle) == 0 || Play_GetLastError(handle) != 0;
}

// The port the decoder hands out next, the one the handle's opening gets.
int32_t NextDecoderPort() {
  int32_t port = -1;
  EXPECT_EQ(QS71_Vexo_GetPort(&port), 1);
  EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
  return port;
}

constexpr int kSide = 160;
constexpr int kHeight = 120;
constexpr int64_t kStreamBuffer = int64_t{1} << 20;
constexpr size_t kBlock = 8192;
constexpr int32_t kDisplayBuffers = 20;  // the plugin's own number

class ReentryRealMatrix : public X11Test, public testing::WithParamInterface<Cell> {
 protected:
  void SetUp() override {
    // Without a display every cell skips (or fails) at once, after the first
    // has tried to connect.
    if (noDisplay_) {
      if (std::getenv("PLAYPLUGIN_REQUIRE_X") != nullptr) {  // NOLINT(concurrency-mt-unsafe)
        FAIL() << "no X display, and PLAYPLUGIN_REQUIRE_X is set";
      }
      GTEST_SKIP() << "no X display";
    }
    X11Test::SetUp();
    if (display == nullptr) {
      noDisplay_ = true;
      return;
    }
    TheMedia();
    g_host = &host_;
    g_testThread = std::this_thread::get_id();
    g_zoomDrawn = 0;
    // Past the screen's right edge, clear of the windows whose pixels other
    // test programs read meanwhile.
    const int left = DisplayWidth(display, DefaultScreen(display)) + 100;
    zoomA_ = MakeWindow(kSide, kHeight, left, 0);
    zoomB_ = MakeWindow(kSide, kHeight, left + 200, 0);
    MakeWindow(kSide, kHeight, left + 400, 0);  // the play window
  }

  void TearDown() override {
    if (handle_ != nullptr && !freedInside_) {
      Play_StopSnapShot(handle_);
      Play_LeaveDigitalZoom(handle_);
      Play_Stop(handle_);
      Play_FreePlayHandle(handle_);
    }
    if (initialised_) {
      Play_Fini();
    }
    for (const Window zoom : {zoomA_, zoomB_}) {
      if (display != nullptr && zoom != 0) {
        XDestroyWindow(display, zoom);
      }
    }
    X11Test::TearDown();
    g_host = nullptr;
  }

  void Begin() {
    ASSERT_EQ(Play_Init(), 0);
    initialised_ = true;
    handle_ = Play_GetPlayHandle();
    ASSERT_NE(handle_, nullptr);
    port_ = NextDecoderPort();
  }

  // Opens the file, waits for its index, registers the host callback of the
  // kind and plays into the play window; then waits until frame 2 is shown,
  // so that a step back has a frame to go to, unless the file is to end.
  void PlayFile(Kind kind) {
    ASSERT_EQ(Play_OpenFile(handle_, TheMedia().file.c_str()), 0);
    ASSERT_TRUE(Eventually([this] { return FileIndexReported(handle_); }));
    Register(kind);
    ASSERT_EQ(Play_Play(handle_, AsPlayWindow(window)), 0);
    if (kind == Kind::kFileEnd) {
      for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Play_Fast(handle_), 0);  // to the end in an eighth of a second
      }
      return;
    }
    ASSERT_TRUE(Eventually([this] { return Play_GetFileCurrentFrame(handle_) >= 2; }));
  }

  void PlayStream() {
    ASSERT_EQ(Play_OpenStream(handle_, nullptr, 0, kStreamBuffer), 0);
    ASSERT_EQ(Play_SetEncTypeChangeCallBack(handle_, HostPortEvent, nullptr), 0);
    host_.armed = true;
    ASSERT_EQ(Play_Play(handle_, AsPlayWindow(window)), 0);
  }

  // The host callback of the kind, registered before the decoder's threads
  // run (not armed yet, except the file end, which comes once).
  void Register(Kind kind) {
    switch (kind) {
      case Kind::kDrawPlay:
      case Kind::kDrawReopen:
      case Kind::kDrawStop:
        ASSERT_EQ(Play_SetDrawCallback(handle_, HostDraw, nullptr), 0);
        break;
      case Kind::kDrawRefresh:
        host_.onlyOn = g_testThread;
        ASSERT_EQ(Play_SetDrawCallback(handle_, HostDraw, nullptr), 0);
        break;
      case Kind::kFileEnd:
        ASSERT_EQ(Play_SetFileEndCallback(handle_, HostPortEvent, nullptr), 0);
        host_.armed = true;
        break;
      case Kind::kDecodedData:
        ASSERT_EQ(Play_SetDecodeDataCallBack(handle_, HostDecodedData, nullptr), 0);
        break;
      case Kind::kZoomRefresh:
        host_.onlyOn = g_testThread;
        break;
      case Kind::kDisplay:
      case Kind::kEncTypeChange:
      case Kind::kZoomDisplay:
        break;
    }
  }

  // Makes the armed callback be called; returns once it has run (or the
  // wait for it ran out).
  void Fire(Kind kind) {
    switch (kind) {
      case Kind::kDrawPlay:
      case Kind::kDecodedData:
        host_.armed = true;
        break;
      case Kind::kDisplay: {
        host_.armed = true;
        const SnapShotParam capture = Param(2);
        ASSERT_EQ(Play_StartSnapShot(handle_, &capture, HostShot, nullptr), 0);
        break;
      }
      case Kind::kDrawReopen:
        host_.armed = true;
        ASSERT_TRUE(Eventually([this] { return probing_.load(); }));
        // The decoder refuses a second opening; the plugin then closes the
        // file, joining the display thread that runs the callback. What this
        // thread records depends on what the callback did meanwhile (another
        // opening changes what is closed): only the result is checked.
        EXPECT_EQ(Play_OpenFile(handle_, TheMedia().otherFile.c_str()), -1);
        break;
      case Kind::kDrawStop:
        host_.armed = true;
        ASSERT_TRUE(Eventually([this] { return probing_.load(); }));
        EXPECT_EQ(Play_Stop(handle_), 0);
        break;
      case Kind::kFileEnd:
        break;
      case Kind::kEncTypeChange:
        PushStream();
        break;
      case Kind::kZoomDisplay:
        ASSERT_EQ(EnterZoom(zoomA_), 0);
        host_.armed = true;
        break;
      case Kind::kDrawRefresh:
        ASSERT_EQ(Play_Pause(handle_, 1), 0);
        host_.armed = true;
        EXPECT_EQ(Play_RefreshPlay(handle_), 0);
        break;
      case Kind::kZoomRefresh:
        ASSERT_EQ(EnterZoom(zoomA_), 0);
        ASSERT_TRUE(Eventually([] { return g_zoomDrawn.load() > 0; }));
        ASSERT_EQ(Play_Pause(handle_, 1), 0);
        host_.armed = true;
        // A frame of the display thread still being drawn makes the refresh
        // skip the zoom view: refreshed again until the zoom drawing ran here.
        Eventually([this] {
          if (!host_.ran.load()) {
            EXPECT_EQ(Play_RefreshPlay(handle_), 0);
          }
          return host_.ran.load();
        });
        break;
    }
    ASSERT_TRUE(Eventually([this] { return host_.ran.load(); }, 10s))
        << "the " << KindName(kind) << " callback never ran";
  }

  // The H.264 clip then the HEVC one, block by block, until the callback
  // has run; a full buffer is offered the block again a little later.
  void PushStream() {
    const std::vector<uint8_t>& bytes = TheMedia().stream;
    size_t sent = 0;
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (sent < bytes.size() && std::chrono::steady_clock::now() < limit) {
      {
        const std::lock_guard<std::mutex> lock(host_.handleUse);
        if (host_.ran.load()) {
          return;
        }
        const size_t block = std::min(kBlock, bytes.size() - sent);
        if (Play_InputStreamData(handle_, bytes.data() + sent, static_cast<int64_t>(block)) == 0) {
          sent += block;
          continue;
        }
      }
      std::this_thread::sleep_for(1ms);
    }
  }

  // Inside the draw callback: until the test thread's close or stop has
  // taken the port to join its threads, which the decoder shows by refusing
  // a control from this thread (a harmless one, repeated). The cell's call
  // then comes while the display thread is being joined.
  void WaitForTheJoin() {
    probing_ = true;
    EXPECT_TRUE(Eventually(
        [this] {
          return Play_SetDisplayBuf(handle_, kDisplayBuffers) != 0 &&
                 ReadLastError() == PLAY_ERR_DECODER_WRONG_ORDER;
        },
        10s));
  }

  SnapShotParam Param(uint32_t mode) const {
    SnapShotParam param{};
    param.mode = mode;
    param.count = 1;
    param.jpegQuality = 80;
    std::snprintf(param.folder, sizeof param.folder, "%s", temp_.Path("shots").c_str());
    std::snprintf(param.prefix, sizeof param.prefix, "cell");
    return param;
  }
  int32_t StartShot(uint32_t mode) {
    const SnapShotParam param = Param(mode);
    return Play_StartSnapShot(handle_, &param, nullptr, nullptr);
  }
  int32_t EnterZoom(Window zoom) {
    return Play_EnterDigitalZoom(handle_, AsPlayWindow(zoom), HostZoomDraw, nullptr);
  }

  int64_t Call(Export call) {
    switch (call) {
      case Export::kPictureSize: {
        int32_t width = 0;
        int32_t height = 0;
        const int32_t result = Play_GetPictureSize(handle_, &width, &height);
        return result != 0 ? result : int64_t{width} * 1000 + height;
      }
      case Export::kTotalFrames:
        return static_cast<int64_t>(Play_GetFileTotalFrames(handle_));
      case Export::kPlayPos:
        return PositionClass(Play_GetFilePlayPos(handle_));
      case Export::kPause:
        return Play_Pause(handle_, 1);
      case Export::kFast:
        return Play_Fast(handle_);
      case Export::kSlow:
        return Play_Slow(handle_);
      case Export::kOneByOne:
        return Play_OneByOne(handle_);
      case Export::kOneByOneBack:
        return Play_FileOneByOneBack(handle_);
      case Export::kReversePlay:
        return Play_ReversePlay(handle_);
      case Export::kSetFilePlayPos:
        return Play_SetFilePlayPos(handle_, 0.5f);
      case Export::kRefresh:
        return Play_RefreshPlay(handle_);
      case Export::kStop:
        return Play_Stop(handle_);
      case Export::kOpenFile:
        return Play_OpenFile(handle_, TheMedia().otherFile.c_str());
      case Export::kOpenStream:
        return Play_OpenStream(handle_, nullptr, 0, kStreamBuffer);
      case Export::kEnterZoom:
        return EnterZoom(zoomB_);
      case Export::kLeaveZoom:
        return Play_LeaveDigitalZoom(handle_);
      case Export::kStart0:
        return StartShot(0);
      case Export::kStart1:
        return StartShot(1);
      case Export::kStart2:
        return StartShot(2);
      case Export::kStart3:
        return StartShot(3);
      case Export::kStopSnap:
        return Play_StopSnapShot(handle_);
      case Export::kFree:
        freedInside_ = true;
        return Play_FreePlayHandle(handle_);
    }
    return -2;
  }

  // The handle stops and frees from the test thread (unless freed from
  // inside), and its decoder port is gone after Play_Fini.
  void Finish() {
    if (!freedInside_) {
      EXPECT_EQ(Play_StopSnapShot(handle_), 0);
      Play_LeaveDigitalZoom(handle_);  // -1 once the cell has stopped the playback
      EXPECT_EQ(Play_Stop(handle_), 0);
      EXPECT_EQ(Play_FreePlayHandle(handle_), 0);
    }
    handle_ = nullptr;
    initialised_ = false;
    EXPECT_EQ(Play_Fini(), 0);
    EXPECT_EQ(QS71_Vexo_GetLastError(port_), QS71_ERR_NO_SUCH_PORT);
  }

  static inline bool noDisplay_ = false;
  HostSide host_;
  TempFolder temp_;
  PlayHandle* handle_ = nullptr;
  int32_t port_ = -1;
  bool initialised_ = false;
  bool freedInside_ = false;  // written by the callback before host_.ran
  std::atomic<bool> probing_{false};
  Window zoomA_ = 0;
  Window zoomB_ = 0;
};

TEST_P(ReentryRealMatrix, CallFromInsideTheCallbackReturns) {
  const Cell& cell = GetParam();
  host_.call = [this, &cell] {
    if (cell.kind == Kind::kDrawReopen || cell.kind == Kind::kDrawStop) {
      WaitForTheJoin();
    }
    return Call(cell.call);
  };
  Begin();
  if (cell.kind == Kind::kEncTypeChange) {
    PlayStream();
  } else {
    PlayFile(cell.kind);
  }
  Fire(cell.kind);
  EXPECT_EQ(host_.result, cell.result) << "recorded " << host_.recorded;
  EXPECT_EQ(host_.recorded, cell.recorded) << "result " << host_.result;
  EXPECT_EQ(host_.onTestThread, RunsOnTestThread(cell.kind));
  Finish();
}

INSTANTIATE_TEST_SUITE_P(Real, ReentryRealMatrix, testing::ValuesIn(kCells),
                         [](const testing::TestParamInfo<Cell>& cell) {
                           return std::string(KindName(cell.param.kind)) + "_" +
                                  ExportName(cell.param.call);
                         });

}  // namespace
