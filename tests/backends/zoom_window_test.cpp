// The whole plugin path of digital zoom: the decoder's display thread (the
// fake's) feeds frames, and they appear in a real zoom window.
#include <gtest/gtest.h>
#include <sys/shm.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "doubles.h"
#include "playplugin.h"
#include "temp_folder.h"
#include "x11_fixture.h"

namespace {

// A decoded 64 x 32 frame as the decoder's display callback gets it (YV12).
DisplayInfo DecodedFrame(const std::vector<uint8_t>& frame) {
  DisplayInfo info{};
  info.frame = frame.data();
  info.frameSize = static_cast<int32_t>(frame.size());
  info.width = 64;
  info.height = 32;
  info.frameType = 3;
  return info;
}

class ZoomWindowTest : public X11Test {};

TEST_F(ZoomWindowTest, FramesOfTheDisplayThreadShowInTheZoomWindow) {
  doubles::decoder::Reset();
  doubles::decoder::SetPictureSize(64, 32);
  ASSERT_EQ(Play_Init(), 0);
  PlayHandle* handle = Play_GetPlayHandle();
  ASSERT_EQ(Play_OpenStream(handle, nullptr, 0, 1 << 16), 0);
  ASSERT_EQ(Play_Play(handle, nullptr), 0);
  MakeWindow(128, 64);
  ASSERT_EQ(Play_EnterDigitalZoom(handle, reinterpret_cast<PlayWindow>(window), nullptr, nullptr),
            0);

  Picture picture(64, 32);
  picture.Fill([](int x) { return x < 32 ? kGreenYuv : kBlueYuv; });
  // Decoded frames come as YV12.
  const std::vector<uint8_t> frame = picture.Yv12();
  const DisplayInfo info = DecodedFrame(frame);
  {
    doubles::FakeLoop frames([&] { doubles::decoder::FireDisplay(0, info); });
    EXPECT_TRUE(Becomes(16, 32, kGreen)) << Pixel(16, 32);
    EXPECT_TRUE(Becomes(120, 32, kBlue)) << Pixel(120, 32);
    EXPECT_EQ(Play_LeaveDigitalZoom(handle), 0);
  }
  EXPECT_EQ(Play_Stop(handle), 0);
  EXPECT_EQ(Play_FreePlayHandle(handle), 0);
  EXPECT_EQ(Play_Fini(), 0);
  doubles::decoder::Reset();
}

// The System V shared-memory segments this process made, each with whether
// it is marked for removal (it then goes with its last detach).
std::vector<bool> OurSegments() {
  std::vector<bool> marked;
  std::ifstream table("/proc/sysvipc/shm");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    long long key = 0;
    long long id = 0;
    unsigned mode = 0;
    long long size = 0;
    long long creator = 0;
    fields >> key >> id >> std::oct >> mode >> std::dec >> size >> creator;
    if (creator == getpid()) {
      marked.push_back((mode & SHM_DEST) != 0);
    }
  }
  return marked;
}

TEST_F(ZoomWindowTest, AHandleFreedWhileZoomedLeavesNoSharedMemoryBehind) {
  doubles::decoder::Reset();
  doubles::decoder::SetPictureSize(64, 32);
  MakeWindow(128, 64);
  const std::vector<uint8_t> frame = Picture(64, 32).Yv12();
  const DisplayInfo info = DecodedFrame(frame);
  ASSERT_TRUE(OurSegments().empty());
  for (int cycle = 0; cycle < 20; ++cycle) {
    ASSERT_EQ(Play_Init(), 0);
    PlayHandle* handle = Play_GetPlayHandle();
    ASSERT_EQ(Play_OpenStream(handle, nullptr, 0, 1 << 16), 0);
    ASSERT_EQ(Play_Play(handle, nullptr), 0);
    ASSERT_EQ(Play_EnterDigitalZoom(handle, reinterpret_cast<PlayWindow>(window), nullptr, nullptr),
              0);
    bool shown = false;
    doubles::FakeThread([&] { shown = doubles::decoder::FireDisplay(0, info); }).Join();
    ASSERT_TRUE(shown);
    // The zoom surface is shared with the server, and already marked so
    // that it cannot outlive the process.
    EXPECT_EQ(OurSegments(), std::vector<bool>{true}) << "cycle " << cycle;
    EXPECT_EQ(Play_FreePlayHandle(handle), 0);  // without leaving the zoom first
    EXPECT_TRUE(OurSegments().empty()) << "cycle " << cycle;
    EXPECT_EQ(Play_Fini(), 0);
    doubles::decoder::Reset();  // the next cycle's port is port 0 again
    doubles::decoder::SetPictureSize(64, 32);
  }
}

// The host's zoom draw callback, which the render library makes from inside
// DRAW_Display (a displayed frame, on the decoder's display thread) and
// DRAW_RefreshBackSurface (Play_RefreshPlay, on the host's thread), calls
// back into the plugin once.
struct Reentry {
  PlayHandle* handle = nullptr;  // null once the host has freed it
  PlayWindow zoomWindow = nullptr;
  PlayWindow otherWindow = nullptr;
  int32_t (*call)(Reentry&) = nullptr;
  std::atomic<bool> armed{false};
  std::atomic<int> drawn{0};  // zoom draw callbacks seen
  int32_t result = 0;
  int32_t error = 0;
  SnapShotParam snap{};
  std::vector<std::string> shots;  // file names the snapshot callback got
  std::vector<int32_t> shotResults;
};

void PLAYPLUGIN_CALL RecordShot(int32_t, const char* fileName, int32_t result, const SnapShotParam*,
                                void* user) {
  auto& reentry = *static_cast<Reentry*>(user);
  reentry.shots.emplace_back(fileName);
  reentry.shotResults.push_back(result);
}

void PLAYPLUGIN_CALL ReenteringZoomDraw(int32_t, void*, void* user) {
  auto& reentry = *static_cast<Reentry*>(user);
  reentry.drawn.fetch_add(1);
  if (reentry.armed.exchange(false)) {
    reentry.result = reentry.call(reentry);
    reentry.error = reentry.handle != nullptr ? Play_GetLastError(reentry.handle) : 0;
  }
}

// Where the frame shown after the call goes.
enum class Then {
  kZoomWindow,   // into the zoom window
  kOtherWindow,  // into the other window, the zoom window keeps the last one
  kNotDrawn,     // the display callback comes, nothing is drawn
  kNoDisplay,    // the decoder has no display callback any more
  kReleased,     // nothing is drawn; Play_Fini completes the release
};

struct ReentryCase {
  const char* name;
  int32_t (*call)(Reentry&);
  int32_t result;
  Then then;
  size_t shots = 0;  // snapshot callbacks made from inside the call
};

constexpr ReentryCase kReentryCases[] = {
    {"Refresh", [](Reentry& r) { return Play_RefreshPlay(r.handle); }, -1, Then::kZoomWindow},
    {"EnterSameWindow",
     [](Reentry& r) {
       return Play_EnterDigitalZoom(r.handle, r.zoomWindow, ReenteringZoomDraw, &r);
     },
     0, Then::kZoomWindow},
    {"EnterOtherWindow",
     [](Reentry& r) {
       return Play_EnterDigitalZoom(r.handle, r.otherWindow, ReenteringZoomDraw, &r);
     },
     0, Then::kOtherWindow},
    {"Leave", [](Reentry& r) { return Play_LeaveDigitalZoom(r.handle); }, 0, Then::kNotDrawn},
    {"Stop", [](Reentry& r) { return Play_Stop(r.handle); }, 0, Then::kNoDisplay},
    {"SnapShotAtOnce",
     [](Reentry& r) { return Play_StartSnapShot(r.handle, &r.snap, RecordShot, &r); }, 0,
     Then::kZoomWindow, 1},
    {"Free",
     [](Reentry& r) {
       const int32_t result = Play_FreePlayHandle(r.handle);
       r.handle = nullptr;
       return result;
     },
     0, Then::kReleased},
};

void PrintTo(const ReentryCase& test, std::ostream* out) { *out << test.name; }

enum class Drawing { kDisplayedFrame, kRefresh };

class ZoomReentryTest : public X11Test,
                        public testing::WithParamInterface<std::tuple<ReentryCase, Drawing>> {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    playWindow_ = Extra(64, 32, 0, 400);
    other_ = Extra(128, 64, 400, 0);
    MakeWindow(128, 64);  // the zoom window
    doubles::decoder::Reset();
    doubles::decoder::SetPictureSize(64, 32);
    doubles::decoder::SetPicture({'s', 'h', 'o', 't'});
    ASSERT_EQ(Play_Init(), 0);
    reentry_.handle = Play_GetPlayHandle();
    reentry_.zoomWindow = AsPlayWindow(window);
    reentry_.otherWindow = AsPlayWindow(other_);
    reentry_.call = std::get<0>(GetParam()).call;
    std::snprintf(reentry_.snap.folder, sizeof reentry_.snap.folder, "%s", folder_.Path().c_str());
    ASSERT_EQ(Play_OpenStream(reentry_.handle, nullptr, 0, 1 << 16), 0);
    ASSERT_EQ(Play_Play(reentry_.handle, AsPlayWindow(playWindow_)), 0);
  }
  void TearDown() override {
    if (display != nullptr) {
      for (const Window extra : extras_) {
        XDestroyWindow(display, extra);
      }
    }
    X11Test::TearDown();
    doubles::decoder::Reset();
  }

  static PlayWindow AsPlayWindow(Window w) {
    return reinterpret_cast<PlayWindow>(static_cast<uintptr_t>(w));
  }
  // Another mapped window, clear of the others (an obscured part is neither
  // painted nor read back); the fixture's own stays the zoom window.
  Window Extra(int width, int height, int x, int y) {
    const Window zoom = window;
    const Window made = MakeWindow(width, height);
    window = zoom;
    XMoveWindow(display, made, x, y);
    XSync(display, False);
    extras_.push_back(made);
    return made;
  }
  Rgb PixelOf(Window of, int x, int y) {
    const Window zoom = window;
    window = of;
    const Rgb seen = Pixel(x, y);
    window = zoom;
    return seen;
  }
  // One frame from the decoder's display thread, drawn (or not) by the time
  // it returns; false when no display callback is registered.
  static bool ShowFrame(const std::vector<uint8_t>& frame) {
    const DisplayInfo info = DecodedFrame(frame);
    bool shown = false;
    doubles::FakeThread([&] { shown = doubles::decoder::FireDisplay(0, info); }).Join();
    PaintersDone();
    return shown;
  }
  static std::vector<uint8_t> Frame(const Yuv& left, const Yuv& right) {
    Picture picture(64, 32);
    picture.Fill([&](int x) { return x < 32 ? left : right; });
    return picture.Yv12();
  }

  Reentry reentry_;
  Window playWindow_ = 0;
  Window other_ = 0;
  std::vector<Window> extras_;
  TempFolder folder_;
};

TEST_P(ZoomReentryTest, CallFromTheZoomDrawingReturnsAndLaterFramesGoWhereItLeftTheZoom) {
  const ReentryCase& test = std::get<0>(GetParam());
  const Drawing drawing = std::get<1>(GetParam());
  ASSERT_EQ(
      Play_EnterDigitalZoom(reentry_.handle, reentry_.zoomWindow, ReenteringZoomDraw, &reentry_),
      0);
  if (drawing == Drawing::kRefresh) {
    ASSERT_TRUE(ShowFrame(Frame(kGreenYuv, kBlueYuv)));
    reentry_.armed = true;
    // The outer refresh goes on after the call from its drawing.
    EXPECT_EQ(Play_RefreshPlay(reentry_.handle), 0);
    PaintersDone();
  } else {
    reentry_.armed = true;
    ASSERT_TRUE(ShowFrame(Frame(kGreenYuv, kBlueYuv)));
  }
  ASSERT_FALSE(reentry_.armed.load()) << "the zoom draw callback was not called";
  EXPECT_EQ(reentry_.result, test.result);
  EXPECT_EQ(reentry_.error, 0);
  EXPECT_TRUE(Near(Pixel(16, 32), kGreen)) << Pixel(16, 32);
  EXPECT_TRUE(Near(Pixel(120, 32), kBlue)) << Pixel(120, 32);
  EXPECT_EQ(doubles::decoder::CallCount("QS71_Vexo_RefreshPlay"),
            drawing == Drawing::kRefresh ? 1 : 0);
  ASSERT_EQ(reentry_.shots.size(), test.shots);
  for (size_t i = 0; i < test.shots; ++i) {
    EXPECT_EQ(reentry_.shotResults[i], 0);
    EXPECT_EQ(TempFolder::Contents(reentry_.shots[i]), "shot");  // the decoder's picture
  }

  const int drawnBefore = reentry_.drawn.load();
  const bool shown = ShowFrame(Frame(kRedYuv, kRedYuv));
  switch (test.then) {
    case Then::kZoomWindow:
      EXPECT_TRUE(shown);
      EXPECT_TRUE(Near(Pixel(16, 32), kRed)) << Pixel(16, 32);
      EXPECT_EQ(reentry_.drawn.load(), drawnBefore + 1);
      break;
    case Then::kOtherWindow:
      EXPECT_TRUE(shown);
      EXPECT_TRUE(Near(PixelOf(other_, 16, 32), kRed)) << PixelOf(other_, 16, 32);
      EXPECT_TRUE(Near(Pixel(16, 32), kGreen)) << Pixel(16, 32);
      EXPECT_EQ(reentry_.drawn.load(), drawnBefore + 1);
      break;
    case Then::kNotDrawn:
      EXPECT_TRUE(shown);
      EXPECT_TRUE(Near(Pixel(16, 32), kGreen)) << Pixel(16, 32);
      EXPECT_EQ(reentry_.drawn.load(), drawnBefore);
      break;
    case Then::kNoDisplay:
      EXPECT_FALSE(shown);
      break;
    case Then::kReleased:
      // The port may still be there while the release runs: its display
      // callback then draws nothing and calls the host no more.
      EXPECT_TRUE(Near(Pixel(16, 32), kGreen)) << Pixel(16, 32);
      EXPECT_EQ(reentry_.drawn.load(), drawnBefore);
      break;
  }
  EXPECT_TRUE(Near(PixelOf(other_, 16, 32), test.then == Then::kOtherWindow ? kRed : kWhite));

  if (reentry_.handle != nullptr) {
    EXPECT_EQ(Play_LeaveDigitalZoom(reentry_.handle), test.then == Then::kNoDisplay ? -1 : 0);
    EXPECT_EQ(Play_Stop(reentry_.handle), 0);
    EXPECT_EQ(Play_FreePlayHandle(reentry_.handle), 0);
  }
  EXPECT_EQ(Play_Fini(), 0);
  // The port was freed once, from outside its callbacks (the decoder refuses
  // it from inside one).
  EXPECT_EQ(doubles::decoder::CallCount("QS71_Vexo_FreePort"), 1);
  EXPECT_FALSE(doubles::decoder::HasDisplayCallback(0));
}

std::string CaseName(const testing::TestParamInfo<ZoomReentryTest::ParamType>& param) {
  return std::string(std::get<0>(param.param).name) +
         (std::get<1>(param.param) == Drawing::kRefresh ? "FromRefresh" : "FromFrame");
}

INSTANTIATE_TEST_SUITE_P(Calls, ZoomReentryTest,
                         testing::Combine(testing::ValuesIn(kReentryCases),
                                          testing::Values(Drawing::kDisplayedFrame,
                                                          Drawing::kRefresh)),
                         CaseName);

}  // namespace
