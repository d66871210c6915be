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

// The size of the default screen of the X server the tests run against.
std::pair<int, int> ScreenSize() {
  Display* display = XOpenDisplay(nullptr);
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

TEST_F(PlayhostTest, PlaysAFileToTheEndBesideAPushedStream) {
  const media::Clip& file = media::H264Mp4();
  const media::Clip& stream = media::H264Ts();
  const HostRun run =
      Playhost("--file '" + file.path + "' --stream '" + stream.path +
               "' --size 200x150 --zoom --region 0.25,0.25,0.5,0.5@0.2 --snap 0@0.3 --snap 1@0.5 "
               "--series 2,100 --snap 2@1.0:bmp --capture-frames 2 --screenshots shots "
               "--snapshot-dir snaps --sound");
  ASSERT_EQ(run.status, 0) << run.output;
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
    other_ = XOpenDisplay(nullptr);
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
  EXPECT_EQ(s["errors.0"], "channel=1 call=Play_OpenFile error=8007");
}

TEST_F(PlayhostTest, RefusesABadCommandLine) {
  for (const char* arguments : {"", "--snap 3@1 --file a.mp4", "--region 0.5,0.5 --file a.mp4",
                                "--size 10x10 --file a.mp4", "--frobnicate"}) {
    const HostRun run = Playhost(arguments);
    EXPECT_EQ(run.status, 2) << arguments << "\n" << run.output;
  }
}

}  // namespace
