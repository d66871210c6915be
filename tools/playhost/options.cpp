#include "options.h"

#include <charconv>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>

namespace playhost {
namespace {

bool ToDouble(const std::string& text, double* value) {
  if (text.empty()) {
    return false;
  }
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, *value);
  return error == std::errc() && stop == end;
}

bool ToInt(const std::string& text, int* value) {
  if (text.empty()) {
    return false;
  }
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, *value);
  return error == std::errc() && stop == end;
}

// "MODE@SECONDS" with an optional ":bmp" or ":jpg".
bool ToSnap(const std::string& text, SnapRequest* snap) {
  std::string body = text;
  const size_t colon = body.find(':');
  if (colon != std::string::npos) {
    const std::string format = body.substr(colon + 1);
    if (format != "bmp" && format != "jpg") {
      return false;
    }
    snap->bmp = format == "bmp";
    body.resize(colon);
  }
  const size_t at = body.find('@');
  if (at == std::string::npos || !ToInt(body.substr(0, at), &snap->mode) ||
      !ToDouble(body.substr(at + 1), &snap->seconds)) {
    return false;
  }
  return snap->mode >= 0 && snap->mode <= 2 && snap->seconds >= 0;
}

// "x,y,w,h" as fractions of the picture, with an optional "@SECONDS".
bool ToRegion(const std::string& text, Region* region) {
  std::string body = text;
  const size_t at = body.find('@');
  if (at != std::string::npos) {
    if (!ToDouble(body.substr(at + 1), &region->seconds)) {
      return false;
    }
    body.resize(at);
  }
  std::stringstream parts(body);
  std::string part;
  float* fields[] = {&region->x, &region->y, &region->width, &region->height};
  for (float* field : fields) {
    double value = 0;
    if (!std::getline(parts, part, ',') || !ToDouble(part, &value)) {
      return false;
    }
    *field = static_cast<float>(value);
  }
  return !std::getline(parts, part, ',');
}

bool ToSize(const std::string& text, int* width, int* height) {
  const size_t x = text.find('x');
  return x != std::string::npos && ToInt(text.substr(0, x), width) &&
         ToInt(text.substr(x + 1), height) && *width >= 16 && *height >= 16;
}

using Setter = std::function<bool(Options&, const std::string&)>;

struct Flag {
  bool takesValue;  // the value follows, or comes after '='
  bool valueOptional;
  Setter set;
};

const std::map<std::string, Flag>& Flags() {
  static const std::map<std::string, Flag> flags = {
      {"--file",
       {true, false,
        [](Options& o, const std::string& v) {
          o.sources.push_back({Source::Kind::kFile, v});
          return true;
        }}},
      {"--stream",
       {true, false,
        [](Options& o, const std::string& v) {
          o.sources.push_back({Source::Kind::kStream, v});
          return true;
        }}},
      {"--channels",
       {true, false,
        [](Options& o, const std::string& v) {
          return ToInt(v, &o.channels) && o.channels >= 1 && o.channels <= 16;
        }}},
      {"--plugin",
       {true, false,
        [](Options& o, const std::string& v) {
          o.plugin = v;
          return true;
        }}},
      {"--headless",
       {false, false,
        [](Options& o, const std::string&) {
          o.headless = true;
          return true;
        }}},
      {"--debug",
       {false, false,
        [](Options& o, const std::string&) {
          o.debug = true;
          return true;
        }}},
      {"--sound",
       {false, false,
        [](Options& o, const std::string&) {
          o.sound = true;
          return true;
        }}},
      {"--seconds",
       {true, false,
        [](Options& o, const std::string& v) { return ToDouble(v, &o.seconds) && o.seconds > 0; }}},
      {"--size",
       {true, false,
        [](Options& o, const std::string& v) { return ToSize(v, &o.cellWidth, &o.cellHeight); }}},
      {"--snapshot-dir",
       {true, false,
        [](Options& o, const std::string& v) {
          o.snapshotDir = v;
          return !v.empty();
        }}},
      {"--snap",
       {true, false,
        [](Options& o, const std::string& v) {
          SnapRequest snap;
          if (!ToSnap(v, &snap)) {
            return false;
          }
          o.snaps.push_back(snap);
          return true;
        }}},
      {"--snap-channel",
       {true, false,
        [](Options& o, const std::string& v) {
          return ToInt(v, &o.snapChannel) && o.snapChannel >= 0;
        }}},
      {"--series",
       {true, false,
        [](Options& o, const std::string& v) {
          const size_t comma = v.find(',');
          return comma != std::string::npos && ToInt(v.substr(0, comma), &o.seriesCount) &&
                 ToInt(v.substr(comma + 1), &o.seriesIntervalMs) && o.seriesCount > 0 &&
                 o.seriesIntervalMs >= 0;
        }}},
      {"--capture-frames",
       {true, false,
        [](Options& o, const std::string& v) {
          return ToInt(v, &o.captureFrames) && o.captureFrames > 0;
        }}},
      {"--zoom",
       {true, true,
        [](Options& o, const std::string& v) {
          int channel = 0;
          if (!v.empty() && (!ToInt(v, &channel) || channel < 0)) {
            return false;
          }
          o.zoomChannel = channel;
          return true;
        }}},
      {"--region",
       {true, false,
        [](Options& o, const std::string& v) {
          Region region;
          if (!ToRegion(v, &region)) {
            return false;
          }
          o.region = region;
          return true;
        }}},
      {"--step-back",
       {true, true,
        [](Options& o, const std::string& v) {
          double seconds = 1.0;
          if (!v.empty() && !ToDouble(v, &seconds)) {
            return false;
          }
          o.stepBackAt = seconds;
          return true;
        }}},
      {"--speed",
       {true, false,
        [](Options& o, const std::string& v) {
          return ToInt(v, &o.speedSteps) && o.speedSteps >= -4 && o.speedSteps <= 4;
        }}},
      {"--rate",
       {true, false,
        [](Options& o, const std::string& v) {
          return ToDouble(v, &o.streamRate) && o.streamRate > 0;
        }}},
      {"--screenshots",
       {true, false,
        [](Options& o, const std::string& v) {
          o.screenshotDir = v;
          return !v.empty();
        }}},
      {"--summary",
       {true, false,
        [](Options& o, const std::string& v) {
          o.summaryPath = v;
          return !v.empty();
        }}},
  };
  return flags;
}

}  // namespace

Parsed ParseOptions(const std::vector<std::string>& args) {
  Parsed parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool valueGiven = false;
    const size_t equals = name.find('=');
    if (equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
      valueGiven = true;
    }
    if (name == "--help" || name == "-h") {
      parsed.help = true;
      continue;
    }
    const auto found = Flags().find(name);
    if (found == Flags().end()) {
      parsed.error = "unknown option " + args[i];
      return parsed;
    }
    const Flag& flag = found->second;
    if (flag.takesValue && !valueGiven && !flag.valueOptional) {
      if (i + 1 >= args.size()) {
        parsed.error = name + " needs a value";
        return parsed;
      }
      value = args[++i];
    }
    if (!flag.takesValue && valueGiven) {
      parsed.error = name + " takes no value";
      return parsed;
    }
    if (!flag.set(parsed.options, value)) {
      parsed.error = "bad value for " + name;
      parsed.error += ": " + value;
      return parsed;
    }
  }
  if (!parsed.help && parsed.error.empty() && parsed.options.sources.empty()) {
    parsed.error = "nothing to play: give --file or --stream";
  }
  return parsed;
}

std::string HelpText() {
  return R"(playhost: plays files and pushed streams through the playback plugin.

usage: playhost [options] --file F | --stream F ...

Sources (each one a channel; repeat them, or use --channels for a grid):
  --file F              play the recorded file F
  --stream F            push F block by block as a live device would
  --rate BYTES          push streams at this many bytes a second
                        (default: the stream's own bit rate)
  --channels N          N windows in a grid, the sources used in turn
  --size WxH            size of each window (default 480x270)
  --plugin PATH         the plugin library (default: libplayplugin.so
                        beside this program)

Session (headless, or actions at start when interactive):
  --headless            follow the options only, even on a terminal
  --seconds S           stop after S seconds (default: when all ended)
  --speed N             N steps faster (negative: slower) at start
  --snap MODE@S[:bmp]   snapshot at S seconds: 0 single, 1 series,
                        2 from the next displayed frames (repeatable)
  --snap-channel N      the channel the snapshots are taken of (0)
  --series COUNT,MS     shots and interval of a series (3,200)
  --capture-frames N    frames taken by a mode 2 snapshot (3)
  --snapshot-dir D      folder for snapshot files (snapshots)
  --zoom[=N]            digital zoom of channel N (0) into a window
  --region x,y,w,h[@S]  show only that part of channel 0's picture
                        (fractions), at S seconds (0.5)
  --step-back[=S]       at S seconds (1.0) pause channel 0, step two
                        frames forward, one back, then resume
  --screenshots D       PNG of every window into D at the end
  --summary FILE        key=value summary at the end
  --sound               sound of the first channel
  --debug               print the plugin's debug lines

Keys (interactive, in the terminal or a window):
  space    pause / resume          q, Esc   quit
  . ,      step forward / back     [ ]      seek back / forward 10%
  + -      faster / slower         tab      next channel
  s        snapshot (single)       S        snapshot series
  d        snapshots of the next displayed frames
  z        digital zoom on / off   r        next display region
  arrows   pan the region          0        whole picture again
)";
}

}  // namespace playhost
