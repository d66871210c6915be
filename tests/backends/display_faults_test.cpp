// The whole plugin on the real decoder and render libraries when the X
// display is missing or goes away: an X server of the test's own is killed
// under playing channels, and a server started after it is painted on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "eventually.h"
#include "logged_lines.h"
#include "media_fixture.h"
#include "own_x_server.h"
#include "playplugin.h"
#include "temp_folder.h"

namespace {

using testing_support::DisplayVariable;
using testing_support::Eventually;
using testing_support::OwnXServer;
using testing_support::XcbWindows;

// The plugin's debug output (the decoder's and the render side's lines
// among it), collected for the scope as the host would get them.
class Lines {
 public:
  Lines() {
    LoggedLines::Clear();
    ZPX_SetDebugSink(FromDebug, nullptr);
  }
  ~Lines() { ZPX_SetDebugSink(nullptr, nullptr); }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;

  static size_t About(const std::string& text) { return LoggedLines::About(text).size(); }

 private:
  static void PLAYPLUGIN_CALL FromDebug(const char* line, void* /*context*/) {
    LoggedLines::Add(line);
  }
};

PlayWindow AsWindow(uint32_t id) {
  return reinterpret_cast<PlayWindow>(static_cast<uintptr_t>(id));
}

// The host's last error, read on this thread (the handle is only tested
// against null).
int32_t LastError() {
  static int placeholder = 0;
  return Play_GetLastError(reinterpret_cast<PlayHandle*>(&placeholder));
}

bool Advances(PlayHandle* handle) {
  const uint32_t before = Play_GetFilePlayedFrames(handle);
  return Eventually([&] { return Play_GetFilePlayedFrames(handle) > before + 5; });
}

const media::Clip& LongClip() { return media::Make("faults.mp4", "-c:v libx264", "", 750); }

TEST(DisplayFaultsTest, AServerThatWentStopsPaintingOnlyAndANewOneIsPaintedOn) {
  const media::Clip& clip = LongClip();
  OwnXServer first;
  ASSERT_TRUE(first.Start());
  const DisplayVariable display;
  DisplayVariable::Set(first.Name());
  XcbWindows hostOnFirst(first.Name());
  ASSERT_TRUE(hostOnFirst.Connected());
  const Lines lines;
  ASSERT_EQ(Play_Init(), 0);

  constexpr int kChannels = 3;
  PlayHandle* handles[kChannels] = {};
  uint32_t windows[kChannels] = {};
  for (int i = 0; i < kChannels; ++i) {
    windows[i] = hostOnFirst.Make(static_cast<int16_t>(170 * i), 0, 160, 120);
    handles[i] = Play_GetPlayHandle();
    ASSERT_NE(handles[i], nullptr);
    ASSERT_EQ(Play_OpenFile(handles[i], clip.path.c_str()), 0);
    ASSERT_EQ(Play_Play(handles[i], AsWindow(windows[i])), 0);
  }
  const uint32_t zoom = hostOnFirst.Make(0, 200, 160, 120);
  ASSERT_EQ(Play_EnterDigitalZoom(handles[0], AsWindow(zoom), nullptr, nullptr), 0);
  for (const uint32_t window : {windows[0], windows[1], windows[2], zoom}) {
    ASSERT_TRUE(Eventually([&] { return hostOnFirst.Painted(window, 80, 20); })) << window;
  }

  first.Kill();
  // Painting stops with one line about the connection; the rest goes on.
  ASSERT_TRUE(Eventually([] { return Lines::About("was lost") > 0; }));
  for (PlayHandle* handle : handles) {
    EXPECT_TRUE(Advances(handle));
  }
  EXPECT_EQ(Lines::About("was lost"), 1u);
  EXPECT_EQ(Lines::About("[warning] x11: the connection to X display "), 1u);

  EXPECT_EQ(Play_RefreshPlay(handles[1]), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_DECODER_DISPLAY);
  EXPECT_EQ(Lines::About("no X display can be opened (DISPLAY=" + first.Name() + ")"), 1u);
  const DisplayZoomParam region{0.25f, 0.25f, 0.5f, 0.5f, 0, 1, {0, 0}};
  EXPECT_EQ(Play_SetDisplayZoom(handles[1], &region), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_DECODER_DISPLAY);
  EXPECT_EQ(Play_Play(handles[2], AsWindow(windows[2])), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_DECODER_DISPLAY);

  const TempFolder folder;
  SnapShotParam shot{};
  std::snprintf(shot.folder, sizeof shot.folder, "%s", folder.Path().c_str());
  EXPECT_EQ(Play_StartSnapShot(handles[1], &shot, nullptr, nullptr), 0);
  EXPECT_EQ(LastError(), 0);
  EXPECT_FALSE(std::filesystem::is_empty(folder.Path()));

  // The zoom drawing tries a new connection for each frame; its end keeps
  // those tries from racing the test's own connection in libXau.
  EXPECT_EQ(Play_LeaveDigitalZoom(handles[0]), 0);
  OwnXServer second;
  ASSERT_TRUE(second.Start());
  DisplayVariable::Set(second.Name());
  XcbWindows hostOnSecond(second.Name());
  const uint32_t next = hostOnSecond.Make(0, 0, 160, 120);
  ASSERT_EQ(Play_Play(handles[1], AsWindow(next)), 0);
  EXPECT_TRUE(Eventually([&] { return hostOnSecond.Painted(next, 80, 20); }));
  EXPECT_EQ(Play_RefreshPlay(handles[1]), 0);
  EXPECT_EQ(Play_SetDisplayZoom(handles[1], &region), 0);

  for (PlayHandle* handle : handles) {
    EXPECT_EQ(Play_Stop(handle), 0);
    EXPECT_EQ(Play_FreePlayHandle(handle), 0);
  }
  EXPECT_EQ(Play_Fini(), 0);
}

struct NoDisplay {
  const char* name;
  const char* display;  // null: unset
  const char* said;
};

class NoDisplayTest : public testing::TestWithParam<NoDisplay> {};

// Without a display a window cannot be played into, and the reason is said;
// playing without a window goes on as ever.
TEST_P(NoDisplayTest, PlayIntoAWindowIsRefusedAndSaysWhy) {
  const media::Clip& clip = LongClip();
  const DisplayVariable display;
  if (GetParam().display == nullptr) {
    DisplayVariable::Unset();
  } else {
    DisplayVariable::Set(GetParam().display);
  }
  const Lines lines;
  StderrCapture stderrOutput;
  EXPECT_EQ(Play_Init(), 0);
  EXPECT_EQ(LastError(), 0);
  EXPECT_EQ(Lines::About("DRAW_Init err:4"), 1u);

  PlayHandle* handle = Play_GetPlayHandle();
  ASSERT_EQ(Play_OpenFile(handle, clip.path.c_str()), 0);
  EXPECT_EQ(Play_Play(handle, AsWindow(0x400001)), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_DECODER_DISPLAY);
  const std::string said =
      std::string(" cannot be painted: no X display can be opened (") + GetParam().said + ")";
  EXPECT_EQ(Lines::About(said), 1u);
  EXPECT_EQ(Lines::About("[warning] qs71: port "), 1u);
  EXPECT_EQ(Lines::About("window 0x400001" + said), 1u);

  ASSERT_EQ(Play_OpenFile(handle, clip.path.c_str()), 0);
  ASSERT_EQ(Play_Play(handle, nullptr), 0);
  EXPECT_TRUE(Advances(handle));
  EXPECT_EQ(Play_Stop(handle), 0);
  EXPECT_EQ(Play_FreePlayHandle(handle), 0);
  EXPECT_EQ(Play_Fini(), 0);
  EXPECT_EQ(stderrOutput.Stop(), "");  // the line went to the sink alone
}

INSTANTIATE_TEST_SUITE_P(Display, NoDisplayTest,
                         testing::Values(NoDisplay{"Unset", nullptr, "DISPLAY is not set"},
                                         NoDisplay{"WithoutAServer", ":65533", "DISPLAY=:65533"}),
                         [](const testing::TestParamInfo<NoDisplay>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
