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
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host_windows.h"
#include "media_fixture.h"
#include "playplugin_version.h"
#include "stream_pusher.h"

namespace {

namespace fs = std::filesystem;

// Checks the playhost program from outside and some of its parts from within. Most tests hand an
// argument string to PlayhostTest::Playhost, which runs the program through a shell and returns a
// HostRun with exit status, output and parsed summary; the helpers above the fixtures then pick
// those lines apart and measure the images written. The other tests call HostWindows, StreamFiles,
// StreamPusher and KnownStreamStart directly. The display fixtures build on DisplayTest, and a
// derived SetUp has to ask Ready() after calling the base, because a skip or failure there returns
// from the base function alone.
struct HostRun {
  // Stays -1 when the output holds no "status=" text to read the exit status from.
  int status = -1;
  std::string output;
  // Empty when the run wrote no summary, as after a refused command line or --version.
  std::map<std::string, std::string> summary;
};

// Turns the "key=value" lines of a file into a map. A file that cannot be opened gives an empty
// map, since the first getline fails; a key that comes twice keeps its last value.
std::map<std::string, std::string> ReadSummary(const fs::path& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // The first '=' splits the line, so the value may hold more of them: "errors.0=channel=1
    // call=x" becomes the key "errors.0" with the value "channel=1 call=x".
    const size_t equals = line.find('=');
    if (equals != std::string::npos) {
      values[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return values;
}

// Reads through stream buffer iterators, which skip no white space, so the size of the result is
// the size of the file. A missing file gives an empty vector, so callers check the size before
// they index.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The value of "name=" in a line of "a=1 b=2 file=path", the file last.
std::string Field(const std::string& line, const std::string& name) {
  // Takes the first place where the text stands, so the name must not also be the tail of an
  // earlier field's name.
  const size_t at = line.find(name + "=");
  if (at == std::string::npos) {
    return "";
  }
  const size_t start = at + name.size() + 1;
  // The path runs to the end of the line, so it may hold spaces; that is why the file has to be
  // the last field.
  if (name == "file") {
    return line.substr(start);
  }
  // The last field has no space after it: find then gives npos, and npos - start is still more
  // than what is left, so substr stops at the end of the line.
  return line.substr(start, line.find(' ', start) - start);
}

// The fields "name=value" of a line of the summary's controls list but its
// time ("at"), which no run repeats.
std::map<std::string, std::string> ControlFields(const std::string& line) {
  // Cuts the line at single spaces. In "action=step value=2" the first field ends at 11 and the
  // next starts at 12.
  std::map<std::string, std::string> fields;
  size_t start = 0;
  while (start < line.size()) {
    size_t end = line.find(' ', start);
    // The last field ends with the line; start then becomes size + 1, which ends the loop.
    end = end == std::string::npos ? line.size() : end;
    const std::string field = line.substr(start, end - start);
    const size_t equals = field.find('=');
    // A field without '=' is kept under its whole text with an empty value, because substr(0,
    // npos) takes all of it.
    fields[field.substr(0, equals)] = equals == std::string::npos ? "" : field.substr(equals + 1);
    start = end + 1;
  }
  // Expected lines name no time, so for them this erases nothing; without it the sizes compared in
  // ControlMatches would differ for a line that has one.
  fields.erase("at");
  return fields;
}

// Whether a control's line has the expected fields: "*" takes any value,
// "$name" the same value wherever it stands in the lines of one run (bound
// at its first place).
bool ControlMatches(const std::string& expected, const std::string& actual,
                    std::map<std::string, std::string>& bound) {
  // Both lines become maps, so the order of the fields within a line does not matter.
  const std::map<std::string, std::string> want = ControlFields(expected);
  const std::map<std::string, std::string> got = ControlFields(actual);
  // Equal sizes, together with each wanted name being found below, mean the same set of names: a
  // field too many in the actual line fails as much as one missing.
  if (want.size() != got.size()) {
    return false;
  }
  for (const auto& [name, value] : want) {
    const auto found = got.find(name);
    if (found == got.end()) {
      return false;
    }
    // The value is free but the field must be there, which the lookup above has made sure of.
    if (value == "*") {
      continue;
    }
    if (value.starts_with('$')) {
      // emplace inserts only when the name is not bound yet, so one call both binds and looks up.
      // If a pause line binds "$p" to 7 with "frame=$p", a later "from=$p" matches 7 and nothing
      // else. Bindings made before a mismatch stay in the caller's map.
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

// The caller makes sure that at + 3 is inside the vector; nothing is checked here.
uint32_t BigEndian32(const std::vector<uint8_t>& bytes, size_t at) {
  // The bytes are widened to uint32_t before the shift, since a byte of 0x80 or more moved up by
  // 24 does not fit a signed int. The bytes 00 00 00 C8 give 200.
  return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
         (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

// Width and height from a JPEG's start-of-frame segment; 0 x 0 if none.
std::pair<int, int> JpegSize(const std::vector<uint8_t>& bytes) {
  // The first two bytes are the start-of-image marker, which has no length; the segments begin
  // after it.
  size_t at = 2;
  // The highest index read below is at + 8, so this bound covers every read of a pass. A byte
  // other than 0xFF where a marker should stand ends the search.
  while (at + 9 < bytes.size() && bytes[at] == 0xFF) {
    const uint8_t marker = bytes[at + 1];
    const size_t length = (size_t{bytes[at + 2]} << 8) | bytes[at + 3];
    if (marker >= 0xC0 && marker <= 0xC3) {
      // After the marker (2 bytes), the length (2) and the sample precision (1) the height comes
      // first, then the width, so the pair is filled in the opposite order. A width stored as 00
      // A0 gives 160.
      return {(bytes[at + 7] << 8) | bytes[at + 8], (bytes[at + 5] << 8) | bytes[at + 6]};
    }
    // The length counts its own two bytes but not the two of the marker.
    at += 2 + length;
  }
  return {0, 0};
}

// Width and height from a PNG's header; 0 x 0 if the bytes are not one.
std::pair<int, int> PngSize(const std::vector<uint8_t>& png) {
  const std::vector<uint8_t> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // 24 bytes are the signature (8), the first chunk's length (4) and type (4), and width and
  // height (4 each). The size is tested first, so the iterators and the reads at 16 and 20 stay
  // inside the vector.
  if (png.size() < 24 || std::vector<uint8_t>(png.begin(), png.begin() + 8) != signature ||
      std::string(png.begin() + 12, png.begin() + 16) != "IHDR") {
    return {0, 0};
  }
  return {static_cast<int>(BigEndian32(png, 16)), static_cast<int>(BigEndian32(png, 20))};
}

// A connection of the test's own; a busy server refuses one now and then.
Display* OpenDisplay() {
  Display* display = nullptr;
  // Up to 40 tries with 5 ms between them, so about 0.2 s of waiting before the result is null.
  // The caller closes the connection with XCloseDisplay.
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
  // Uses a short connection of its own, so it can be called from a test that has no other. The
  // result is 0 x 0 when no connection can be had.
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
    // GoogleTest runs no test body after a fatal failure or a skip in SetUp, so the tests
    // themselves need not ask for the display again.
    if (std::getenv("DISPLAY") == nullptr) {                 // NOLINT(concurrency-mt-unsafe)
      if (std::getenv("PLAYPLUGIN_REQUIRE_X") != nullptr) {  // NOLINT(concurrency-mt-unsafe)
        FAIL() << "no X display, and PLAYPLUGIN_REQUIRE_X is set";
      }
      GTEST_SKIP() << "no X display";
    }
  }
  // For the SetUp of derived fixtures: FAIL and GTEST_SKIP return from DisplayTest::SetUp only,
  // and the derived function would go on without this question.
  bool Ready() const { return !IsSkipped() && !HasFailure(); }
};

// Gives each test a folder named after it, in which playhost runs and where its summary, snapshots
// and screenshots land.
class PlayhostTest : public DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    if (!Ready()) {
      return;
    }
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    out_ = media::Folder() / (std::string("playhost-") + info->name());
    // Emptied first, so that a file found after a run cannot be left over from an earlier run of
    // the same test.
    fs::remove_all(out_);
    fs::create_directories(out_);
  }

  // Runs playhost headless in the test's folder, its output and error
  // together; on a terminal of its own (util-linux's script) when asked.
  HostRun Playhost(const std::string& arguments, bool terminal = false) {
    // The arguments go to the shell as they are: callers quote their paths themselves and may add
    // redirections.
    HostRun run;
    const fs::path summary = out_ / "summary.txt";
    fs::remove(summary);  // of a run before
    // The paths stand in single quotes so that spaces in them do not split the words.
    const std::string command =
        "'" PLAYHOST_PATH "' --headless --summary '" + summary.string() + "' " + arguments;
    // For the terminal case the whole command becomes one single-quoted word for script, so each
    // quote in it is closed, escaped and reopened: 'a' turns into '\''a'\''.
    const std::string quoted = std::regex_replace(command, std::regex("'"), "'\\''");
    // The cd makes relative names such as "shots" fall into the test's folder. Timeout ends a
    // hanging run after 60 s, and its own exit status then fails the check for 0. The -e of script
    // passes on the command's exit status. The semicolon before echo makes the status line come
    // after failed runs too. In the terminal case a redirection in the arguments stands inside the
    // quoted command and so applies to playhost, not to script.
    run.output =
        media::Run("cd '" + out_.string() +
                   "' && SDL_AUDIODRIVER=dummy DBUS_SESSION_BUS_ADDRESS=disabled: timeout 60 " +
                   (terminal ? "script -qec '" + quoted + "' /dev/null" : command) +
                   " 2>&1; echo \"status=$?\"");
    // The last match is the one the echo wrote; the program's own output before it may hold the
    // same text.
    const size_t at = run.output.rfind("status=");
    // Skips the 7 characters of "status="; atoi stops at the newline after the number.
    run.status = at == std::string::npos ? -1 : std::atoi(run.output.c_str() + at + 7);
    run.summary = ReadSummary(summary);
    return run;
  }

  fs::path out_;
};

// The first error the summary lists, for a failure's message.
std::string FirstError(const HostRun& run) {
  // Uses find because the run is const; "" means that the summary lists no error.
  const auto found = run.summary.find("errors.0");
  return found == run.summary.end() ? "" : found->second;
}

// One long run covers a file and a stream side by side, with sound, zoom, the three snapshot modes
// and the screenshots, and the summary is then compared with what is known of the clips.
TEST_F(PlayhostTest, PlaysAFileToTheEndBesideAPushedStream) {
  const media::Clip& file = media::H264Mp4();
  const media::Clip& stream = media::H264Ts();
  const HostRun run =
      Playhost("--file '" + file.path + "' --stream '" + stream.path +
               "' --size 200x150 --zoom --region 0.25,0.25,0.5,0.5@0.2 --snap 0@0.3 --snap 1@0.5 "
               "--series 2,100 --snap 2@1.0:bmp --capture-frames 2 --screenshots shots "
               "--snapshot-dir snaps --sound");
  ASSERT_EQ(run.status, 0) << run.output << FirstError(run);
  // A copy that is not const, so that [] can be used: a key the summary lacks reads as "", which
  // fails a comparison instead of throwing.
  std::map<std::string, std::string> s = run.summary;
  EXPECT_EQ(s["errors.count"], "0") << s["errors.0"];
  EXPECT_EQ(s["channels"], "2");
  EXPECT_EQ(s["sound"], "on");  // into SDL's dummy driver
  // Shown, played and total must all equal the clip's frame count, so a single dropped frame fails
  // the test.
  EXPECT_EQ(s["channel.0.frames_shown"], std::to_string(file.frames));
  EXPECT_EQ(s["channel.0.played_frames"], std::to_string(file.frames));
  EXPECT_EQ(s["channel.0.total_frames"], std::to_string(file.frames));
  EXPECT_EQ(s["channel.0.ended"], "1");
  // The size of the picture in the clip, not of the 200 x 150 cell it is drawn in.
  EXPECT_EQ(s["channel.0.picture"], "160x120");
  EXPECT_GT(std::atoi(s["channel.0.zoom_frames"].c_str()), 0);
  EXPECT_EQ(s["channel.1.kind"], "stream");
  EXPECT_EQ(s["channel.1.bytes_pushed"], std::to_string(fs::file_size(stream.path)));
  // One counts what was pushed, the other the channel's stream bytes; equal values mean that
  // nothing was lost on the way.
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
    // Also checks that --snapshot-dir was followed, since the path in the summary is joined to the
    // folder the program ran in.
    EXPECT_EQ(fs::path(path).parent_path(), out_ / "snaps") << line;
    const std::vector<uint8_t> bytes = ReadBytes(path);
    // Stops before the bytes are indexed if the file is missing or holds no more than the two BMP
    // headers (14 + 40 bytes).
    ASSERT_GT(bytes.size(), 54u) << line;
    if (mode == "2") {
      EXPECT_EQ(fs::path(path).extension(), ".bmp");
      EXPECT_EQ(bytes[0], 'B');
      EXPECT_EQ(bytes[1], 'M');
      // 160 pixels of 3 bytes make rows of 480, a multiple of 4, so BMP adds no padding: 54 +
      // 57600 = 57654 bytes.
      EXPECT_EQ(bytes.size(), 54u + 160 * 120 * 3) << line;
    } else {
      EXPECT_EQ(fs::path(path).extension(), ".jpg");
      EXPECT_EQ(bytes[0], 0xFF);
      EXPECT_EQ(bytes[1], 0xD8);
      EXPECT_EQ(JpegSize(bytes), std::make_pair(160, 120)) << line;
    }
  }
  // Compares the whole map, so a mode that was not asked for fails as well as a wrong count.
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
  // The grid asked for would be 6 + 4 * 646 = 2590 wide and 6 + 4 * 384 = 1542 high; the smaller
  // of that and the screen is the size expected for the window.
  const std::pair<int, int> window{std::min(6 + 4 * (640 + 6), screen.first),
                                   std::min(6 + 4 * (18 + 360 + 6), screen.second)};
  // On a screen 2590 or more wide nothing would be fitted, and the test would not show what it is
  // for.
  ASSERT_LT(window.first, 6 + 4 * (640 + 6)) << "a screen this wide holds the whole grid";
  // Undoes the sum above for the fitted window, in whole pixels. A screen of 1280 x 1024 gives
  // (1280 - 6) / 4 - 6 = 312 and (1024 - 6) / 4 - 6 - 18 = 230.
  const int cellWidth = (window.first - 6) / 4 - 6;
  const int cellHeight = (window.second - 6) / 4 - 6 - 18;
  // One picture for each channel and one of the whole window, which comes last.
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
  // A width of 418 is 6 + 2 * (200 + 6), and a height of 180 is 6 + 18 + 150 + 6: margins, label
  // and cell.
  void SetUp() override {
    DisplayTest::SetUp();
    if (!Ready()) {
      return;
    }
    // A second connection, so that the changes reach the windows as those of a foreign client do,
    // past the HostWindows object.
    other_ = OpenDisplay();
    ASSERT_NE(other_, nullptr);
    screen_ = ScreenSize();
    std::string error;
    ASSERT_TRUE(windows_.Open(&error)) << error;
    // A window of 418 x 180: cells of 200 x 150 at (6, 24) and (212, 24).
    ASSERT_TRUE(windows_.Create({"a", "b"}, 200, 150, &error)) << error;
  }
  // GoogleTest calls this after a skipped or failed SetUp too, when the connection may never have
  // been opened.
  void TearDown() override {
    if (other_ != nullptr) {
      XCloseDisplay(other_);
    }
  }

  // What a capture gave, in a form that can be written down as an expected value. The defaults are
  // those of a failed capture: no size and no pixel.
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
    // A failed capture or an empty image leaves firstPixel empty, so the three bytes are copied
    // only when they exist.
    if (shot.taken && !image.rgb.empty()) {
      shot.firstPixel.assign(image.rgb.begin(), image.rgb.begin() + 3);
    }
    return shot;
  }

  Display* other_ = nullptr;
  std::pair<int, int> screen_;
  playhost::HostWindows windows_;
};

// Moves the window over two corners of the screen and checks the size of what is left, and the
// first pixel, which tells the window's background from a cell's black.
TEST_F(HostWindowsTest, CapturesOnlyThePartOnTheScreen) {
  const std::vector<uint8_t> background{0x20, 0x24, 0x28};
  const std::vector<uint8_t> black{0, 0, 0};
  struct Case {
    const char* where;
    int x;
    int y;
    // In the order of the targets below, which are matched by index.
    std::vector<Shot> shots;  // of the window, cell 0, cell 1
  };
  // At the bottom right 100 x 50 of the window stay visible; cell 0 starts at (6, 24), leaving 94
  // x 26, and cell 1 at x = 212 is outside. Moved by (-100, -20) the window keeps 418 - 100 = 318
  // by 180 - 20 = 160. Cell 0 then starts at x = -94 and keeps 200 - 94 = 106 columns, and at y =
  // 4 its full height; cell 1, at (112, 4), is whole.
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
    // Sends the move and waits until the server has handled it. Without this the request could
    // still lie in this connection's buffer when the capture comes in over the other one.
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

// Two failures with a message each, first a window that exists but is not mapped, then one that is
// gone. The order matters, since the window cannot be unmapped once it is destroyed.
TEST_F(HostWindowsTest, ReportsAWindowItCannotRead) {
  XUnmapWindow(other_, windows_.Cell(1));
  XSync(other_, False);
  Shot shot = Capture(windows_.Cell(1));
  EXPECT_FALSE(shot.taken);
  EXPECT_EQ(shot.error, "the window is not shown (unmapped or iconified)");

  // HostWindows is not told, so it still asks for the old id. The capture has to turn the X error
  // into a message, since Xlib's default error handler would end the process.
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
  // 3000 bytes are no whole number of blocks or of 188-byte packets, so the last block is a short
  // one.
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
  // Compares the pointers, not the bytes: a second Get must hand out the same copy.
  EXPECT_EQ(files.Get(path), bytes);
  // An empty file and a missing one both give null, so a caller that gets a pointer has bytes to
  // push.
  EXPECT_EQ(files.Get(empty), nullptr);
  EXPECT_EQ(files.Get((folder / "missing.ts").string()), nullptr);

  // Blocks of 7 transport packets, each pointing into the one copy.
  using Blocks = std::vector<std::pair<const uint8_t*, size_t>>;
  // 7 * 188 = 1316 bytes a block, two of them make 2632, and 3000 - 2632 = 368 are left. The pairs
  // hold addresses, so a pusher that copied the data would fail the comparison.
  const Blocks expected{
      {bytes->data(), 1316}, {bytes->data() + 1316, 1316}, {bytes->data() + 2632, 368}};
  // Declared before the pushers and therefore destroyed after them, because their callbacks hold
  // references to its elements. An array never moves its elements, so the references stay good.
  std::array<Blocks, 2> pushed;
  std::vector<std::unique_ptr<playhost::StreamPusher>> pushers;
  for (Blocks& blocks : pushed) {
    pushers.push_back(std::make_unique<playhost::StreamPusher>(
        files.Get(path), 1e9, [&blocks](const uint8_t* data, size_t size) {
          blocks.emplace_back(data, size);
          // Each block counts as taken at the first offer, so the lists expected above have no
          // repeats.
          return playhost::PushResult::kTaken;
        }));
  }
  for (auto& pusher : pushers) {
    pusher->Start();
  }
  for (auto& pusher : pushers) {
    // Waits at most 1000 * 10 ms = 10 s for each pusher, so one that never finishes fails the
    // check below instead of hanging the test.
    for (int wait = 0; wait < 1000 && !pusher->Done(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pusher->Stop();
    EXPECT_TRUE(pusher->Done());
    EXPECT_EQ(pusher->Sent(), 3000u);
  }
  // Counted while the pushers still exist: a stopped pusher is expected to keep its share of the
  // bytes until it is destroyed.
  EXPECT_EQ(bytes.use_count(), 4);  // here, in the files and in the two pushers
  // Read here, after both pushers were stopped, since the callbacks fill the lists without a lock.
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
  // The frame stepped to is the one just before the frame stepped from. If both values were
  // missing, this would compare 1 with 0 and fail.
  EXPECT_EQ(std::atoi(s["step_back.to"].c_str()) + 1, std::atoi(s["step_back.from"].c_str()));
  // After the step the file must play on to its end, so the pause was lifted again.
  EXPECT_EQ(s["channel.0.ended"], "1");
}

// The first file is good and the second missing, so the error has to name channel 1.
TEST_F(PlayhostTest, ReportsThePluginsError) {
  const HostRun run = Playhost("--file '" + media::H264Mp4().path + "' --file missing.mp4");
  EXPECT_EQ(run.status, 1) << run.output;
  // Compares the whole output, so any other line on standard output or standard error fails the
  // test too.
  EXPECT_EQ(run.output,
            "playhost: cannot play missing.mp4: 8007 the file cannot be opened or read\n"
            "status=1\n");
  std::map<std::string, std::string> s = run.summary;
  EXPECT_EQ(s["errors.count"], "1");
  EXPECT_EQ(s["errors.0"],
            "channel=1 call=Play_OpenFile error=8007 (the file cannot be opened or read)");
}

// playhost's own lines of an output, without the decoder's error lines a
// stream cut short may bring.
std::string OwnLines(const std::string& output) {
  std::istringstream lines(output);
  std::string own;
  // Gives each line kept its newline back, also a last one that had none.
  for (std::string line; std::getline(lines, line);) {
    // The status line comes from the shell command that Playhost builds; it is kept so that one
    // comparison covers messages and exit status.
    if (line.starts_with("playhost: ") || line.starts_with("status=")) {
      own += line + "\n";
    }
  }
  return own;
}

// What a source that cannot be played, or may not be a stream, says on
// standard error, and what the summary lists.
TEST_F(PlayhostTest, SaysWhyASourceCannotPlay) {
  // Written into the folder playhost runs in, so the cases can name the files without a path.
  std::ofstream(out_ / "notes.txt") << "shopping:\n  milk\n  bread\n";
  std::ofstream(out_ / "empty.ts").close();
  std::vector<char> noise(4000);
  for (size_t i = 0; i < noise.size(); ++i) {
    // Starts 11, 48, 85, 122: neither the 0x47 of a transport packet nor the zeros of a start
    // code.
    noise[i] = static_cast<char>((i * 37 + 11) % 256);
  }
  std::ofstream(out_ / "noise.bin", std::ios::binary)
      .write(noise.data(), static_cast<std::streamsize>(noise.size()));
  const std::string warnText =
      "playhost: warning: notes.txt looks like text, not a stream; pushing it anyway\n";
  struct Case {
    std::string arguments;
    std::string output;
    int status;
    std::string error;  // the summary's first, "" for none
  };
  const std::vector<Case> cases{
      {"--file notes.txt", "playhost: cannot play notes.txt: 8017 unknown media format\n", 1,
       "channel=0 call=Play_OpenFile error=8017 (unknown media format)"},
      {"--file gone.mp4",
       "playhost: cannot play gone.mp4: 8007 the file cannot be opened or read\n", 1,
       "channel=0 call=Play_OpenFile error=8007 (the file cannot be opened or read)"},
      {"--stream empty.ts", "playhost: cannot play empty.ts: the file cannot be read or is empty\n",
       1, "channel=0 call=read the stream file error=0"},
      // Pushed all the same; once for all the channels of the file.
      {"--channels 2 --stream notes.txt --seconds 0.5", warnText, 0, ""},
      {"--stream noise.bin --seconds 0.5",
       "playhost: warning: noise.bin does not start as a known stream (transport, program or "
       "elementary video); pushing it anyway\n",
       0, ""},
      {"--stream '" + media::H264Ts().path + "' --seconds 0.5", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    HostRun run = Playhost(c.arguments);
    // An exact comparison, so a warning printed once for each channel, instead of once for the
    // file, would fail.
    EXPECT_EQ(OwnLines(run.output), c.output + "status=" + std::to_string(c.status) + "\n")
        << run.output;
    // A warning is no error: a source that is pushed anyway leaves the count at 0.
    EXPECT_EQ(run.summary["errors.count"], c.error.empty() ? "0" : "1");
    EXPECT_EQ(FirstError(run), c.error);
  }
}

// Feeds KnownStreamStart the first bytes of several kinds of file, without a file or a display.
TEST(StreamStartTest, TellsStreamsFromTextAndOtherBytes) {
  using playhost::StreamStart;
  // Two packets of 188 bytes, filled with 0xFF, with the sync byte 0x47 at the start of each.
  std::vector<uint8_t> transport(size_t{2} * 188, 0xFF);
  transport[0] = 0x47;
  transport[188] = 0x47;
  std::vector<uint8_t> shifted = transport;
  // Breaks only the second sync byte, so a lone 0x47 at the start must not be enough when the
  // place of the next one can be seen.
  shifted[188] = 0x00;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    StreamStart start;
  };
  // The single packet is just 4 bytes long: with no byte 188 to look at, its sync byte suffices.
  // The text ends in 0xC3 0xA9, one character in UTF-8, so bytes above ASCII may still be text.
  // The PNG signature has letters and line ends too, but also bytes that text does not have.
  const std::vector<Case> cases{
      {"transport packets", transport, StreamStart::kKnown},
      {"one transport packet", {0x47, 0x40, 0x00, 0x10}, StreamStart::kKnown},
      {"a sync byte without its next packet", shifted, StreamStart::kUnknown},
      {"a program stream's pack header", {0x00, 0x00, 0x01, 0xBA, 0x44}, StreamStart::kKnown},
      {"elementary video from a long start code",
       {0x00, 0x00, 0x00, 0x01, 0x67},
       StreamStart::kKnown},
      {"text", {'#', ' ', 'n', 'o', 't', 'e', 's', '\n', '\t', 0xC3, 0xA9}, StreamStart::kText},
      {"bytes of another kind",
       {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'},
       StreamStart::kUnknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(playhost::KnownStreamStart(c.bytes), c.start) << c.what;
  }
}

TEST_F(PlayhostTest, PrintsThePluginsVersion) {
  // Playhost adds --headless and --summary as always; the version must be printed all the same,
  // and no summary written.
  const HostRun run = Playhost("--version");
  EXPECT_EQ(run.output, "playplugin " PLAYPLUGIN_VERSION_STRING "\nstatus=0\n");
  EXPECT_TRUE(run.summary.empty());
}

// On a terminal a headless run rewrites a progress line on standard error,
// whatever standard output is; with standard error redirected, as in every
// other test here, it writes none.
TEST_F(PlayhostTest, ShowsProgressOnATerminal) {
  // The shell prints the path of a command it finds and nothing for one it does not.
  if (media::Run("command -v script").empty()) {
    GTEST_SKIP() << "no script(1) to give playhost a terminal";
  }
  const std::string file = "--file '" + media::H264Mp4().path + "' --seconds 0.6";
  // This redirection applies to playhost inside the terminal, so what is captured can only be its
  // standard error.
  const HostRun shown = Playhost(file + " >/dev/null", true);
  ASSERT_EQ(shown.status, 0) << shown.output;
  // The carriage return goes back to the start of the line, and the escape sequence at the end
  // clears what a longer line before left behind. The bar has 12 places, and the fixed "/2s" and
  // "/50" are the clip's length and frame count.
  const std::regex progress(
      "\rch0 \\[[#.]{12}\\] [0-9.]+/2s f[0-9]+/50 [0-9]+fps  [0-9.]+s\x1b\\[K");
  EXPECT_TRUE(std::regex_search(shown.output, progress)) << shown.output;
  // The line ends before the program does (a terminal's newline is "\r\n").
  EXPECT_TRUE(shown.output.ends_with("\x1b[K\r\nstatus=0\n")) << shown.output;

  // The other way round: standard output is the terminal and standard error a file, so no progress
  // may appear in either.
  const HostRun redirected = Playhost(file + " 2>errors.txt", true);
  EXPECT_EQ(redirected.output, "status=0\n");
  EXPECT_EQ(ReadBytes((out_ / "errors.txt").string()).size(), 0u);
}

// The media the README's showcase names, made as scripts/demo makes them,
// shorter: a recorded file with sound and a live-style transport stream.
const fs::path& ShowcaseMedia() {
  // A static local, so ffmpeg runs once in the process, at the first call, however often the
  // folder is asked for.
  static const fs::path folder = [] {
    fs::path where = media::Folder() / "showcase";
    fs::create_directories(where);
    media::Run(
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i "
        "sine=frequency=440:sample_rate=48000 -t 9 -c:v libx264 -bf 2 -g 50 -pix_fmt "
        "yuv420p -c:a aac -b:a 96k '" +
        (where / "clip.mp4").string() + "' 2>&1");
    // Nine seconds, like the file above, are longer than the latest control of the showcase, the
    // step back at 7 s.
    media::Run(
        "ffmpeg -v error -y -f lavfi -i testsrc=size=640x360:rate=25 -f lavfi -i "
        "sine=frequency=660:sample_rate=48000 -t 9 -c:v libx264 -bf 2 -g 25 -b:v 800k "
        "-maxrate 800k -bufsize 400k -pix_fmt yuv420p -c:a aac -b:a 64k -f mpegts '" +
        (where / "live.ts").string() + "' 2>&1");
    return where;
  }();
  return folder;
}

// The README's showcase command run in the folder of its media, with
// channel 2 (a file) selected for the step back: stepping back channel 1,
// a stream, cannot work.
std::string Showcase() {
  // The relative summary.txt is the same file that Playhost names by its full path, since the
  // program runs in the test's folder; the results are therefore found as in other runs.
  return "--file " + (ShowcaseMedia() / "clip.mp4").string() + " --stream " +
         (ShowcaseMedia() / "live.ts").string() +
         " --channels 4 --snap 0@1 --snap 1@2 --snap 2@3:bmp --zoom"
         " --region 0.25,0.25,0.5,0.5@1 --pan 0.5,0@1.5 --pause 2 --seek 0.5@2.5 --step 2@3"
         " --step -1@3.5 --reverse 4 --resume 5 --speed 1@5.5 --select 2@6 --zoom-on 6.5"
         " --step-back=7 --screenshots shots --summary summary.txt --headless";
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
    // The region shown is held inside the picture. One at (0.25, 0.25) of half the size, panned by
    // "0.5,-1", comes to (0.50, 0.00), because it cannot go above the top edge; a region that is
    // the whole picture does not move at all.
    return "action=" + action + " value=" + value +
           " channel=0 call=Play_SetDisplayZoom result=0 region=" + shown;
  };
  // The later members have defaults, so a refused command line needs only the first four.
  struct Case {
    const char* what;
    std::string arguments;
    int status;
    // When this is not empty the run must print nothing else but the status and write no summary,
    // and the lists below are not looked at.
    std::string refusal;  // a refused command line's message
    // The expected lines in the order the controls ran, in the notation of ControlMatches.
    // "frame=$p" after the pause and "from=$p" in the next step say that the step started at the
    // very frame the pause held, whichever that was.
    std::vector<std::string> controls = {};
    std::vector<std::string> errors = {};
    // Keys not named here are not checked.
    std::map<std::string, std::string> summary = {};  // more of its values
  };
  // A seek with a sign moves from where the clip is: -0.1 of 50 frames takes it from 25 to 20,
  // while 0.1 goes to frame 5. The speed case starts at 4, drops to 3 and asks for two steps up;
  // the first reaches 4 and the second is refused. The showcase's 7 snapshots are 1 + 3 + 3. The
  // refused lines name files such as a.mp4 that nobody makes, so the options have to be checked
  // before a file is opened.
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
        "action=zoom-off channel=0 call=Play_LeaveDigitalZoom result=0 region=0.00,0.00,1.00x1.00"},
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
        "action=zoom-off channel=0 call=Play_LeaveDigitalZoom result=0 region=0.00,0.00,1.00x1.00",
        "action=select value=1 channel=1",
        "action=resume channel=1 call=Play_Pause result=0 from=$p frame=*"},
       {},
       {{"channel.0.ended", "1"}, {"channel.1.ended", "1"}}},
      {"a region is named in its channel's label, and each channel keeps its own",
       file + " " + file +
           " --region 0.25,0.25,0.5,0.5@0.2 --pan 0.5,0@0.3 --select 1@0.4 --pan 0.5,0@0.5",
       0,
       "",
       {region("region", "0.25,0.25,0.5,0.5", "0.25,0.25,0.50x0.50"),
        region("pan", "0.5,0", "0.50,0.25,0.50x0.50"), "action=select value=1 channel=1",
        "action=pan value=0.5,0 channel=1 call=Play_SetDisplayZoom result=0"
        " region=0.00,0.00,1.00x1.00"},
       {},
       {{"channel.0.label", "ch0 file h264.mp4  region 0.50,0.25,0.50x0.50"},
        {"channel.1.label", "ch1 file h264.mp4"}}},
      {"leaving the zoom shows the whole picture again, in the label and after",
       file + " --zoom-on 0.2 --region 0.25,0.25,0.5,0.5@0.4 --zoom-off 0.6 --pan 0.5,0.5@0.8",
       0,
       "",
       {"action=zoom-on channel=0 call=Play_EnterDigitalZoom result=0",
        region("region", "0.25,0.25,0.5,0.5", "0.25,0.25,0.50x0.50"),
        "action=zoom-off channel=0 call=Play_LeaveDigitalZoom result=0 region=0.00,0.00,1.00x1.00",
        region("pan", "0.5,0.5", "0.00,0.00,1.00x1.00")},
       {},
       {{"channel.0.label", "ch0 file h264.mp4"}}},
      {"zoom moved to another channel leaves the first, whose region is whole again",
       file + " " + file + " --zoom=0 --region 0.25,0.25,0.5,0.5@0.3 --select 1@0.5 --zoom-on 0.6",
       0,
       "",
       {region("region", "0.25,0.25,0.5,0.5", "0.25,0.25,0.50x0.50"),
        "action=select value=1 channel=1",
        "action=zoom-on channel=1 call=Play_EnterDigitalZoom result=0"},
       {},
       {{"channel.0.label", "ch0 file h264.mp4"}, {"channel.0.ended", "1"}}},
      {"the README's showcase: a snapshot waits for the series a pause holds",
       Showcase(),
       0,
       "",
       {region("region", "0.25,0.25,0.5,0.5", "0.25,0.25,0.50x0.50"),
        region("pan", "0.5,0", "0.50,0.25,0.50x0.50"),
        "action=pause channel=0 call=Play_Pause result=0 from=* frame=$p",
        "action=seek value=0.5 channel=0 call=Play_SetFilePlayPos result=0 from=$p frame=$s",
        "action=step value=2 channel=0 call=Play_OneByOne result=0 from=$s frame=$t",
        "action=step value=-1 channel=0 call=Play_FileOneByOneBack result=0 from=$t frame=$u",
        "action=reverse channel=0 call=Play_ReversePlay result=0 from=$u frame=*",
        "action=resume channel=0 call=Play_Pause result=0 from=* frame=*",
        "action=speed value=1 channel=0 call=Play_Fast result=0", "action=select value=2 channel=2",
        "action=zoom-on channel=2 call=Play_EnterDigitalZoom result=0"},
       {},
       // The single shot, the series of three (two of them held by the
       // pause until the resume) and the three displayed frames after it.
       {{"snapshots.count", "7"},
        {"step_back.done", "1"},
        {"screenshots.count", "6"},
        {"channel.0.label", "ch0 file clip.mp4"}}},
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
      {"a zoom of a channel that is not there", "--file a.mp4 --file b.mp4 --zoom=2", 2,
       "no channel 2 to zoom"},
      {"snapshots of a channel that is not there", "--file a.mp4 --snap-channel 1", 2,
       "no channel 1 to take snapshots of"},
      {"a region beyond the right edge", "--file a.mp4 --region 0.5,0.5,0.9,0.5@1", 2,
       "bad value for --region: 0.5,0.5,0.9,0.5@1"},
      {"a region of no pixels", "--file a.mp4 --region 0.5,0.5,0,0.5", 2,
       "bad value for --region: 0.5,0.5,0,0.5"},
      {"a region left of the picture", "--file a.mp4 --region -0.1,0,0.5,0.5@1", 2,
       "bad value for --region: -0.1,0,0.5,0.5@1"},
      {"a time that never comes", "--file a.mp4 --pause inf", 2, "bad value for --pause: inf"},
      {"a snapshot at no time", "--file a.mp4 --snap 0@nan", 2, "bad value for --snap: 0@nan"},
      {"a step back before the start", "--file a.mp4 --step-back=-1", 2,
       "bad value for --step-back: -1"},
      {"a rate without end", "--stream a.ts --rate inf", 2, "bad value for --rate: inf"},
      {"a snapshot folder longer than the plugin takes",
       "--file a.mp4 --snapshot-dir " + std::string(259, 'd'), 2,
       "bad value for --snapshot-dir: " + std::string(259, 'd')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HostRun run = Playhost(c.arguments);
    // An ASSERT ends the whole test, so the cases after a wrong exit status do not run.
    ASSERT_EQ(run.status, c.status) << run.output;
    std::map<std::string, std::string> s = run.summary;
    if (!c.refusal.empty()) {
      // The exact text, so one bad option gives one message.
      EXPECT_EQ(run.output, "playhost: " + c.refusal + " (see --help)\nstatus=2\n");
      EXPECT_TRUE(s.empty());
      continue;
    }
    // Checked before the lines are read by index; with a different count the lines would be
    // compared with the wrong expectations.
    ASSERT_EQ(s["controls.count"], std::to_string(c.controls.size()));
    // Made anew for each case but shared by its lines, so "$p" means one frame within a run and
    // carries nothing over to the next.
    std::map<std::string, std::string> bound;
    for (size_t i = 0; i < c.controls.size(); ++i) {
      const std::string line = s["controls." + std::to_string(i)];
      // Put together before the match, because ControlMatches adds to the map: the message shows
      // the values this line started from.
      std::string values;
      for (const auto& [name, value] : bound) {
        values.append(" ").append(name).append("=").append(value);
      }
      EXPECT_TRUE(ControlMatches(c.controls[i], line, bound))
          << "want " << c.controls[i] << "\ngot  " << line << "\nwith" << values;
    }
    // The count comes first here too, and a failure prints the first error listed.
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
  // Only the exit status is checked. The empty string still sends --headless and --summary, so it
  // stands for a run without any source.
  for (const char* arguments : {"", "--snap 3@1 --file a.mp4", "--region 0.5,0.5 --file a.mp4",
                                "--size 10x10 --file a.mp4", "--frobnicate"}) {
    const HostRun run = Playhost(arguments);
    EXPECT_EQ(run.status, 2) << arguments << "\n" << run.output;
  }
}

}  // namespace
