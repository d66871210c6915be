// Calls into the plugin from inside every kind of host callback. Each cell
// of the matrix plays a handle, lets the host callback of one kind call one
// export on the same handle from inside, and checks the result, the error
// the call recorded on the callback's own thread, and that nothing is left
// broken: no render call that would hang or names a freed view, and a
// handle that still stops and frees cleanly (or was freed from inside, its
// port freed once and no host callback after).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "handle_fixture.h"
#include "outside/zpx.h"
#include "platform/os.h"
#include "temp_folder.h"
#include "zoom/digital_zoom.h"

namespace {

using namespace std::chrono_literals;

constexpr int32_t kPort = 0;
constexpr int32_t kSide = 16;  // every frame and picture is 16 x 16
// What the decoder's queries answer in these tests.
constexpr int64_t kPlayedTime = 4321;
constexpr int64_t kBufferRemain = 777;

PlayWindow const kZoomWindowA = reinterpret_cast<PlayWindow>(0x9900);
PlayWindow const kZoomWindowB = reinterpret_cast<PlayWindow>(0x9A00);
void* const kUser = reinterpret_cast<void*>(0x5A5A);

void ZoomWindowSize(void* window, int32_t* width, int32_t* height) {
  *width = window == kZoomWindowA ? 320 : (window == kZoomWindowB ? 640 : 0);
  *height = window == kZoomWindowA ? 240 : (window == kZoomWindowB ? 480 : 0);
}

// The calling thread's recorded error (the handle is only tested for null).
int32_t ReadLastError() {
  static int placeholder = 0;
  return Play_GetLastError(reinterpret_cast<PlayHandle*>(&placeholder));
}

struct ShotSeen {
  uint32_t mode;
  int32_t count;
  uint32_t thread;
};

// What the host's callbacks do. The armed one runs the test's call once and
// reads the recorded error on its own thread straight after; every call of
// a host callback is counted, and each snapshot callback is noted.
struct HostSide {
  std::function<int64_t()> call;
  std::function<void(const SnapShotParam&)> onShot;  // before anything else
  std::atomic<bool> armed{false};
  std::atomic<int> calls{0};
  std::atomic<int> ran{0};
  int64_t result = 0;
  int32_t lastError = -1;
  std::mutex mutex;
  std::vector<ShotSeen> shots;

  std::vector<ShotSeen> Shots() {
    const std::lock_guard<std::mutex> lock(mutex);
    return shots;
  }
};

HostSide* g_host = nullptr;

void OnHostCallback() {
  HostSide& host = *g_host;
  host.calls.fetch_add(1);
  if (!host.armed.exchange(false)) {
    return;
  }
  host.result = host.call();
  host.lastError = ReadLastError();
  host.ran.fetch_add(1);
}

void PLAYPLUGIN_CALL HostDraw(int32_t /*port*/, void* /*drawValue*/, void* /*user*/) {
  OnHostCallback();
}
void PLAYPLUGIN_CALL HostPortEvent(int32_t /*port*/, void* /*user*/) { OnHostCallback(); }
void PLAYPLUGIN_CALL HostDecodedData(int32_t /*port*/, const uint8_t* /*data*/, int32_t /*size*/,
                                     const DecodeFrameInfo* /*info*/, void* /*user*/) {
  OnHostCallback();
}
void PLAYPLUGIN_CALL HostZoomDraw(int32_t /*port*/, void* /*drawValue*/, void* /*user*/) {
  OnHostCallback();
}
void PLAYPLUGIN_CALL HostShot(int32_t /*port*/, const char* /*fileName*/, int32_t /*result*/,
                              const SnapShotParam* param, void* /*user*/) {
  {
    const std::lock_guard<std::mutex> lock(g_host->mutex);
    g_host->shots.push_back(ShotSeen{param->mode, param->count, os::CurrentThreadId()});
  }
  if (g_host->onShot) {
    g_host->onShot(*param);
  }
  OnHostCallback();
}

class ReentryTest : public HandleTest {
 protected:
  void SetUp() override {
    HandleTest::SetUp();
    g_host = &host;
    os::SetWindowSizeReader(ZoomWindowSize);
    doubles::decoder::SetPictureSize(kSide, kSide);
    doubles::decoder::SetPicture({'P', 'I', 'C'});
    doubles::decoder::Returns("QS71_Vexo_GetPlayedTime", kPlayedTime);
    doubles::decoder::Returns("QS71_Vexo_GetSourceBufferRemain", kBufferRemain);
  }
  void TearDown() override {
    HandleTest::TearDown();
    os::SetWindowSizeReader(nullptr);
    g_host = nullptr;
  }

  SnapShotParam Param(uint32_t mode, int32_t count, uint32_t intervalMs = 0) const {
    SnapShotParam param{};
    param.mode = mode;
    param.count = count;
    param.intervalMs = intervalMs;
    param.jpegQuality = 80;
    std::snprintf(param.folder, sizeof param.folder, "%s", temp.Path("shots").c_str());
    std::snprintf(param.prefix, sizeof param.prefix, "cell");
    return param;
  }
  int32_t Start(const SnapShotParam& param) {
    return Play_StartSnapShot(handle, &param, HostShot, kUser);
  }
  int32_t EnterZoom(PlayWindow window) {
    return Play_EnterDigitalZoom(handle, window, HostZoomDraw, kUser);
  }

  // One 16 x 16 frame of type 1 through the display callback.
  bool Display() {
    DisplayInfo info{};
    info.frame = frame;
    info.frameSize = static_cast<int32_t>(sizeof frame);
    info.width = kSide;
    info.height = kSide;
    info.frameType = 1;
    return doubles::decoder::FireDisplay(kPort, info);
  }
  // As the decoder's display thread does it.
  void DisplayFromDecoderThread() {
    doubles::FakeThread([this] { EXPECT_TRUE(Display()); }).Join();
  }

  // Whether any callback of the port is still registered with the decoder.
  bool AnyDecoderCallbackFires() {
    const QS71_FrameInfo info{kSide, kSide, 40, 1, 25};
    return Display() || doubles::decoder::FireDraw(kPort, nullptr) ||
           doubles::decoder::FireFileEnd(kPort) || doubles::decoder::FireEncTypeChange(kPort) ||
           doubles::decoder::FireDecode(kPort, frame, static_cast<int32_t>(sizeof frame), &info) ||
           doubles::decoder::FireFileRef(kPort);
  }

  // Until every snapshot worker is past its job.
  bool WaitForWorkers() {
    return testing_support::Eventually([this] { return handle->workersRunning.load() == 0; });
  }

  // Once every shot has ended no thread may be left as the one shooting:
  // every later stop or start from a host thread would wait for it forever.
  // A shooter left behind fails the test and is cleared, so that the handle
  // can still be freed.
  void ExpectNoShotInProgress() {
    const ZPX_Guard lock(handle->snapLock);
    EXPECT_EQ(handle->snapShooter, 0u) << "a shot is still marked as in progress";
    handle->snapShooter = 0;
  }

  TempFolder temp;
  HostSide host;
  uint8_t frame[kSide * kSide * 3 / 2] = {};
};

// ---- The matrix -----------------------------------------------------------

enum class Kind {
  kDraw,           // decoder's draw callback, on a decoder thread
  kFileEnd,        // file end, on a decoder thread
  kEncTypeChange,  // encoding change, on a decoder thread
  kDecodedData,    // decoded data, on a decoder thread
  kZoomDisplay,    // zoom draw inside DRAW_Display, on the display thread
  kZoomRefresh,    // zoom draw inside DRAW_RefreshBackSurface, in Play_RefreshPlay
  kSnap0,          // mode-0 shot, on the thread inside Play_StartSnapShot
  kSnap1,          // mode-1 series shot, on the worker
  kSnap2,          // mode-2 capture of a displayed frame, on the display thread
  kSnap3,          // mode-3 shot, as mode 0
};

enum class Export {
  kPictureSize,
  kFilePlayedTime,
  kSourceBufferRemain,
  kStop,
  kPause,
  kFast,
  kSlow,
  kOneByOne,
  kSetFilePlayPos,
  kOpenStream,
  kOpenFile,
  kStart0,
  kStart1,
  kStart2,
  kStart3,
  kStopSnap,
  kEnterZoom,
  kLeaveZoom,
  kRefresh,
  kDisplayZoom,
  kFree,
  kLastError,
};

struct Cell {
  Kind kind;
  Export call;
  int64_t result;    // what the call from inside returns
  int32_t recorded;  // Play_GetLastError on that thread right after
};

const char* KindName(Kind kind) {
  static const char* const kNames[] = {"Draw",        "FileEnd",     "EncTypeChange", "DecodedData",
                                       "ZoomDisplay", "ZoomRefresh", "Snap0",         "Snap1",
                                       "Snap2",       "Snap3"};
  return kNames[static_cast<int>(kind)];
}

const char* ExportName(Export call) {
  static const char* const kNames[] = {"PictureSize", "FilePlayedTime", "SourceBufferRemain",
                                       "Stop",        "Pause",          "Fast",
                                       "Slow",        "OneByOne",       "SetFilePlayPos",
                                       "OpenStream",  "OpenFile",       "Start0",
                                       "Start1",      "Start2",         "Start3",
                                       "StopSnap",    "EnterZoom",      "LeaveZoom",
                                       "Refresh",     "DisplayZoom",    "Free",
                                       "LastError"};
  return kNames[static_cast<int>(call)];
}

// How a failing cell is named in gtest's report.
void PrintTo(const Cell& cell, std::ostream* out) {
  *out << KindName(cell.kind) << " x " << ExportName(cell.call) << ": " << cell.result << ", "
       << cell.recorded;
}

// Refused from inside (all others give the decoder's answer, 0 for
// commands, the scripted value for queries; the recorded-error cell gives
// the 8001 its own refused call recorded):
//   zoom draw (display or refresh) x Play_RefreshPlay: -1, nothing recorded;
//   mode-0, mode-1 and mode-3 shot x Play_StartSnapShot of any mode: -1, 8001
//   (a job of mode 0, 1 or 3 is still active in its own callback).
const Cell kCells[] = {
    // Draw
    {Kind::kDraw, Export::kPictureSize, 0, 0},
    {Kind::kDraw, Export::kFilePlayedTime, kPlayedTime, 0},
    {Kind::kDraw, Export::kSourceBufferRemain, kBufferRemain, 0},
    {Kind::kDraw, Export::kStop, 0, 0},
    {Kind::kDraw, Export::kPause, 0, 0},
    {Kind::kDraw, Export::kFast, 0, 0},
    {Kind::kDraw, Export::kSlow, 0, 0},
    {Kind::kDraw, Export::kOneByOne, 0, 0},
    {Kind::kDraw, Export::kSetFilePlayPos, 0, 0},
    {Kind::kDraw, Export::kOpenStream, 0, 0},
    {Kind::kDraw, Export::kOpenFile, 0, 0},
    {Kind::kDraw, Export::kStart0, 0, 0},
    {Kind::kDraw, Export::kStart1, 0, 0},
    {Kind::kDraw, Export::kStart2, 0, 0},
    {Kind::kDraw, Export::kStart3, 0, 0},
    {Kind::kDraw, Export::kStopSnap, 0, 0},
    {Kind::kDraw, Export::kEnterZoom, 0, 0},
    {Kind::kDraw, Export::kLeaveZoom, 0, 0},
    {Kind::kDraw, Export::kRefresh, 0, 0},
    {Kind::kDraw, Export::kDisplayZoom, 0, 0},
    {Kind::kDraw, Export::kFree, 0, 0},
    {Kind::kDraw, Export::kLastError, PLAY_ERR_ARGUMENT, 0},
    // FileEnd
    {Kind::kFileEnd, Export::kPictureSize, 0, 0},
    {Kind::kFileEnd, Export::kFilePlayedTime, kPlayedTime, 0},
    {Kind::kFileEnd, Export::kSourceBufferRemain, kBufferRemain, 0},
    {Kind::kFileEnd, Export::kStop, 0, 0},
    {Kind::kFileEnd, Export::kPause, 0, 0},
    {Kind::kFileEnd, Export::kFast, 0, 0},
    {Kind::kFileEnd, Export::kSlow, 0, 0},
    {Kind::kFileEnd, Export::kOneByOne, 0, 0},
    {Kind::kFileEnd, Export::kSetFilePlayPos, 0, 0},
    {Kind::kFileEnd, Export::kOpenStream, 0, 0},
    {Kind::kFileEnd, Export::kOpenFile, 0, 0},
    {Kind::kFileEnd, Export::kStart0, 0, 0},
    {Kind::kFileEnd, Export::kStart1, 0, 0},
    {Kind::kFileEnd, Export::kStart2, 0, 0},
    {Kind::kFileEnd, Export::kStart3, 0, 0},
    {Kind::kFileEnd, Export::kStopSnap, 0, 0},
    {Kind::kFileEnd, Export::kEnterZoom, 0, 0},
    {Kind::kFileEnd, Export::kLeaveZoom, 0, 0},
    {Kind::kFileEnd, Export::kRefresh, 0, 0},
    {Kind::kFileEnd, Export::kDisplayZoom, 0, 0},
    {Kind::kFileEnd, Export::kFree, 0, 0},
    {Kind::kFileEnd, Export::kLastError, PLAY_ERR_ARGUMENT, 0},
    // EncTypeChange
    {Kind::kEncTypeChange, Export::kPictureSize, 0, 0},
    {Kind::kEncTypeChange, Export::kFilePlayedTime, kPlayedTime, 0},
    {Kind::kEncTypeChange, Export::kSourceBufferRemain, kBufferRemain, 0},
    {Kind::kEncTypeChange, Export::kStop, 0, 0},
    {Kind::kEncTypeChange, Export::kPause, 0, 0},
    {Kind::kEncTypeChange, Export::kFast, 0, 0},
    {Kind::kEncTypeChange, Export::kSlow, 0, 0},
    {Kind::kEncTypeChange, Export::kOneByOne, 0, 0},
    {Kind::kEncTypeChange, Export::kSetFilePlayPos, 0, 0},
    {Kind::kEncTypeChange, Export::kOpenStream, 0, 0},
    {Kind::kEncTypeChange, Export::kOpenFile, 0, 0},
    {Kind::kEncTypeChange, Export::kStart0, 0, 0},
    {Kind::kEncTypeChange, Export::kStart1, 0, 0},
    {Kind::kEncTypeChange, Export::kStart2, 0, 0},
    {Kind::kEncTypeChange, Export::kStart3, 0, 0},
    {Kind::kEncTypeChange, Export::kStopSnap, 0, 0},
    {Kind::kEncTypeChange, Export::kEnterZoom, 0, 0},
    {Kind::kEncTypeChange, Export::kLeaveZoom, 0, 0},
    {Kind::kEncTypeChange, Export::kRefresh, 0, 0},
    {Kind::kEncTypeChange, Export::kDisplayZoom, 0, 0},
    {Kind::kEncTypeChange, Export::kFree, 0, 0},
    {Kind::kEncTypeChange, Export::kLastError, PLAY_ERR_ARGUMENT, 0},
    // DecodedData
    {Kind::kDecodedData, Export::kPictureSize, 0, 0},
    {Kind::kDecodedData, Export::kFilePlayedTime, kPlayedTime, 0},
    {Kind::kDecodedData, Export::kSourceBufferRemain, kBufferRemain, 0},
    {Kind::kDecodedData, Export::kStop, 0, 0},
    {Kind::kDecodedData, Export::kPause, 0, 0},
    {Kind::kDecodedData, Export::kFast, 0, 0},
    {Kind::kDecodedData, Export::kSlow, 0, 0},
    {Kind::kDecodedData, Export::kOneByOne, 0, 0},
    {Kind::kDecodedData, Export::kSetFilePlayPos, 0, 0},
    {Kind::kDecodedData, Export::kOpenStream, 0, 0},
    {Kind::kDecodedData, Export::kOpenFile, 0, 0},
    {Kind::kDecodedData, Export::kStart0, 0, 0},
    {Kind::kDecodedData, Export::kStart1, 0, 0},
    {Kind::kDecodedData, Export::kStart2, 0, 0},
    {Kind::kDecodedData, Export::kStart3, 0, 0},
    {Kind::kDecodedData, Export::kStopSnap, 0, 0},
    {Kind::kDecodedData, Export::kEnterZoom, 0, 0},
    {Kind::kDecodedData, Export::kLeaveZoom, 0, 0},
    {Kind::kDecodedData, Export::kRefresh, 0, 0},
    {Kind::kDecodedData, Export::kDisplayZoom, 0, 0},
    {Kind::kDecodedData, Export::kFree, 0, 0},
    {Kind::kDecodedData, Export::kLastError, PLAY_ERR_ARGUMENT, 0},
    // ZoomDisplay
    {Kind::kZoomDisplay, Export::kPictureSize, 0, 0},
    {Kind::kZoomDisplay, Export::kFilePlayedTime, kPlayedTime, 0},
    {Kind::kZoomDisplay, Export::kSourceBufferRemain, kBufferRemain, 0},
    {Kind::kZoomDisplay, Export::kStop, 0, 0},
    {Kind::kZoomDisplay, Export::kPause, 0, 0},
    {Kind::kZoomDisplay, Export::kFast, 0, 0},
    {Kind::kZoomDisplay, Export::kSlow, 0, 0},
    {Kind::kZoomDisplay, Export::kOneByOne, 0, 0},
    {Kind::kZoomDisplay, Export::kSetFilePlayPos, 0, 0},
    {Kind::kZoomDisplay, Export::kOpenStream, 0, 0},
    {Kind::kZoomDisplay, Export::kOpenFile, 0, 0},
    {Kind::kZoomDisplay, Export::kStart0, 0, 0},
    {Kind::kZoomDisplay, Export::kStart1, 0, 0},
    {Kind::kZoomDisplay, Export::kStart2, 0, 0},
    {Kind::kZoomDisplay, Export::kStart3, 0, 0},
    {Kind::kZoomDisplay, Export::kStopSnap, 0, 0},
    {Kind::kZoomDisplay, Export::kEnterZoom, 0, 0},
    {Kind::kZoomDisplay, Export::kLeaveZoom, 0, 0},
    {Kind::kZoomDisplay, Export::kRefresh, -1, 0},
    {Kind::kZoomDisplay, Export::kDisplayZoom, 0, 0},
    {Kind::kZoomDisplay, Export::kFree, 0, 0},
    {Kind::kZoomDisplay, Export::kLastError, PLAY_ERR_ARGUMENT, 0},
    // ZoomRefresh
    {Kind::kZoomRefresh, Export::kPictureSize, 0, 0},
    {Kind::kZoomRefresh, Export::kFilePlayedTime, kPlayedTime, 0},
    {Kind::kZoomRefresh, Export::kSourceBufferRemain, kBufferRemain, 0},
    {Kind::kZoomRefresh, Export::kStop, 0, 0},
    {Kind::kZoomRefresh, Export::kPause, 0, 0},
    {Kind::kZoomRefresh, Export::kFast, 0, 0},
    {Kind::kZoomRefresh, Export::kSlow, 0, 0},
    {Kind::kZoomRefresh, Export::kOneByOne, 0, 0},
    {Kind::kZoomRefresh, Export::kSetFilePlayPos, 0, 0},
    {Kind::kZoomRefresh, Export::kOpenStream, 0, 0},
    {Kind::kZoomRefresh, Export::kOpenFile, 0, 0},
    {Kind::kZoomRefresh, Export::kStart0, 0, 0},
    {Kind::kZoomRefresh, Export::kStart1, 0, 0},
    {Kind::kZoomRefresh, Export::kStart2, 0, 0},
    {Kind::kZoomRefresh, Export::kStart3, 0, 0},
    {Kind::kZoomRefresh, Export::kStopSnap, 0, 0},
    {Kind::kZoomRefresh, Export::kEnterZoom, 0, 0},
    {Kind::kZoomRefresh, Export::kLeaveZoom, 0, 0},
    {Kind::kZoomRefresh, Export::kRefresh, -1, 0},
    {Kind::kZoomRefresh, Export::kDisplayZoom, 0, 0},
    {Kind::kZoomRefresh, Export::kFree, 0, 0},
    {Kind::kZoomRefresh, Export::kLastError, PLAY_ERR_ARGUMENT, 0},
    // Snap0
    {Kind::kSnap0, Export::kPictureSize, 0, 0},
    {Kind::kSnap0, Export::kFilePlayedTime, kPlayedTime, 0},
    {Kind::kSnap0, Export::kSourceBufferRemain, kBufferRemain, 0},
    {Kind::kSnap0, Export::kStop, 0, 0},
    {Kind::kSnap0, Export::kPause, 0, 0},
    {Kind::kSnap0, Export::kFast, 0, 0},
    {Kind::kSnap0, Export::kSlow, 0, 0},
    {Kind::kSnap0, Export::kOneByOne, 0, 0},
    {Kind::kSnap0, Export::kSetFilePlayPos, 0, 0},
    {Kind::kSnap0, Export::kOpenStream, 0, 0},
    {Kind::kSnap0, Export::kOpenFile, 0, 0},
    {Kind::kSnap0, Export::kStart0, -1, PLAY_ERR_ARGUMENT},
    {Kind::kSnap0, Export::kStart1, -1, PLAY_ERR_ARGUMENT},
    {Kind::kSnap0, Export::kStart2, -1, PLAY_ERR_ARGUMENT},
    {Kind::kSnap0, Export::kStart3, -1, PLAY_ERR_ARGUMENT},
    {Kind::kSnap0, Export::kStopSnap, 0, 0},
    {Kind::kSnap0, Export::kEnterZoom, 0, 0},
    {Kind::kSnap0, Export::kLeaveZoom, 0, 0},
    {Kind::kSnap0, Export::kRefresh, 0, 0},
    {Kind::kSnap0, Export::kDisplayZoom, 0, 0},
    {Kind::kSnap0, Export::kFree, 0, 0},
    {Kind::kSnap0, Export::kLastError, PLAY_ERR_ARGUMENT, 0},
    // Snap1
    {Kind::kSnap1, Export::kPictureSize, 0, 0},
    {Kind::kSnap1, Export::kFilePlayedTime, kPlayedTime, 0},
    {Kind::kSnap1, Export::kSourceBufferRemain, kBufferRemain, 0},
    {Kind::kSnap1, Export::kStop, 0, 0},
    {Kind::kSnap1, Export::kPause, 0, 0},
    {Kind::kSnap1, Export::kFast, 0, 0},
    {Kind::kSnap1, Export::kSlow, 0, 0},
    {Kind::kSnap1, Export::kOneByOne, 0, 0},
    {Kind::kSnap1, Export::kSetFilePlayPos, 0, 0},
    {Kind::kSnap1, Export::kOpenStream, 0, 0},
    {Kind::kSnap1, Export::kOpenFile, 0, 0},
    {Kind::kSnap1, Export::kStart0, -1, PLAY_ERR_ARGUMENT},
    {Kind::kSnap1, Export::kStart1, -1, PLAY_ERR_ARGUMENT},
    {Kind::kSnap1, Export::kStart2, -1, PLAY_ERR_ARGUMENT},
    {Kind::kSnap1, Export::kStart3, -1, PLAY_ERR_ARGUMENT},
    {Kind::kSnap1, Export::kStopSnap, 0, 0},
    {Kind::kSnap1, Export::kEnterZoom, 0, 0},
    {Kind::kSnap1, Export::kLeaveZoom, 0, 0},
    {Kind::kSnap1, Export::kRefresh, 0, 0},
    {Kind::kSnap1, Export::kDisplayZoom, 0, 0},
    {Kind::kSnap1, Export::kFree, 0, 0},
    {Kind::kSnap1, Export::kLastError, PLAY_ERR_ARGUMENT, 0},
    // Snap2
    {Kind::kSnap2, Export::kPictureSize, 0, 0},
    {Kind::kSnap2, Export::kFilePlayedTime, kPlayedTime, 0},
    {Kind::kSnap2, Export::kSourceBufferRemain, kBufferRemain, 0},
    {Kind::kSnap2, Export::kStop, 0, 0},
    {Kind::kSnap2, Export::kPause, 0, 0},
    {Kind::kSnap2, Export::kFast, 0, 0},
    {Kind::kSnap2, Export::kSlow, 0, 0},
    {Kind::kSnap2, Export::kOneByOne, 0, 0},
    {Kind::kSnap2, Export::kSetFilePlayPos, 0, 0},
    {Kind::kSnap2, Export::kOpenStream, 0, 0},
    {Kind::kSnap2, Export::kOpenFile, 0, 0},
    {Kind::kSnap2, Export::kStart0, 0, 0},
    {Kind::kSnap2, Export::kStart1, 0, 0},
    {Kind::kSnap2, Export::kStart2, 0, 0},
    {Kind::kSnap2, Export::kStart3, 0, 0},
    {Kind::kSnap2, Export::kStopSnap, 0, 0},
    {Kind::kSnap2, Export::kEnterZoom, 0, 0},
    {Kind::kSnap2, Export::kLeaveZoom, 0, 0},
    {Kind::kSnap2, Export::kRefresh, 0, 0},
    {Kind::kSnap2, Export::kDisplayZoom, 0, 0},
    {Kind::kSnap2, Export::kFree, 0, 0},
    {Kind::kSnap2, Export::kLastError, PLAY_ERR_ARGUMENT, 0},
    // Snap3
    {Kind::kSnap3, Export::kPictureSize, 0, 0},
    {Kind::kSnap3, Export::kFilePlayedTime, kPlayedTime, 0},
    {Kind::kSnap3, Export::kSourceBufferRemain, kBufferRemain, 0},
    {Kind::kSnap3, Export::kStop, 0, 0},
    {Kind::kSnap3, Export::kPause, 0, 0},
    {Kind::kSnap3, Export::kFast, 0, 0},
    {Kind::kSnap3, Export::kSlow, 0, 0},
    {Kind::kSnap3, Export::kOneByOne, 0, 0},
    {Kind::kSnap3, Export::kSetFilePlayPos, 0, 0},
    {Kind::kSnap3, Export::kOpenStream, 0, 0},
    {Kind::kSnap3, Export::kOpenFile, 0, 0},
    {Kind::kSnap3, Export::kStart0, -1, PLAY_ERR_ARGUMENT},
    {Kind::kSnap3, Export::kStart1, -1, PLAY_ERR_ARGUMENT},
    {Kind::kSnap3, Export::kStart2, -1, PLAY_ERR_ARGUMENT},
    {Kind::kSnap3, Export::kStart3, -1, PLAY_ERR_ARGUMENT},
    {Kind::kSnap3, Export::kStopSnap, 0, 0},
    {Kind::kSnap3, Export::kEnterZoom, 0, 0},
    {Kind::kSnap3, Export::kLeaveZoom, 0, 0},
    {Kind::kSnap3, Export::kRefresh, 0, 0},
    {Kind::kSnap3, Export::kDisplayZoom, 0, 0},
    {Kind::kSnap3, Export::kFree, 0, 0},
    {Kind::kSnap3, Export::kLastError, PLAY_ERR_ARGUMENT, 0},
};

class ReentryMatrix : public ReentryTest, public testing::WithParamInterface<Cell> {
 protected:
  // A file where the call is a file query or positioning, else a stream.
  void PlayFor(Export call) {
    if (call == Export::kFilePlayedTime || call == Export::kSetFilePlayPos) {
      PlayFile();
    } else {
      PlayStream();
    }
  }

  // Registers the host callback of the kind (not armed yet).
  void Prepare(Kind kind) {
    switch (kind) {
      case Kind::kDraw:
        ASSERT_EQ(Play_SetDrawCallback(handle, HostDraw, kUser), 0);
        break;
      case Kind::kFileEnd:
        ASSERT_EQ(Play_SetFileEndCallback(handle, HostPortEvent, kUser), 0);
        break;
      case Kind::kEncTypeChange:
        ASSERT_EQ(Play_SetEncTypeChangeCallBack(handle, HostPortEvent, kUser), 0);
        break;
      case Kind::kDecodedData:
        ASSERT_EQ(Play_SetDecodeDataCallBack(handle, HostDecodedData, kUser), 0);
        break;
      case Kind::kZoomDisplay:
      case Kind::kZoomRefresh:
        ASSERT_EQ(EnterZoom(kZoomWindowA), 0);
        DisplayFromDecoderThread();  // makes the surface on window A
        break;
      case Kind::kSnap0:
      case Kind::kSnap1:
      case Kind::kSnap2:
      case Kind::kSnap3:
        break;
    }
  }

  // Arms the host callback and makes it be called; returns once it has run.
  void Fire(Kind kind) {
    const QS71_FrameInfo info{kSide, kSide, 40, 1, 25};
    if (kind == Kind::kSnap2) {
      EXPECT_EQ(Start(Param(2, 2)), 0);  // armed for the next two displayed frames
    }
    host.armed = true;
    switch (kind) {
      case Kind::kDraw:
        doubles::FakeThread([] { EXPECT_TRUE(doubles::decoder::FireDraw(kPort, nullptr)); }).Join();
        break;
      case Kind::kFileEnd:
        doubles::FakeThread([] { EXPECT_TRUE(doubles::decoder::FireFileEnd(kPort)); }).Join();
        break;
      case Kind::kEncTypeChange:
        doubles::FakeThread([] { EXPECT_TRUE(doubles::decoder::FireEncTypeChange(kPort)); }).Join();
        break;
      case Kind::kDecodedData:
        doubles::FakeThread([&] {
          EXPECT_TRUE(doubles::decoder::FireDecode(kPort, frame, sizeof frame, &info));
        }).Join();
        break;
      case Kind::kZoomDisplay:
        DisplayFromDecoderThread();
        break;
      case Kind::kZoomRefresh:
        EXPECT_EQ(Play_RefreshPlay(handle), 0);
        break;
      case Kind::kSnap0:
        EXPECT_EQ(Start(Param(0, 1)), 0);
        break;
      case Kind::kSnap3:
        EXPECT_EQ(Start(Param(3, 1)), 0);
        break;
      case Kind::kSnap1:
        EXPECT_EQ(Start(Param(1, 1)), 0);
        EXPECT_TRUE(testing_support::Eventually([this] { return host.ran.load() != 0; }));
        break;
      case Kind::kSnap2:
        DisplayFromDecoderThread();
        break;
    }
  }

  int64_t Call(Export call) {
    switch (call) {
      case Export::kPictureSize: {
        int32_t width = 0;
        int32_t height = 0;
        return Play_GetPictureSize(handle, &width, &height);
      }
      case Export::kFilePlayedTime:
        return static_cast<int64_t>(Play_GetFilePlayedTime(handle));
      case Export::kSourceBufferRemain:
        return static_cast<int64_t>(Play_GetSourceBufferRemain(handle));
      case Export::kStop:
        return Play_Stop(handle);
      case Export::kPause:
        return Play_Pause(handle, 1);
      case Export::kFast:
        return Play_Fast(handle);
      case Export::kSlow:
        return Play_Slow(handle);
      case Export::kOneByOne:
        return Play_OneByOne(handle);
      case Export::kSetFilePlayPos:
        return Play_SetFilePlayPos(handle, 0.5f);
      case Export::kOpenStream:
        return Play_OpenStream(handle, nullptr, 0, 409600);
      case Export::kOpenFile:
        return Play_OpenFile(handle, "clip.mp4");
      case Export::kStart0:
        return Start(Param(0, 1));
      case Export::kStart1:
        return Start(Param(1, 1));
      case Export::kStart2:
        return Start(Param(2, 1));
      case Export::kStart3:
        return Start(Param(3, 1));
      case Export::kStopSnap:
        return Play_StopSnapShot(handle);
      case Export::kEnterZoom:
        return EnterZoom(kZoomWindowB);
      case Export::kLeaveZoom:
        return Play_LeaveDigitalZoom(handle);
      case Export::kRefresh:
        return Play_RefreshPlay(handle);
      case Export::kDisplayZoom: {
        const DisplayZoomParam quarter{0.25f, 0.25f, 0.5f, 0.5f, 0, 1, {0, 0}};
        return Play_SetDisplayZoom(handle, &quarter);
      }
      case Export::kFree:
        return Play_FreePlayHandle(handle);
      case Export::kLastError: {
        int32_t* const none = nullptr;
        Play_GetPictureSize(handle, none, none);  // refused: records 8001
        return Play_GetLastError(handle);
      }
    }
    return -2;
  }
};

TEST_P(ReentryMatrix, CallFromInsideTheCallback) {
  const Cell& cell = GetParam();
  PlayFor(cell.call);
  Prepare(cell.kind);
  host.call = [this, &cell] { return Call(cell.call); };
  Fire(cell.kind);
  ASSERT_EQ(host.ran.load(), 1);
  EXPECT_EQ(host.result, cell.result);
  EXPECT_EQ(host.lastError, cell.recorded);
  EXPECT_EQ(doubles::render::SelfBlockedCalls(), 0);
  EXPECT_EQ(doubles::render::MisusedViews(), 0);

  if (cell.call != Export::kFree) {
    ASSERT_TRUE(WaitForWorkers());
    ExpectNoShotInProgress();
    EXPECT_EQ(Play_StopSnapShot(handle), 0);
    Play_LeaveDigitalZoom(handle);  // -1 once the cell has stopped the playback
    EXPECT_EQ(Play_Stop(handle), 0);
    EXPECT_EQ(Play_FreePlayHandle(handle), 0);
  }
  handle = nullptr;  // freed here or from inside; not to be freed again
  EXPECT_EQ(Play_Fini(), 0);
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_FreePort"), Log{"QS71_Vexo_FreePort(0)"});
  const int calls = host.calls.load();
  EXPECT_FALSE(AnyDecoderCallbackFires());
  EXPECT_EQ(host.calls.load(), calls);
  EXPECT_EQ(doubles::render::SelfBlockedCalls(), 0);
  EXPECT_EQ(doubles::render::MisusedViews(), 0);
  EXPECT_EQ(doubles::render::LiveViews(), 0);  // also one left in place by a stop from inside
}

INSTANTIATE_TEST_SUITE_P(Reentry, ReentryMatrix, testing::ValuesIn(kCells),
                         [](const testing::TestParamInfo<Cell>& cell) {
                           return std::string(KindName(cell.param.kind)) + "_" +
                                  ExportName(cell.param.call);
                         });

// ---- Paths of their own ---------------------------------------------------

// The render library draws inside DRAW_RefreshBackSurface: the zoom draw
// callback then runs within Play_RefreshPlay, by the thread that claimed the
// view. A refresh from there is refused; Enter and Leave work, the view
// being drawn is freed once the drawing has ended, and the one made and left
// within it at once.
TEST_F(ReentryTest, RefreshEnterAndLeaveFromTheZoomDrawingOfARefresh) {
  PlayStream();
  ASSERT_EQ(EnterZoom(kZoomWindowA), 0);
  DisplayFromDecoderThread();
  std::vector<int32_t> results;
  host.call = [this, &results] {
    results.push_back(Play_RefreshPlay(handle));
    results.push_back(ReadLastError());
    results.push_back(EnterZoom(kZoomWindowB));
    results.push_back(Play_LeaveDigitalZoom(handle));
    results.push_back(ReadLastError());
    return 0;
  };
  doubles::ClearCalls();
  host.armed = true;
  EXPECT_EQ(Play_RefreshPlay(handle), 0);
  EXPECT_EQ(host.ran.load(), 1);
  EXPECT_EQ(results, (std::vector<int32_t>{-1, 0, 0, 0, 0}));
  EXPECT_EQ(doubles::Calls(),
            (Log{"QS71_Vexo_RefreshPlay(0)", "DRAW_RefreshBackSurface(0x1000)",
                 "QS71_Vexo_GetPictureSize(0, &0, &0)", "DRAW_AllocView(0, &null)",
                 "DRAW_RegisterDrawFun(0x2000, " + Fn(OnZoomDraw) + ", " + H() + ")",
                 "QS71_Vexo_SetDisplayRegion(0, 0, null, 0x7700, 1)", "DRAW_FreeView(0x2000)",
                 "DRAW_ReleaseSurface(0x1000)", "DRAW_FreeView(0x1000)"}));
  EXPECT_EQ(doubles::render::SelfBlockedCalls(), 0);
  EXPECT_EQ(doubles::render::MisusedViews(), 0);
  EXPECT_EQ(doubles::render::LiveViews(), 0);
}

// A shot of mode 0 or 3 runs on the thread inside Play_StartSnapShot: a free
// from its callback is completed after that call has returned.
class ReentryFreeFromShot : public ReentryTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(ReentryFreeFromShot, FreeFromTheShotCallbackInsideStartSnapShot) {
  PlayStream();
  PlayHandle* const freed = handle;
  host.call = [freed] { return int64_t{Play_FreePlayHandle(freed)}; };
  host.armed = true;
  EXPECT_EQ(Start(Param(GetParam(), 1)), 0);
  handle = nullptr;
  EXPECT_EQ(host.ran.load(), 1);
  EXPECT_EQ(host.result, 0);
  EXPECT_EQ(host.lastError, 0);
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_GetJPEG").size(), 1u);
  EXPECT_EQ(Play_Fini(), 0);
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_FreePort"), Log{"QS71_Vexo_FreePort(0)"});
  EXPECT_FALSE(Display());
  EXPECT_EQ(host.calls.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Reentry, ReentryFreeFromShot, testing::Values(0u, 3u));

// A decoder library that frees a port's buffers as FreePort is called,
// without waiting for its own threads: a free from inside any callback
// frees the port once, and only after that callback has returned (the host
// may still read the callback's data until then).
class ReentryFreeOrder : public ReentryMatrix {};

TEST_P(ReentryFreeOrder, ThePortIsFreedOnlyAfterTheFreeingCallbackReturned) {
  doubles::decoder::FreePortAtOnce(true);
  PlayFor(Export::kFree);
  Prepare(GetParam().kind);
  PlayHandle* const freed = handle;
  bool freedMeanwhile = true;
  host.call = [&] {
    const int32_t result = Play_FreePlayHandle(freed);
    // What must not happen, looked for a bounded while: the port freed
    // while this callback still runs.
    freedMeanwhile = doubles::decoder::AwaitFreedPorts(1, 50ms);
    return int64_t{result};
  };
  Fire(GetParam().kind);
  handle = nullptr;
  ASSERT_EQ(host.ran.load(), 1);
  EXPECT_EQ(host.result, 0);
  EXPECT_FALSE(freedMeanwhile);
  EXPECT_TRUE(doubles::decoder::AwaitFreedPorts(1, 10s));
  EXPECT_EQ(Play_Fini(), 0);
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_FreePort"), Log{"QS71_Vexo_FreePort(0)"});
  EXPECT_EQ(doubles::render::LiveViews(), 0);
}

INSTANTIATE_TEST_SUITE_P(Reentry, ReentryFreeOrder,
                         testing::Values(Cell{Kind::kDraw, Export::kFree, 0, 0},
                                         Cell{Kind::kFileEnd, Export::kFree, 0, 0},
                                         Cell{Kind::kEncTypeChange, Export::kFree, 0, 0},
                                         Cell{Kind::kDecodedData, Export::kFree, 0, 0},
                                         Cell{Kind::kZoomDisplay, Export::kFree, 0, 0},
                                         Cell{Kind::kZoomRefresh, Export::kFree, 0, 0},
                                         Cell{Kind::kSnap0, Export::kFree, 0, 0},
                                         Cell{Kind::kSnap1, Export::kFree, 0, 0},
                                         Cell{Kind::kSnap2, Export::kFree, 0, 0},
                                         Cell{Kind::kSnap3, Export::kFree, 0, 0}),
                         [](const testing::TestParamInfo<Cell>& cell) {
                           return std::string(KindName(cell.param.kind));
                         });

// From a series' own callback: stopping it ends it after this shot, and a
// capture of displayed frames started next takes exactly its count.
TEST_F(ReentryTest, StopThenCaptureFromTheSeriesOwnCallback) {
  PlayStream();
  int32_t stopped = -1;
  int32_t started = -1;
  host.call = [&] {
    stopped = Play_StopSnapShot(handle);
    started = Start(Param(2, 2));
    return 0;
  };
  host.armed = true;
  ASSERT_EQ(Start(Param(1, 3, 50)), 0);
  ASSERT_TRUE(WaitForWorkers());
  EXPECT_EQ(host.ran.load(), 1);
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(started, 0);
  EXPECT_EQ(host.lastError, 0);
  EXPECT_EQ(handle->hSnapThread, nullptr);
  doubles::FakeThread([this] {
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(Display());
    }
  }).Join();
  const std::vector<ShotSeen> shots = host.Shots();
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_EQ(shots[0].mode, 1u);
  EXPECT_NE(shots[0].thread, os::CurrentThreadId());
  EXPECT_EQ(shots[1].mode, 2u);
  EXPECT_EQ(shots[1].count, 1);
  EXPECT_EQ(shots[2].mode, 2u);
  EXPECT_EQ(shots[2].count, 0);
  EXPECT_EQ(shots[1].thread, shots[2].thread);
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_GetJPEG").size(), 1u);
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_ConvertToJpegFile").size(), 2u);
  EXPECT_EQ(handle->snapActive.load(), 0);
}

// A capture callback that starts a long series and stops it again: neither
// call waits for the new worker, which takes at most one shot; a stop from
// the host thread afterwards waits for it.
TEST_F(ReentryTest, SeriesStartedAndStoppedFromACaptureCallback) {
  PlayStream();
  int32_t started = -1;
  int32_t stopped = -1;
  host.call = [&] {
    started = Start(Param(1, 3, 10000));
    stopped = Play_StopSnapShot(handle);
    return 0;
  };
  ASSERT_EQ(Start(Param(2, 1)), 0);
  host.armed = true;
  DisplayFromDecoderThread();
  EXPECT_EQ(host.ran.load(), 1);
  EXPECT_EQ(started, 0);
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(host.lastError, 0);
  ASSERT_TRUE(WaitForWorkers());
  ExpectNoShotInProgress();
  EXPECT_EQ(Play_StopSnapShot(handle), 0);
  EXPECT_EQ(handle->hSnapThread, nullptr);
  int seriesShots = 0;
  for (const ShotSeen& shot : host.Shots()) {
    seriesShots += shot.mode == 1 ? 1 : 0;
  }
  EXPECT_LE(seriesShots, 1);
}

// A series started from a displayed frame's callback takes its first shot
// once that frame's shot has ended: no two shots of a handle run at once, so
// neither can leave the other's claim behind.
TEST_F(ReentryTest, SeriesStartedFromACaptureCallbackShootsAfterThatCapture) {
  PlayStream();
  std::atomic<int> seriesShots{0};
  std::atomic<bool> captureCallbackDone{false};
  std::atomic<bool> shotDuringCapture{false};
  host.onShot = [&](const SnapShotParam& param) {
    if (param.mode == 1) {
      shotDuringCapture = !captureCallbackDone.load();
      seriesShots.fetch_add(1);
    }
  };
  host.call = [&] {
    const int32_t started = Start(Param(1, 1));
    // Time for the worker to shoot now, as it would if it did not wait.
    const auto until = std::chrono::steady_clock::now() + 200ms;
    while (seriesShots.load() == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    captureCallbackDone = true;
    return int64_t{started};
  };
  ASSERT_EQ(Start(Param(2, 1)), 0);
  host.armed = true;
  DisplayFromDecoderThread();
  EXPECT_EQ(host.ran.load(), 1);
  EXPECT_EQ(host.result, 0);
  ASSERT_TRUE(WaitForWorkers());
  EXPECT_EQ(seriesShots.load(), 1);
  EXPECT_FALSE(shotDuringCapture.load());
  ExpectNoShotInProgress();
  EXPECT_EQ(Play_StopSnapShot(handle), 0);
  EXPECT_EQ(handle->hSnapThread, nullptr);
}

// A second Enter onto another window, from the host thread or from inside
// the zoom drawing: the old view goes with its surface, and the next frame
// makes the surface on the new window.
class ReentryZoomWindow : public ReentryTest, public testing::WithParamInterface<bool> {};

TEST_P(ReentryZoomWindow, SecondEnterOntoAnotherWindow) {
  const bool fromTheDrawing = GetParam();
  PlayStream();
  ASSERT_EQ(EnterZoom(kZoomWindowA), 0);
  DisplayFromDecoderThread();
  ASSERT_EQ(doubles::CallsTo("DRAW_CreateSurface"),
            Log{"DRAW_CreateSurface(0x1000, 0x9900, 1, {16, 16, 24, 12, 3, 3}, 1, 0)"});
  doubles::ClearCalls();
  if (fromTheDrawing) {
    host.call = [this] { return int64_t{EnterZoom(kZoomWindowB)}; };
    host.armed = true;
    DisplayFromDecoderThread();
    EXPECT_EQ(host.ran.load(), 1);
    EXPECT_EQ(host.result, 0);
  } else {
    ASSERT_EQ(EnterZoom(kZoomWindowB), 0);
  }
  DisplayFromDecoderThread();
  EXPECT_EQ(doubles::CallsTo("DRAW_ReleaseSurface"), Log{"DRAW_ReleaseSurface(0x1000)"});
  EXPECT_EQ(doubles::CallsTo("DRAW_FreeView"), Log{"DRAW_FreeView(0x1000)"});
  EXPECT_EQ(doubles::CallsTo("DRAW_CreateSurface"),
            Log{"DRAW_CreateSurface(0x2000, 0x9a00, 1, {16, 16, 24, 12, 3, 3}, 1, 0)"});
  ASSERT_FALSE(doubles::CallsTo("DRAW_Display").empty());
  EXPECT_EQ(doubles::CallsTo("DRAW_Display").back().rfind("DRAW_Display(0x2000, ", 0), 0u);
  // The surface is on window B: the next frame keeps it.
  doubles::ClearCalls();
  DisplayFromDecoderThread();
  EXPECT_TRUE(doubles::CallsTo("DRAW_ReleaseSurface").empty());
  EXPECT_TRUE(doubles::CallsTo("DRAW_CreateSurface").empty());
  EXPECT_EQ(doubles::render::LiveViews(), 1);
  EXPECT_EQ(doubles::render::MisusedViews(), 0);
  EXPECT_EQ(doubles::render::SelfBlockedCalls(), 0);
  EXPECT_EQ(Play_LeaveDigitalZoom(handle), 0);
}

INSTANTIATE_TEST_SUITE_P(Reentry, ReentryZoomWindow, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& from) {
                           return std::string(from.param ? "InsideTheDrawing" : "HostThread");
                         });

// ---- A callback and its user value ----------------------------------------

void* const kUserA = reinterpret_cast<void*>(0xA0A0);
void* const kUserB = reinterpret_cast<void*>(0xB0B0);
std::atomic<int> g_pairCalls{0};
std::atomic<int> g_mismatched{0};

void PLAYPLUGIN_CALL DrawA(int32_t /*port*/, void* /*drawValue*/, void* user) {
  g_pairCalls.fetch_add(1);
  g_mismatched.fetch_add(user == kUserA ? 0 : 1);
}
void PLAYPLUGIN_CALL DrawB(int32_t /*port*/, void* /*drawValue*/, void* user) {
  g_pairCalls.fetch_add(1);
  g_mismatched.fetch_add(user == kUserB ? 0 : 1);
}

TEST_F(ReentryTest, DrawCallbackNeverGetsAnotherCallbacksUser) {
  constexpr int kRounds = 20000;
  g_pairCalls = 0;
  g_mismatched = 0;
  PlayStream();
  ASSERT_EQ(Play_SetDrawCallback(handle, DrawA, kUserA), 0);
  std::atomic<bool> firing{true};
  doubles::FakeThread decoder([&] {
    for (int i = 0; i < kRounds; ++i) {
      doubles::decoder::FireDraw(kPort, nullptr);
    }
    firing = false;
  });
  int refused = 0;
  for (bool a = false; firing.load(); a = !a) {
    refused += Play_SetDrawCallback(handle, a ? DrawA : DrawB, a ? kUserA : kUserB) == 0 ? 0 : 1;
  }
  decoder.Join();
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(g_pairCalls.load(), kRounds);
  EXPECT_EQ(g_mismatched.load(), 0);
}

}  // namespace
