// The Qt video wall example on the real plugin, decoder and render library,
// on an X server: with channels paused at known frames, each change Qt makes
// to the windows they play into (resizes, hiding, undocking, full screen,
// unmapping, moving cells, the zoom window's size) leaves every cell showing
// what ffmpeg decodes for that frame at the window's new size; a window
// destroyed under its channel is reported and that channel freed; and the
// program's scripted mode and exit codes.
#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "playplugin.h"
#include "wall_options.h"
#include "wall_window.h"
// Last: it brings Xlib's macros.
#include "wall_pictures.h"

namespace {

using qtwall::Source;
using qtwall::WallWindow;
using wall_pictures::Container;
using wall_pictures::Crop;

constexpr int kCells = 4;
constexpr int kStreamCell = 3;  // the others play files
constexpr int kRegionCell = 1;  // shows a display region
constexpr float kRegion[4] = {0.25f, 0.5f, 0.5f, 0.5f};
constexpr int64_t kPausedFrame = 37;  // files: frame kPausedFrame + cell
constexpr int kWaitMs = 20000;        // for what the plugin or Qt bring about
constexpr int kRepaintMs = 2000;      // for the picture once a window is in place

// One QApplication and one plugin for the program, made for the first test
// that has an X display and ended after the last test.
class QtWorld : public testing::Environment {
 public:
  static bool Ready() { return app_ != nullptr; }
  static bool Start() {
    if (app_ != nullptr) {
      return true;
    }
    Display* probe = XOpenDisplay(nullptr);
    if (probe == nullptr) {
      return false;
    }
    XCloseDisplay(probe);
    app_ = new QApplication(argc_, argv_);
    Play_Init();
    return true;
  }
  void TearDown() override {
    if (app_ != nullptr) {
      Play_Fini();
      delete app_;
      app_ = nullptr;
    }
  }

 private:
  static inline int argc_ = 1;
  static inline char name_[] = "qt_wall_tests";
  static inline char* argv_[] = {name_, nullptr};
  static inline QApplication* app_ = nullptr;
};

// Registered before main runs the tests; gtest owns it.
// NOLINTNEXTLINE(cert-err58-cpp): nothing of it throws
[[maybe_unused]] testing::Environment* const g_world =
    testing::AddGlobalTestEnvironment(new QtWorld);

bool RequireX() {
  // Read on the test thread, before the plugin's threads start.
  const char* require = std::getenv("PLAYPLUGIN_REQUIRE_X");  // NOLINT(concurrency-mt-unsafe)
  return require != nullptr;
}

double ScaleFactorAsked() {
  const char* factor = std::getenv("QT_SCALE_FACTOR");  // NOLINT(concurrency-mt-unsafe)
  return factor != nullptr ? std::atof(factor) : 1.0;
}

Window XWindowOf(QWidget* widget) { return static_cast<Window>(widget->winId()); }

// Starts Qt on the X display; without one the test skips, or fails when
// PLAYPLUGIN_REQUIRE_X is set.
void StartQtOrSkip() {
  if (QtWorld::Start()) {
    return;
  }
  if (RequireX()) {
    FAIL() << "no X display, and PLAYPLUGIN_REQUIRE_X is set";
  }
  GTEST_SKIP() << "no X display";
}

class WallTest : public testing::Test {
 protected:
  void SetUp() override {
    StartQtOrSkip();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    qtwall::WallOptions options;
    for (int i = 0; i < kCells; ++i) {
      const bool stream = i == kStreamCell;
      options.sources.push_back(
          Source{stream ? Source::Kind::kStream : Source::Kind::kFile, ClipOf(i)});
    }
    options.width = 620;
    options.height = 480;
    wall_ = std::make_unique<WallWindow>(options);
    wall_->move(0, 0);
    wall_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wall_.get()));
    ASSERT_TRUE(wall_->StartChannels());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          for (int i = 0; i < kCells; ++i) {
            if (wall_->ChannelOf(i).Shown() < 5) {
              return false;
            }
          }
          return true;
        },
        kWaitMs));
  }
  void TearDown() override {
    wall_.reset();  // stops every channel, then Qt destroys their windows
    if (display_ != nullptr) {
      XCloseDisplay(display_);
    }
  }

  static const std::string& ClipOf(int cell) {
    return wall_pictures::Clip(cell, cell == kStreamCell ? Container::kTs : Container::kMp4);
  }

  // The files stand at frame kPausedFrame + cell (seeking needs the file's
  // index, built a little after the opening); the stream where it is; the
  // region cell shows its region.
  void PauseAll() {
    const DisplayZoomParam region{kRegion[0], kRegion[1], kRegion[2], kRegion[3], 0, 1, {0, 0}};
    ASSERT_EQ(wall_->ChannelOf(kRegionCell).SetRegion(region), 0);
    for (int i = 0; i < kCells; ++i) {
      qtwall::Channel& channel = wall_->ChannelOf(i);
      ASSERT_EQ(channel.SetPaused(true), 0) << "cell " << i;
      if (!channel.IsFile()) {
        continue;
      }
      const int64_t frame = kPausedFrame + i;
      ASSERT_TRUE(QTest::qWaitFor([&] { return channel.SeekToFrame(frame) == 0; }, kWaitMs))
          << "cell " << i << ": " << channel.LastError();
      ASSERT_TRUE(QTest::qWaitFor(
          [&] { return channel.Status().frame == static_cast<uint64_t>(frame); }, kWaitMs))
          << "cell " << i;
    }
  }

  // The frame a paused cell shows: a file's frame number, or the stream's
  // picture time in frames.
  int64_t FrameShown(int cell) {
    const qtwall::ChannelStatus status = wall_->ChannelOf(cell).Status();
    if (wall_->ChannelOf(cell).IsFile()) {
      return static_cast<int64_t>(status.frame);
    }
    return std::lround(static_cast<double>(status.playedMs) * wall_pictures::kRate / 1000.0);
  }

  Crop CropOf(int cell) const {
    return cell == kRegionCell
               ? wall_pictures::CropOf(kRegion[0], kRegion[1], kRegion[2], kRegion[3])
               : Crop{};
  }

  // Polls until the window shows ffmpeg's decode of the frame at its size.
  testing::AssertionResult Shows(QWidget* surface, const std::string& clip, int64_t frame,
                                 const Crop& crop) {
    wall_pictures::Comparison last;
    const bool same = QTest::qWaitFor(
        [&] {
          const wall_pictures::Rgb24 seen = wall_pictures::Grab(display_, XWindowOf(surface));
          if (seen.bytes.empty()) {
            last.firstDifference = "the window cannot be read";
            last.differing = 1;
            return false;
          }
          last = wall_pictures::Compare(
              seen, wall_pictures::Reference(clip, frame, crop, seen.width, seen.height));
          return last.differing == 0 && last.compared >= kEnoughPoints;
        },
        kRepaintMs);
    if (same) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "frame " << frame << ": " << last.Describe() << " ("
                                       << last.compared << " points compared)";
  }

  testing::AssertionResult CellShows(int cell) {
    if (wall_->Cell(cell) == nullptr) {
      return testing::AssertionFailure() << "cell " << cell << " has no widget";
    }
    return Shows(wall_->Cell(cell)->Surface(), ClipOf(cell), FrameShown(cell), CropOf(cell))
           << " in cell " << cell;
  }

  // Waits until Qt has laid out the widgets (posted layout requests) and put
  // every cell's window where its widget says, in device pixels.
  bool WindowsInPlace(const std::vector<int>& cells) {
    QCoreApplication::sendPostedEvents();
    return QTest::qWaitFor(
        [&] {
          for (const int cell : cells) {
            QWidget* surface = wall_->Cell(cell)->Surface();
            if (DeviceSize(surface) != XSize(surface)) {
              return false;
            }
          }
          return true;
        },
        kWaitMs);
  }

  QSize XSize(QWidget* widget) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, XWindowOf(widget), &attributes) == 0) {
      return {};
    }
    return QSize(attributes.width, attributes.height);
  }

  bool Viewable(QWidget* widget) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, XWindowOf(widget), &attributes) != 0 &&
           attributes.map_state == IsViewable;
  }

  static QSize DeviceSize(QWidget* widget) {
    const double ratio = widget->devicePixelRatioF();
    return QSize(static_cast<int>(std::lround(widget->width() * ratio)),
                 static_cast<int>(std::lround(widget->height() * ratio)));
  }

  static constexpr int kEnoughPoints = 100;  // of the 192: the boxes are mostly flat

  Display* display_ = nullptr;
  std::unique_ptr<WallWindow> wall_;
};

std::vector<int> AllCells() {
  std::vector<int> all;
  for (int i = 0; i < kCells; ++i) {
    all.push_back(i);
  }
  return all;
}

// A window change, then the cells whose pictures are compared after it (the
// zoom window's too when asked), and those whose windows it resizes.
struct Step {
  std::function<void(WallTest&, WallWindow&)> change;
  std::vector<int> cells;
  std::vector<int> resized = {};
  bool zoom = false;
};

// Steps made one after the other once every cell is paused, after what is
// set up while they play.
struct WindowChange {
  const char* name;
  std::vector<Step> steps;
  std::function<void(WallWindow&)> whilePlaying = nullptr;
};

void PrintTo(const WindowChange& change, std::ostream* out) { *out << change.name; }

class WindowChangeTest : public WallTest, public testing::WithParamInterface<WindowChange> {
 public:
  static bool Unmapped(WallTest& test, QWidget* widget) {
    return QTest::qWaitFor([&] { return !static_cast<WindowChangeTest&>(test).Viewable(widget); },
                           kWaitMs);
  }
};

const std::vector<WindowChange>& Changes() {
  static const std::vector<WindowChange> changes = {
      {"grid_enlarged",
       {{[](WallTest&, WallWindow& wall) { wall.resize(820, 640); }, AllCells(), AllCells()}}},
      {"grid_shrunk",
       {{[](WallTest&, WallWindow& wall) { wall.resize(420, 330); }, AllCells(), AllCells()}}},
      {"tab_switched_away_and_back",
       {{[](WallTest& test, WallWindow& wall) {
           wall.Tabs()->setCurrentIndex(1);
           ASSERT_TRUE(WindowChangeTest::Unmapped(test, wall.Cell(0)->Surface()));
           wall.Tabs()->currentWidget()->repaint();  // the other page where the cells were
           wall.Tabs()->setCurrentIndex(0);
         },
         AllCells()}}},
      // The grid's right column hidden: the left one takes its room.
      {"column_hidden_and_shown",
       {{[](WallTest&, WallWindow& wall) {
           wall.SetCellHidden(1, true);
           wall.SetCellHidden(3, true);
         },
         {0, 2},
         {0, 2}},
        {[](WallTest&, WallWindow& wall) {
           wall.SetCellHidden(1, false);
           wall.SetCellHidden(3, false);
         },
         AllCells(),
         {0, 2}}}},
      {"undocked_and_docked",
       {{[](WallTest&, WallWindow& wall) {
           wall.Undock(2);
           wall.Cell(2)->setGeometry(660, 520, 400, 320);
         },
         {2},
         {2}},
        {[](WallTest&, WallWindow& wall) { wall.Dock(2); }, AllCells(), {2}}}},
      {"full_screen_and_back",
       {{[](WallTest&, WallWindow& wall) {
           wall.Undock(0, true);
           ASSERT_EQ(wall.Cell(0)->geometry(), wall.screen()->geometry());
         },
         {0},
         {0}},
        {[](WallTest&, WallWindow& wall) { wall.Dock(0); }, AllCells(), {0}}}},
      {"minimised_and_restored",
       {{[](WallTest& test, WallWindow& wall) {
           wall.showMinimized();
           // Without a window manager nothing unmaps a minimised window:
           // hiding it does what one would.
           wall.hide();
           ASSERT_TRUE(WindowChangeTest::Unmapped(test, wall.Cell(0)->Surface()));
           wall.showNormal();
         },
         AllCells()}}},
      {"channel_moved_to_another_cell",
       {{[](WallTest&, WallWindow& wall) { wall.MoveChannel(0, 3); }, AllCells()}}},
      // Opened while the cell plays, so that it has a picture at once
      // (ZoomWindowOfPausedCellShowsTheNextPictureShown below).
      {"zoom_window_resized",
       {{[](WallTest&, WallWindow& wall) { wall.Zoom()->resize(440, 340); }, AllCells(), {}, true},
        {[](WallTest&, WallWindow& wall) { wall.Zoom()->resize(260, 200); }, {}, {}, true}},
       [](WallWindow& wall) {
         wall.Select(2);
         wall.ShowZoom(true);
         wall.Zoom()->setGeometry(660, 0, 300, 220);
       }},
  };
  return changes;
}

TEST_P(WindowChangeTest, CellsShowTheirFrameAtTheNewSize) {
  if (GetParam().whilePlaying) {
    GetParam().whilePlaying(*wall_);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wall_->Zoom()));
  }
  ASSERT_NO_FATAL_FAILURE(PauseAll());
  for (const int cell : AllCells()) {
    ASSERT_TRUE(CellShows(cell)) << "before the change";
  }
  for (size_t step = 0; step < GetParam().steps.size(); ++step) {
    const Step& now = GetParam().steps[step];
    std::vector<QSize> before;
    for (const int cell : now.resized) {
      before.push_back(XSize(wall_->Cell(cell)->Surface()));
    }
    ASSERT_NO_FATAL_FAILURE(now.change(*this, *wall_)) << "step " << step;
    ASSERT_TRUE(WindowsInPlace(now.cells)) << "step " << step;
    for (size_t i = 0; i < now.resized.size(); ++i) {
      EXPECT_NE(XSize(wall_->Cell(now.resized[i])->Surface()), before[i])
          << "step " << step << " cell " << now.resized[i];
    }
    for (const int cell : now.cells) {
      EXPECT_TRUE(CellShows(cell)) << "step " << step;
    }
    if (now.zoom) {
      QWidget* surface = wall_->Zoom()->Surface();
      ASSERT_TRUE(QTest::qWaitFor([&] { return DeviceSize(surface) == XSize(surface); }, kWaitMs));
      const int zoomed = wall_->Selected();
      EXPECT_TRUE(Shows(surface, ClipOf(zoomed), FrameShown(zoomed), Crop{}))
          << "zoom window, step " << step;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Qt, WindowChangeTest, testing::ValuesIn(Changes()),
                         [](const testing::TestParamInfo<WindowChange>& change) {
                           return std::string(change.param.name);
                         });

// The zoom window draws the pictures the cell shows from the time it is
// opened: opened on a paused cell it stays empty until a picture is shown,
// and a step shows the next one in both windows.
TEST_F(WallTest, ZoomWindowOfPausedCellShowsTheNextPictureShown) {
  ASSERT_NO_FATAL_FAILURE(PauseAll());
  constexpr int kZoomed = 2;
  wall_->Select(kZoomed);
  wall_->ShowZoom(true);
  wall_->Zoom()->setGeometry(660, 0, 300, 220);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(wall_->Zoom()));
  qtwall::Channel& channel = wall_->ChannelOf(kZoomed);
  ASSERT_TRUE(channel.Zoomed());
  const int64_t before = FrameShown(kZoomed);
  ASSERT_EQ(channel.StepForward(), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return FrameShown(kZoomed) == before + 1; }, kWaitMs));
  EXPECT_TRUE(Shows(wall_->Zoom()->Surface(), ClipOf(kZoomed), before + 1, Crop{}));
  EXPECT_TRUE(CellShows(kZoomed));
}

// The toolbar's snapshot: a JPEG of the picture shown, at the picture's size.
TEST_F(WallTest, SnapshotWritesThePictureShown) {
  ASSERT_NO_FATAL_FAILURE(PauseAll());
  const std::string file =
      wall_->ChannelOf(0).Snapshot((media::Folder() / "shots").string() + "/", "cell0");
  ASSERT_NE(file, "") << wall_->ChannelOf(0).LastError();
  const QImage shot(QString::fromStdString(file));
  EXPECT_EQ(shot.size(), QSize(wall_pictures::kWidth, wall_pictures::kHeight));
  const QColor box = shot.pixelColor(40, 33);  // the middle of the first box
  const QColor wanted(static_cast<QRgb>(wall_pictures::BoxColour(0, 0)));
  EXPECT_NEAR(box.red(), wanted.red(), 20);
  EXPECT_NEAR(box.green(), wanted.green(), 20);
  EXPECT_NEAR(box.blue(), wanted.blue(), 20);
}

// The one thing a host must not do: destroy a window a channel plays into.
// The plugin reports the display error, the wall frees that channel, and
// the others play on.
TEST_F(WallTest, DestroyedCellIsReportedAndFreedWhileTheOthersPlay) {
  constexpr int kDestroyed = 1;
  delete wall_->Cell(kDestroyed);
  qtwall::Channel& channel = wall_->ChannelOf(kDestroyed);
  ASSERT_TRUE(QTest::qWaitFor([&] { return wall_->Failed(kDestroyed); }, kWaitMs));
  EXPECT_EQ(channel.LastError(), PLAY_ERR_DECODER_DISPLAY);
  EXPECT_FALSE(channel.Playing());
  std::vector<int64_t> shown;
  for (int i = 0; i < kCells; ++i) {
    shown.push_back(wall_->ChannelOf(i).Shown());
  }
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (int i = 0; i < kCells; ++i) {
          if (i != kDestroyed && wall_->ChannelOf(i).Shown() < shown[static_cast<size_t>(i)] + 10) {
            return false;
          }
        }
        return true;
      },
      kWaitMs));
  EXPECT_EQ(wall_->ChannelOf(kDestroyed).Shown(), shown[kDestroyed]);
  for (int i = 0; i < kCells; ++i) {
    EXPECT_EQ(wall_->Failed(i), i == kDestroyed) << "cell " << i;
  }
}

// The way a host closes a cell: the channel stops first, and nothing is
// reported for it.
TEST_F(WallTest, ClosedCellStopsItsChannelFirst) {
  wall_->CloseCell(2);
  EXPECT_EQ(wall_->Cell(2), nullptr);
  EXPECT_FALSE(wall_->ChannelOf(2).Playing());
  EXPECT_EQ(wall_->ChannelOf(2).LastError(), 0);
  EXPECT_FALSE(wall_->Failed(2));
}

// Run a second time with QT_SCALE_FACTOR=2: each cell's window is then twice
// its widget's size, and the picture fills it.
TEST_F(WallTest, PictureFillsTheCellInDevicePixels) {
  EXPECT_DOUBLE_EQ(wall_->devicePixelRatioF(), ScaleFactorAsked());
  ASSERT_NO_FATAL_FAILURE(PauseAll());
  for (int cell = 0; cell < kCells; ++cell) {
    QWidget* surface = wall_->Cell(cell)->Surface();
    EXPECT_EQ(XSize(surface), DeviceSize(surface)) << "cell " << cell;
    EXPECT_TRUE(CellShows(cell));
  }
}

// ---- The program ---------------------------------------------------------

struct ProgramRun {
  int status = -1;
  std::string output;
};

ProgramRun RunWall(const std::string& arguments) {
  const std::string out =
      media::Run(std::string("'") + QT_WALL_PATH + "' " + arguments + " 2>&1; echo \"exit=$?\"");
  ProgramRun run;
  const size_t at = out.rfind("exit=");
  if (at != std::string::npos) {
    run.status = std::atoi(out.c_str() + at + 5);
    run.output = out.substr(0, at);
  }
  return run;
}

struct CommandCase {
  const char* name;
  std::string arguments;
  int status;
  std::string said;  // in the program's output
};

void PrintTo(const CommandCase& command, std::ostream* out) { *out << command.name; }

class ProgramTest : public testing::TestWithParam<CommandCase> {
 protected:
  void SetUp() override { StartQtOrSkip(); }
};

TEST_P(ProgramTest, ExitsWithItsStatus) {
  const std::string clip = wall_pictures::Clip(0, Container::kMp4);
  std::string arguments = GetParam().arguments;
  for (size_t at = arguments.find("CLIP"); at != std::string::npos; at = arguments.find("CLIP")) {
    arguments.replace(at, 4, "'" + clip + "'");
  }
  const ProgramRun run = RunWall(arguments);
  EXPECT_EQ(run.status, GetParam().status) << run.output;
  EXPECT_NE(run.output.find(GetParam().said), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Qt, ProgramTest,
    testing::Values(
        CommandCase{"no_source", "--cells 4", 2, "no source given"},
        CommandCase{"no_cells", "CLIP --cells 0", 2, "--cells takes 1 to 64"},
        CommandCase{"unknown_option", "CLIP --fast", 2, "unknown option --fast"},
        CommandCase{"missing_value", "CLIP --measure", 2, "--measure needs a value"},
        CommandCase{"bad_size", "CLIP --size 100", 2, "--size takes WIDTHxHEIGHT"},
        CommandCase{"missing_file", "/nonexistent/clip.mp4 CLIP --quit-after 0.5", 1,
                    "cannot play /nonexistent/clip.mp4: 8007 the file cannot be opened or read"},
        CommandCase{"measured", "CLIP --cells 2 --measure 0.5 --busy-loop", 0, "cell 1: "},
        CommandCase{"measured_rate", "CLIP --measure 0.5", 0, "pictures/s shown, source 25 fps"},
        CommandCase{"measured_load", "CLIP --measure 0.5", 0, "event loop busy: "},
        CommandCase{"quits", "CLIP --stream CLIP --quit-after 0.5", 0, ""}),
    [](const testing::TestParamInfo<CommandCase>& command) {
      return std::string(command.param.name);
    });

// The screenshot holds the wall with every box colour of the clip in it.
TEST_F(ProgramTest, ScreenshotShowsTheWall) {
  const std::string shot = (media::Folder() / "wall.png").string();
  const ProgramRun run =
      RunWall("'" + wall_pictures::Clip(0, Container::kMp4) +
              "' --cells 4 --size 640x480 --frames 10 --screenshot '" + shot + "'");
  ASSERT_EQ(run.status, 0) << run.output;
  const QImage image(QString::fromStdString(shot));
  ASSERT_EQ(image.size(), QSize(640, 480));
  for (int box = 0; box < wall_pictures::kColumns * wall_pictures::kRows; ++box) {
    const QColor wanted(static_cast<QRgb>(wall_pictures::BoxColour(0, box)));
    int near = 0;
    for (int y = 0; y < image.height(); y += 2) {
      for (int x = 0; x < image.width(); x += 2) {
        const QColor seen = image.pixelColor(x, y);
        near += std::abs(seen.red() - wanted.red()) <= 20 &&
                std::abs(seen.green() - wanted.green()) <= 20 &&
                std::abs(seen.blue() - wanted.blue()) <= 20;
      }
    }
    // Four cells of about 300 x 200 show the box (1/15 of the picture)
    // over about 4 x 4000 pixels, a quarter of them sampled.
    EXPECT_GT(near, 2000) << "box " << box << " "
                          << wall_pictures::Hex(wall_pictures::BoxColour(0, box));
  }
}

// ---- The command line ------------------------------------------------------

TEST(WallOptionsTest, ReadsSourcesAndScriptedMode) {
  const qtwall::ParsedOptions parsed =
      qtwall::ParseWallOptions({"a.mp4", "--stream", "b.ts", "--cells", "9", "--size", "800x600",
                                "--screenshot", "s.png", "--frames", "12", "--measure", "2.5",
                                "--busy-loop", "--quit-after", "7", "--snapshots", "shots"});
  ASSERT_EQ(parsed.error, "");
  const qtwall::WallOptions& o = parsed.options;
  ASSERT_EQ(o.sources.size(), 2u);
  EXPECT_EQ(o.sources[0].kind, Source::Kind::kFile);
  EXPECT_EQ(o.sources[0].path, "a.mp4");
  EXPECT_EQ(o.sources[1].kind, Source::Kind::kStream);
  EXPECT_EQ(o.sources[1].path, "b.ts");
  EXPECT_EQ(o.cells, 9);
  EXPECT_EQ(o.width, 800);
  EXPECT_EQ(o.height, 600);
  EXPECT_EQ(o.screenshot, "s.png");
  EXPECT_EQ(o.frames, 12);
  EXPECT_DOUBLE_EQ(o.measureSeconds, 2.5);
  EXPECT_TRUE(o.busyLoop);
  EXPECT_DOUBLE_EQ(o.quitAfter, 7);
  EXPECT_EQ(o.snapshotFolder, "shots");
}

}  // namespace
