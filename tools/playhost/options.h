// The command line of playhost: what to play, in how many windows, and the
// timed actions of a headless session.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace playhost {

struct Source {
  enum class Kind { kFile, kStream };
  Kind kind = Kind::kFile;
  std::string path;
};

// A snapshot job started at a time of the session.
struct SnapRequest {
  int mode = 0;  // 0 single, 1 series, 2 from displayed frames
  double seconds = 0;
  bool bmp = false;
};

struct Region {
  float x = 0;
  float y = 0;
  float width = 1;
  float height = 1;
};

// A control a key gives, run at a time of the session on the selected
// channel, with the exports its key calls.
struct Control {
  enum class Kind {
    kPause,
    kResume,
    kStep,
    kSeek,
    kReverse,
    kSpeed,
    kZoomOn,
    kZoomOff,
    kRegion,
    kPan,
    kSelect,
  };
  Kind kind = Kind::kPause;
  double seconds = 0;
  std::string value;  // as the command line gave it, before the '@'
  // kStep: frames, back when negative; kSpeed: steps, slower when negative;
  // kSelect: the channel.
  int count = 0;
  float fraction = 0;     // kSeek: the position, or the move when relative
  bool relative = false;  // kSeek: from the position shown
  Region region;          // kRegion: the part shown; kPan: x, y the move in region sizes
};

// The option's name without its dashes, as the summary names the control.
std::string ControlName(Control::Kind kind);

struct Options {
  std::vector<Source> sources;
  int channels = 0;  // 0: one per source
  std::string plugin;
  bool headless = false;
  bool debug = false;
  bool sound = false;
  double seconds = 0;  // 0: until every channel has ended
  int cellWidth = 480;
  int cellHeight = 270;
  std::string snapshotDir = "snapshots";
  std::vector<SnapRequest> snaps;
  int snapChannel = 0;
  int seriesCount = 3;
  int seriesIntervalMs = 200;
  int captureFrames = 3;
  std::optional<int> zoomChannel;
  std::optional<double> stepBackAt;
  int speedSteps = 0;             // at start, on every channel; positive: faster, negative: slower
  std::vector<Control> controls;  // in the order given
  double streamRate = 0;          // bytes per second; 0: from the stream itself
  std::string screenshotDir;
  std::string summaryPath;
};

struct Parsed {
  Options options;
  bool help = false;
  bool version = false;  // --version: print the plugin's version
  std::string error;     // empty when the command line was understood
};

Parsed ParseOptions(const std::vector<std::string>& args);
std::string HelpText();

}  // namespace playhost
