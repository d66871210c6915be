// playhost run headless on clips made by the ffmpeg CLI, on the X server the
// tests run against: what its summary, snapshot files and screenshots say.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host_windows.h"
#include "media_fixture.h"
#include "stream_pusher.h"

namespace {

namespace fs = std::filesystem;

struct HostRun {
  int status = -1;
  std::string output;
  std::map<std::string, std::string> summary;
};

std::map<std::string, std::string> ReadSummary(const fs::path& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) {
      values[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return values;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The value of "name=" in a line of "a=1 b=2 file=path", the file last.
std::string Field(const std::string& line, const std::string& name) {
  const size_t at = line.find(name + "=");
  if (at == std::string::npos) {
    return "";
  }
  const size_t start = at + name.size() + 1;
  if (name == "file") {
    return line.substr(start);
  }
  return line.substr(start, line.find(' ', start) - start);
}

// The fields "name=value" of a line of the summary's controls list but its
// time ("at"), which no run repeats.
std::map<std::string, std::string> ControlFields(const std::string& line) {
  std::map<std::string, std::string> fields;
  size_t start = 0;
  while (start < line.size()) {
    size_t end = line.find(' ', start);
    end = end == std::string::npos ? line.size() : end;
    const std::string field = line.substr(start, end - start);
    const size_t equals = field.find('=');
    fields[field.substr(0, equals)] = equals == std::string::npos ? "" : field.substr(equals + 1);
    start = end + 1;
  }
  fields.erase("at");
  return fields;
}

// Whether a control's line has the expected fields: "*" takes any value,
// "$name" the same value wherever it stands in the lines of one run (bound
// at its first place).
bool ControlMatches(const std::string& expected, const std::string& actual,
                    std::map<std::string, std::string>& bound) {
  const std::map<std::string, std::string> want = ControlFields(expected);
  const std::map<std::string, std::string> got = ControlFields(actual);
  if (want.size() != got.size()) {
    return false;
  }
  for (const auto& [name, value] : want) {
    const auto found = got.find(name);
    if (found == got.end()) {
      return false;
    }
    if (value == "*") {
      continue;
    }
    if (value.starts_with('$')) {
      const auto [place, first] = bound.emplace(value, found->second);
      if (!first && place->second != found->second) {
        return false;
      }
      continue;
    }
    if (value != found->second) {
      return false;
    }
  }
  return true;
}

uint32_t BigEndian32(const std::vector<uint8_t>& bytes, size_t at) {
  return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
         (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

// Width and height from a JPEG's start-of-frame segment; 0 x 0 if none.
std::pair<int, int> JpegSize(const std::vector<uint8_t>& bytes) {
  size_t at = 2;
  while (at + 9 < bytes.size() && bytes[at] == 0xFF) {
    const uint8_t marker = bytes[at + 1];
    const size_t length = (size_t{bytes[at + 2]} << 8) | bytes[at + 3];
    if (marker >= 0xC0 && marker <= 0xC3) {
      return {(bytes[at + 7] << 8) | bytes[at + 8], (bytes[at + 5] << 8) | bytes[at + 6]};
    }
    at += 2 + length;
  }
  return {0, 0};
}

// Width and height from a PNG's header; 0 x 0 if the bytes are not one.
std::pair<int, int> PngSize(const std::vector<uint8_t>& png) {
  const std::vector<uint8_t> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 24 || std::vector<uint8_t>(png.begin(), png.begin() + 8) != signature ||
      std::string(png.begin() + 12, png.begin() + 16) != "IHDR") {
    return {0, 0};
  }
  return {static_cast<int>(BigEndian32(png, 16)), static_cast<int>(BigEndian32(png, 20))};
}

// A connection of the test's own; a busy server refuses one now and then.
Display* OpenDisplay() {
  Display* display = nullptr;
  for (int attempt = 0; attempt < 40 && display == nullptr; ++attempt) {
    display = XOpenDisplay(nullptr);
    if (display == nullptr) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return display;
}

// The size of the default screen of the X server the tests run against.
std::pair<int, int> ScreenSize() {
  Display* display = OpenDisplay();
  if (display == nullptr) {
    return {0, 0};
  }
  const int screen = DefaultScreen(display);
  const std::pair<int, int> size{DisplayWidth(display, screen), DisplayHeight(display, screen)};
  XCloseDisplay(display);
  return size;
}

// A test on the X server: skipped without one, unless one is required.
class DisplayTest : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {                 // NOLINT(concurrency-mt-unsafe)
      if (std::getenv("PLAYPLUGIN_REQUIRE_X") != nullptr) {  // NOLINT(concurrency-mt-unsafe)
        FAIL() << "no X display, and PLAYPLUGIN_REQUIRE_X is set";
      }
      GTEST_SKIP() << "no X display";
    }
  }
  bool Ready() const { return !IsSkipped() && !HasFailure(); }
};

class PlayhostTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (!Ready()) {
      return;
    }
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    out_ = media::Folder() / (std::string("playhost-") + info->name());
    fs::remove_all(out_);
    fs::create_directories(out_);
  }

  HostRun Playhost(const std::string& arguments) {
    HostRun run;
    const fs::path summary = out_ / "summary.txt";
    fs::remove(summary);  // of a run before
    run.output = media::Run(
        "cd '" + out_.string() +
        "' && SDL_AUDIODRIVER=dummy DBUS_SESSION_BUS_ADDRESS=disabled: timeout 60 '" PLAYHOST_PATH
        "' --headless --summary '" +
        summary.string() + "' " + arguments + " 2>&1; echo \"status=$?\"");
    const size_t at = run.output.rfind("status=");
    run.status = at == std::string::npos ? -1 : std::atoi(run.output.c_str() + at + 7);
    run.summary = ReadSummary(summary);
    return run;
  }

  fs::path out_;
};

// The first error the summary lists, for a failure's message.
std::string FirstError(const HostRun& run) {
  const auto found = run.summary.find("errors.0");
  return found == run.summary.end() ? "" : found->second;
}

TEST_F(PlayhostTest, PlaysAFileToTheEndBesideAPushedStream) {
  const media::Clip& file = media::H264Mp4();
  const media::Clip& stream = media::H264Ts();
  const HostRun run =
      Playhost("--file '" + file.path + "' --stream '" + stream.path +
               "' --size 200x150 --zoom --region 0.25,0.25,0.5,0.5@0.2 --snap 0@0.3 --snap 1@0.5 "
               "--series 2,100 --snap 2@1.0:bmp --capture-frames 2 --screenshots shots "
               "--snapshot-dir snaps --sound");
  ASSERT_EQ(run.status, 0) << run.output << FirstError(run);
  std::map<std::string, std::string> s = run.summary;
  EXPECT_EQ(s["errors.count"], "0") << s["errors.0"];
  EXPECT_EQ(s["channels"], "2");
  EXPECT_EQ(s["sound"], "on");  // into SDL's dummy driver
  EXPECT_EQ(s["channel.0.frames_shown"], std::to_string(file.frames));
  EXPECT_EQ(s["channel.0.played_frames"], std::to_string(file.frames));
  EXPECT_EQ(s["channel.0.total_frames"], std::to_string(file.frames));
  EXPECT_EQ(s["channel.0.ended"], "1");
  EXPECT_EQ(s["channel.0.picture"], "160x120");
  EXPECT_GT(std::atoi(s["channel.0.zoom_frames"].c_str()), 0);
  EXPECT_EQ(s["channel.1.kind"], "stream");
  EXPECT_EQ(s["channel.1.bytes_pushed"], std::to_string(fs::file_size(stream.path)));
  EXPECT_EQ(s["channel.1.stream_bytes"], s["channel.1.bytes_pushed"]);
  // A live stream keeps its last frames until more bytes would come.
  EXPECT_GT(std::atoi(s["channel.1.frames_shown"].c_str()), 0);
  EXPECT_LE(std::atoi(s["channel.1.frames_shown"].c_str()), stream.frames);

  // One single shot, a series of two, and two displayed frames as BMP.
  ASSERT_EQ(s["snapshots.count"], "5");
  std::map<std::string, int> modes;
  for (int i = 0; i < 5; ++i) {
    const std::string line = s["snapshots." + std::to_string(i)];
    const std::string mode = Field(line, "mode");
    ++modes[mode];
    EXPECT_EQ(Field(line, "result"), "0") << line;
    EXPECT_EQ(Field(line, "channel"), "0") << line;
    const std::string path = (out_ / Field(line, "file")).string();
    EXPECT_EQ(fs::path(path).parent_path(), out_ / "snaps") << line;
    const std::vector<uint8_t> bytes = ReadBytes(path);
    ASSERT_GT(bytes.size(), 54u) << line;
    if (mode == "2") {
      EXPECT_EQ(fs::path(path).extension(), ".bmp");
      EXPECT_EQ(bytes[0], 'B');
      EXPECT_EQ(bytes[1], 'M');
      EXPECT_EQ(bytes.size(), 54u + 160 * 120 * 3) << line;
    } else {
      EXPECT_EQ(fs::path(path).extension(), ".jpg");
      EXPECT_EQ(bytes[0], 0xFF);
      EXPECT_EQ(bytes[1], 0xD8);
      EXPECT_EQ(JpegSize(bytes), std::make_pair(160, 120)) << line;
    }
  }
  EXPECT_EQ(modes, (std::map<std::string, int>{{"0", 1}, {"1", 2}, {"2", 2}}));

  // Screenshots of the two channels and the zoom window at the cell size.
  for (const char* name : {"ch0.png", "ch1.png", "zoom.png"}) {
    EXPECT_EQ(PngSize(ReadBytes((out_ / "shots" / name).string())), std::make_pair(200, 150))
        << name;
  }
}

// Sixteen channels asked at a size whose 4 x 4 grid is larger than the
// screen: the window is fitted to the screen as a window manager would fit
// it, and every cell, on the screen now, is captured at the fitted size.
TEST_F(PlayhostTest, ScreenshotsEveryChannelOfAGridLargerThanTheScreen) {
  constexpr int kChannels = 16;
  const HostRun run = Playhost("--channels 16 --stream '" + media::H264Ts().path +
                               "' --size 640x360 --screenshots shots");
  ASSERT_EQ(run.status, 0) << run.output;
  std::map<std::string, std::string> s = run.summary;
  EXPECT_EQ(s["errors.count"], "0") << s["errors.0"];
  EXPECT_EQ(s["channels"], std::to_string(kChannels));
  // The grid's margins are 6 pixels, with a label of 18 above each cell.
  const std::pair<int, int> screen = ScreenSize();
  const std::pair<int, int> window{std::min(6 + 4 * (640 + 6), screen.first),
                                   std::min(6 + 4 * (18 + 360 + 6), screen.second)};
  ASSERT_LT(window.first, 6 + 4 * (640 + 6)) << "a screen this wide holds the whole grid";
  const int cellWidth = (window.first - 6) / 4 - 6;
  const int cellHeight = (window.second - 6) / 4 - 6 - 18;
  ASSERT_EQ(s["screenshots.count"], std::to_string(kChannels + 1));
  for (int i = 0; i <= kChannels; ++i) {
    const std::string name = i < kChannels ? "ch" + std::to_string(i) + ".png" : "window.png";
    const std::pair<int, int> size = i < kChannels ? std::make_pair(cellWidth, cellHeight) : window;
    EXPECT_EQ(s["screenshots." + std::to_string(i)],
              std::to_string(size.first) + "x" + std::to_string(size.second) + " shots/" + name);
    EXPECT_EQ(PngSize(ReadBytes((out_ / "shots" / name).string())), size) << name;
  }
}

// The host's windows on their own, moved, hidden and destroyed by another
// client as a window manager or a user would.
class HostWindowsTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (!Ready()) {
      return;
    }
    other_ = OpenDisplay();
    ASSERT_NE(other_, nullptr);
    screen_ = ScreenSize();
    std::string error;
    ASSERT_TRUE(windows_.Open(&error)) << error;
    // A window of 418 x 180: cells of 200 x 150 at (6, 24) and (212, 24).
    ASSERT_TRUE(windows_.Create({"a", "b"}, 200, 150, &error)) << error;
  }
  void TearDown() override {
    if (other_ != nullptr) {
      XCloseDisplay(other_);
    }
  }

  struct Shot {
    bool taken = false;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> firstPixel;
    std::string error;
  };
  Shot Capture(Window window) {
    Shot shot;
    playhost::RgbImage image;
    shot.taken = windows_.Capture(window, &image, &shot.error);
    shot.width = image.width;
    shot.height = image.height;
    if (shot.taken && !image.rgb.empty()) {
      shot.firstPixel.assign(image.rgb.begin(), image.rgb.begin() + 3);
    }
    return shot;
  }

  Display* other_ = nullptr;
  std::pair<int, int> screen_;
  playhost::HostWindows windows_;
};

TEST_F(HostWindowsTest, CapturesOnlyThePartOnTheScreen) {
  const std::vector<uint8_t> background{0x20, 0x24, 0x28};
  const std::vector<uint8_t> black{0, 0, 0};
  struct Case {
    const char* where;
    int x;
    int y;
    std::vector<Shot> shots;  // of the window, cell 0, cell 1
  };
  const std::vector<Case> cases{
      {"over the bottom right corner",
       screen_.first - 100,
       screen_.second - 50,
       {{true, 100, 50, background, ""},
        {true, 94, 26, black, ""},
        {false, 0, 0, {}, "the window is off the screen"}}},
      {"over the top left corner",
       -100,
       -20,
       {{true, 318, 160, background, ""},
        {true, 106, 150, black, ""},
        {true, 200, 150, black, ""}}},
  };
  for (const Case& c : cases) {
    XMoveWindow(other_, windows_.Main(), c.x, c.y);
    XSync(other_, False);
    const std::vector<Window> targets{windows_.Main(), windows_.Cell(0), windows_.Cell(1)};
    for (size_t i = 0; i < targets.size(); ++i) {
      const Shot shot = Capture(targets[i]);
      const Shot& want = c.shots[i];
      EXPECT_EQ(shot.taken, want.taken) << c.where << " window " << i;
      EXPECT_EQ(shot.error, want.error) << c.where << " window " << i;
      EXPECT_EQ(std::make_pair(shot.width, shot.height), std::make_pair(want.width, want.height))
          << c.where << " window " << i;
      EXPECT_EQ(shot.firstPixel, want.firstPixel) << c.where << " window " << i;
    }
  }
}

TEST_F(HostWindowsTest, ReportsAWindowItCannotRead) {
  XUnmapWindow(other_, windows_.Cell(1));
  XSync(other_, False);
  Shot shot = Capture(windows_.Cell(1));
  EXPECT_FALSE(shot.taken);
  EXPECT_EQ(shot.error, "the window is not shown (unmapped or iconified)");

  XDestroyWindow(other_, windows_.Cell(1));
  XSync(other_, False);
  shot = Capture(windows_.Cell(1));
  EXPECT_FALSE(shot.taken);
  EXPECT_EQ(shot.error, "no such window");

  shot = Capture(windows_.Cell(0));  // the others are read as before
  EXPECT_TRUE(shot.taken) << shot.error;
  EXPECT_EQ(std::make_pair(shot.width, shot.height), std::make_pair(200, 150));
}

// Every channel of one stream file pushes from the same bytes, read once.
TEST(StreamPusherTest, ChannelsOfOneFileShareOneCopy) {
  const fs::path folder = media::Folder();
  const std::string path = (folder / "shared.ts").string();
  const std::string empty = (folder / "empty.ts").string();
  std::vector<uint8_t> content(3000);
  for (size_t i = 0; i < content.size(); ++i) {
    content[i] = static_cast<uint8_t>(i * 7);
  }
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(3000));
  std::ofstream(empty).close();

  playhost::StreamFiles files;
  const playhost::StreamBytes bytes = files.Get(path);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(*bytes, content);
  EXPECT_EQ(files.Get(path), bytes);
  EXPECT_EQ(files.Get(empty), nullptr);
  EXPECT_EQ(files.Get((folder / "missing.ts").string()), nullptr);

  // Blocks of 7 transport packets, each pointing into the one copy.
  using Blocks = std::vector<std::pair<const uint8_t*, size_t>>;
  const Blocks expected{
      {bytes->data(), 1316}, {bytes->data() + 1316, 1316}, {bytes->data() + 2632, 368}};
  std::array<Blocks, 2> pushed;
  std::vector<std::unique_ptr<playhost::StreamPusher>> pushers;
  for (Blocks& blocks : pushed) {
    pushers.push_back(std::make_unique<playhost::StreamPusher>(
        files.Get(path), 1e9, [&blocks](const uint8_t* data, size_t size) {
          blocks.emplace_back(data, size);
          return playhost::PushResult::kTaken;
        }));
  }
  for (auto& pusher : pushers) {
    pusher->Start();
  }
  for (auto& pusher : pushers) {
    for (int wait = 0; wait < 1000 && !pusher->Done(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pusher->Stop();
    EXPECT_TRUE(pusher->Done());
    EXPECT_EQ(pusher->Sent(), 3000u);
  }
  EXPECT_EQ(bytes.use_count(), 4);  // here, in the files and in the two pushers
  for (const Blocks& blocks : pushed) {
    EXPECT_EQ(blocks, expected);
  }
}

TEST_F(PlayhostTest, StepsBackOneFrameWhilePaused) {
  const HostRun run = Playhost("--file '" + media::H264Mp4().path + "' --step-back=0.6");
  ASSERT_EQ(run.status, 0) << run.output;
  std::map<std::string, std::string> s = run.summary;
  EXPECT_EQ(s["errors.count"], "0") << s["errors.0"];
  EXPECT_EQ(s["step_back.done"], "1");
  EXPECT_EQ(std::atoi(s["step_back.to"].c_str()) + 1, std::atoi(s["step_back.from"].c_str()));
  EXPECT_EQ(s["channel.0.ended"], "1");
}

TEST_F(PlayhostTest, ReportsThePluginsError) {
  const HostRun run = Playhost("--file '" + media::H264Mp4().path + "' --file missing.mp4");
  EXPECT_EQ(run.status, 1) << run.output;
  std::map<std::string, std::string> s = run.summary;
  EXPECT_EQ(s["errors.count"], "1");
  EXPECT_EQ(s["errors.0"],
            "channel=1 call=Play_OpenFile error=8007 (the file cannot be opened or read)");
}

// Every control a key gives, run at its time by the command line on a clip
// of 50 frames at 25 a second: the export the key calls, its answer and,
// for a file, the frame shown before and after. Positions are fractions of
// the clip's 2 seconds: 0.5 is frame 25, 0.1 frame 5.
TEST_F(PlayhostTest, RunsTheKeysControlsAtTheirTimes) {
  const std::string file = "--file '" + media::H264Mp4().path + "'";
  const std::string stream = "--stream '" + media::H264Ts().path + "'";
  // A control of the region of channel 0 and the region it shows then.
  const auto region = [](const std::string& action, const std::string& value,
                         const std::string& shown) {
    return "action=" + action + " value=" + value +
           " channel=0 call=Play_SetDisplayZoom result=0 region=" + shown;
  };
  struct Case {
    const char* what;
    std::string arguments;
    int status;
    std::string refusal;  // a refused command line's message
    std::vector<std::string> controls = {};
    std::vector<std::string> errors = {};
    std::map<std::string, std::string> summary = {};  // more of its values
  };
  const std::vector<Case> cases{
      {"a paused file is stepped, sought and played backward to its start",
       file + " --pause 0.3 --step 1@0.5 --step -1@0.7 --seek 0.5@0.9 --seek -0.1@1.1 --step 2@1.3"
              " --step -1@1.5 --seek 0.1@1.7 --reverse 1.9 --step 1@4.5 --resume 4.7",
       0,
       "",
       {"action=pause channel=0 call=Play_Pause result=0 from=* frame=$p",
        "action=step value=1 channel=0 call=Play_OneByOne result=0 from=$p frame=$q",
        "action=step value=-1 channel=0 call=Play_FileOneByOneBack result=0 from=$q frame=$p",
        "action=seek value=0.5 channel=0 call=Play_SetFilePlayPos result=0 from=$p frame=25",
        "action=seek value=-0.1 channel=0 call=Play_SetFilePlayPos result=0 from=25 frame=20",
        "action=step value=2 channel=0 call=Play_OneByOne result=0 from=20 frame=22",
        "action=step value=-1 channel=0 call=Play_FileOneByOneBack result=0 from=22 frame=21",
        "action=seek value=0.1 channel=0 call=Play_SetFilePlayPos result=0 from=21 frame=5",
        // Backward from 5 to the first frame, where it waits, and a step
        // forward from there.
        "action=reverse channel=0 call=Play_ReversePlay result=0 from=5 frame=4",
        "action=step value=1 channel=0 call=Play_OneByOne result=0 from=0 frame=1",
        "action=resume channel=0 call=Play_Pause result=0 from=1 frame=*"},
       {},
       {{"channel.0.ended", "1"}}},
      {"speed steps beyond the fastest are refused",
       file + " --speed 4 --speed -1@0.2 --speed 2@0.4",
       1,
       "",
       {"action=speed value=-1 channel=0 call=Play_Slow result=0",
        "action=speed value=2 channel=0 call=Play_Fast result=8026"},
       {"channel=0 call=Play_Fast error=8026 (beyond a limit of the decoder)"},
       {}},
      {"zoom, a region panned and the whole picture again",
       file + " --zoom-on 0.2 --region 0.25,0.25,0.5,0.5@0.4 --pan 0.5,-1@0.6 --region 0,0,1,1@0.8"
              " --zoom-off 1.0",
       0,
       "",
       {"action=zoom-on channel=0 call=Play_EnterDigitalZoom result=0",
        region("region", "0.25,0.25,0.5,0.5", "0.25,0.25,0.50x0.50"),
        region("pan", "0.5,-1", "0.50,0.00,0.50x0.50"),
        region("region", "0,0,1,1", "0.00,0.00,1.00x1.00"),
        "action=zoom-off channel=0 call=Play_LeaveDigitalZoom result=0"},
       {},
       {{"channel.0.ended", "1"}}},
      {"the selected channel takes the controls, and the zoom window moves to it",
       file + " " + file +
           " --select 1@0.2 --pause 0.3 --zoom-on 0.4 --select 0@0.5 --zoom-on 0.6"
           " --zoom-off 0.7 --select 1@0.8 --resume 0.9",
       0,
       "",
       {"action=select value=1 channel=1",
        "action=pause channel=1 call=Play_Pause result=0 from=* frame=$p",
        "action=zoom-on channel=1 call=Play_EnterDigitalZoom result=0",
        "action=select value=0 channel=0",
        "action=zoom-on channel=0 call=Play_EnterDigitalZoom result=0",
        "action=zoom-off channel=0 call=Play_LeaveDigitalZoom result=0",
        "action=select value=1 channel=1",
        "action=resume channel=1 call=Play_Pause result=0 from=$p frame=*"},
       {},
       {{"channel.0.ended", "1"}, {"channel.1.ended", "1"}}},
      {"a stream takes no control of files",
       stream + " --seek 0.5@0.3 --step -1@0.4 --reverse 0.5 --pause 0.6 --step 1@0.8 --resume 1.0",
       1,
       "",
       {"action=pause channel=0 call=Play_Pause result=0",
        "action=step value=1 channel=0 call=Play_OneByOne result=0",
        "action=resume channel=0 call=Play_Pause result=0"},
       {"channel=0 call=seek on a stream error=0", "channel=0 call=step back on a stream error=0",
        "channel=0 call=reverse on a stream error=0"},
       {}},
      {"a time missing", "--file a.mp4 --pause", 2, "--pause needs a value"},
      {"a time that is no number", "--file a.mp4 --resume soon", 2, "bad value for --resume: soon"},
      {"a time before the start", "--file a.mp4 --reverse=-1", 2, "bad value for --reverse: -1"},
      {"a time given twice", "--file a.mp4 --zoom-on 1@2", 2, "bad value for --zoom-on: 1@2"},
      {"steps without a time", "--file a.mp4 --step 2", 2, "bad value for --step: 2"},
      {"no steps", "--file a.mp4 --step 0@1", 2, "bad value for --step: 0@1"},
      {"a position beyond the end", "--file a.mp4 --seek 1.5@1", 2, "bad value for --seek: 1.5@1"},
      {"a move beyond the whole file", "--file a.mp4 --seek +1.5@1", 2,
       "bad value for --seek: +1.5@1"},
      {"a seek without a time", "--file a.mp4 --seek -0.1", 2, "bad value for --seek: -0.1"},
      {"speed beyond the ladder", "--file a.mp4 --speed 9@1", 2, "bad value for --speed: 9@1"},
      {"a pan of one value", "--file a.mp4 --pan 0.5@1", 2, "bad value for --pan: 0.5@1"},
      {"a pan beyond the picture", "--file a.mp4 --pan 2,0@1", 2, "bad value for --pan: 2,0@1"},
      {"a region of three values", "--file a.mp4 --region 0.5,0.5,0.5@1", 2,
       "bad value for --region: 0.5,0.5,0.5@1"},
      {"a channel that is not there", "--file a.mp4 --select 1@1", 2, "no channel 1 to select"},
      {"a channel beyond the grid", "--channels 2 --file a.mp4 --select 2@1", 2,
       "no channel 2 to select"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HostRun run = Playhost(c.arguments);
    ASSERT_EQ(run.status, c.status) << run.output;
    std::map<std::string, std::string> s = run.summary;
    if (!c.refusal.empty()) {
      EXPECT_EQ(run.output, "playhost: " + c.refusal + " (see --help)\nstatus=2\n");
      EXPECT_TRUE(s.empty());
      continue;
    }
    ASSERT_EQ(s["controls.count"], std::to_string(c.controls.size()));
    std::map<std::string, std::string> bound;
    for (size_t i = 0; i < c.controls.size(); ++i) {
      const std::string line = s["controls." + std::to_string(i)];
      std::string values;
      for (const auto& [name, value] : bound) {
        values.append(" ").append(name).append("=").append(value);
      }
      EXPECT_TRUE(ControlMatches(c.controls[i], line, bound))
          << "want " << c.controls[i] << "\ngot  " << line << "\nwith" << values;
    }
    ASSERT_EQ(s["errors.count"], std::to_string(c.errors.size())) << s["errors.0"];
    for (size_t i = 0; i < c.errors.size(); ++i) {
      EXPECT_EQ(s["errors." + std::to_string(i)], c.errors[i]);
    }
    for (const auto& [key, value] : c.summary) {
      EXPECT_EQ(s[key], value) << key;
    }
  }
}

TEST_F(PlayhostTest, RefusesABadCommandLine) {
  for (const char* arguments : {"", "--snap 3@1 --file a.mp4", "--region 0.5,0.5 --file a.mp4",
                                "--size 10x10 --file a.mp4", "--frobnicate"}) {
    const HostRun run = Playhost(arguments);
    EXPECT_EQ(run.status, 2) << arguments << "\n" << run.output;
  }
}

}  // namespace
