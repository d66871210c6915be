/*
 * Turns the command line into options, or into the text of the first error. ParseOptions splits an
 * argument into name and value, looks the name up in the table of Flags and hands the value to
 * that entry's setter, which checks it and writes it into Options. Timed controls pass through
 * ControlAt or AddControl and are appended in the order given. Checks that need several options
 * together are left to Unplayable, which runs once the whole line has been read.
 */
#include "options.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>

#include "playplugin.h"

namespace playhost {
namespace {

// The whole text must be the number: "0.5s" is refused because from_chars stops before the s. It
// reads "inf" and "nan" as numbers, which isfinite then turns away. A leading '+' or a space is
// refused too, whatever the locale.
bool ToDouble(const std::string& text, double* value) {
  if (text.empty()) {
    return false;
  }
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, *value);
  return error == std::errc() && stop == end && std::isfinite(*value);
}

// A number too large for an int comes back as an error from from_chars and is refused, not
// wrapped. "3.5" is refused as well, since reading stops at the point.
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
  // The mode has to stay within 0 to 2, because Channel::Snapshot uses it as the index of an array
  // of three contexts.
  return snap->mode >= 0 && snap->mode <= 2 && snap->seconds >= 0;
}

bool ToSeconds(const std::string& text, double* seconds) {
  return ToDouble(text, seconds) && *seconds >= 0;
}

// "VALUE@SECONDS".
bool SplitTime(const std::string& text, std::string* value, double* seconds) {
  // Cuts at the last '@', so "+0.1@5" gives the value "+0.1" and 5 seconds. An empty value, as in
  // "@5", passes here; the number readers refuse it later.
  const size_t at = text.rfind('@');
  if (at == std::string::npos || !ToSeconds(text.substr(at + 1), seconds)) {
    return false;
  }
  *value = text.substr(0, at);
  return true;
}

// "a,b,..." into as many fractions as values holds.
bool ToFractions(const std::string& text, const std::vector<float*>& values) {
  std::stringstream parts(text);
  std::string part;
  // The targets are written as the parts are read, so a text that fails half way has already
  // changed some of them. Callers must drop the control when this returns false, as AddControl
  // does.
  for (float* value : values) {
    double number = 0;
    if (!std::getline(parts, part, ',') || !ToDouble(part, &number)) {
      return false;
    }
    *value = static_cast<float>(number);
  }
  // A part still left means too many numbers: "0,0,1,1,5" for four values is refused here, while
  // "0,0,1" already failed in the loop.
  return !std::getline(parts, part, ',');
}

// "x,y,w,h" as fractions of the picture: a part of it, not empty, as the
// plugin takes one.
bool ToRegion(const std::string& text, Control* control) {
  // The far edges are added up in double, so that rounding to float cannot bring a sum just above
  // 1 back to 1. "0.5,0,0.6,1" is refused, as 0.5 + 0.6 is more than 1.
  Region& region = control->region;
  return ToFractions(text, {&region.x, &region.y, &region.width, &region.height}) &&
         region.x >= 0 && region.y >= 0 && region.width > 0 && region.height > 0 &&
         double{region.x} + region.width <= 1 && double{region.y} + region.height <= 1;
}

// "DX,DY": the move in sizes of the region, at most one each way.
bool ToPan(const std::string& text, Control* control) {
  // The control's region carries the move in its x and y here; width and height are left as they
  // were.
  Region& move = control->region;
  return ToFractions(text, {&move.x, &move.y}) && std::fabs(move.x) <= 1 && std::fabs(move.y) <= 1;
}

// Frames forward, or back when negative.
bool ToStep(const std::string& text, Control* control) {
  return ToInt(text, &control->count) && control->count != 0;
}

// Speed steps on top of the speed at start: at most from the slowest to the
// fastest.
bool ToSpeedSteps(const std::string& text, Control* control) {
  // The start speed may be set from -4 to 4, so 8 steps cover the way from one end to the other.
  return ToInt(text, &control->count) && control->count != 0 && std::abs(control->count) <= 8;
}

// "F" a position, "+F" or "-F" a move from the position shown.
bool ToSeek(const std::string& text, Control* control) {
  // The '+' is taken off before the number is read, because from_chars accepts a minus sign but no
  // plus. "+0.1" and "-0.1" become relative moves of 0.1 and -0.1, while "0.5" is a position.
  const bool forward = text.starts_with('+');
  control->relative = forward || text.starts_with('-');
  double fraction = 0;
  if (!ToDouble(forward ? text.substr(1) : text, &fraction)) {
    return false;
  }
  control->fraction = static_cast<float>(fraction);
  // A negative number is allowed just for a text that begins with '-'. "+-0.1" reads as -0.1 but
  // counts as forward, so its lowest value is 0 and it is refused.
  const double lowest = control->relative && !forward ? -1 : 0;
  return fraction >= lowest && fraction <= 1;  // NaN is neither
}

// Only the lower bound can be checked here, as --channels or further sources may still follow on
// the command line. Unplayable compares the number with the final count.
bool ToChannel(const std::string& text, Control* control) {
  return ToInt(text, &control->count) && control->count >= 0;
}

// "480x270" gives 480 by 270. A text without the x, or with a side under 16, is refused.
bool ToSize(const std::string& text, int* width, int* height) {
  const size_t x = text.find('x');
  return x != std::string::npos && ToInt(text.substr(0, x), width) &&
         ToInt(text.substr(x + 1), height) && *width >= 16 && *height >= 16;
}

using Setter = std::function<bool(Options&, const std::string&)>;

// One entry of the option table. set returns false for a value it does not accept, and
// ParseOptions turns that into the "bad value" error.
struct Flag {
  bool takesValue;  // the value follows, or comes after '='
  // An optional value is taken only after '='. In "--zoom 1" the 1 is not the channel but the next
  // argument, which is then refused as an unknown option; "--zoom=1" is the form that works.
  bool valueOptional;
  Setter set;
};

// A control whose value is its time, "SECONDS".
Flag ControlAt(Control::Kind kind) {
  return {true, false, [kind](Options& o, const std::string& v) {
            Control control;
            control.kind = kind;
            if (!ToSeconds(v, &control.seconds)) {
              return false;
            }
            o.controls.push_back(control);
            return true;
          }};
}

using ValueReader = bool (*)(const std::string&, Control*);

// A control of "VALUE@SECONDS", its value read by read; "VALUE" alone at
// the time untimed when that is given.
bool AddControl(Options& o, Control::Kind kind, const std::string& text, ValueReader read,
                std::optional<double> untimed = std::nullopt) {
  Control control;
  control.kind = kind;
  // A region of "0,0,1,1" has no '@' and gets the time in untimed, 0.5 seconds. Where untimed is
  // not given, a text without a time fails in SplitTime.
  if (untimed && text.find('@') == std::string::npos) {
    control.value = text;
    control.seconds = *untimed;
  } else if (!SplitTime(text, &control.value, &control.seconds)) {
    return false;
  }
  if (!read(control.value, &control)) {
    return false;
  }
  // Reached only when both time and value were accepted, so a half-read control does not enter the
  // list.
  o.controls.push_back(control);
  return true;
}

// kind and read are captured by value, as the setter stays in the table long after this call has
// returned.
Flag ControlWithValue(Control::Kind kind, ValueReader read) {
  return {true, false,
          [kind, read](Options& o, const std::string& v) { return AddControl(o, kind, v, read); }};
}

constexpr double kRegionSeconds = 0.5;  // of --region without a time

// The table is built on the first call and kept for the rest of the program, so the references
// that ParseOptions takes into it stay valid.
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
          // 1 is the least that can be asked for, which lets Unplayable take a count that is not
          // above 0 as not given and use one channel for each source.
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
          // The 2 leaves room for the '/' that Channel::Snapshot appends and for the closing zero;
          // a longer folder would be cut short when it is copied into the record.
          o.snapshotDir = v;
          // With the '/' it gets, it fits the snapshot record's folder.
          return !v.empty() && v.size() + 2 <= PLAY_SNAP_PATH_BYTES;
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
          // "3,200" is 3 shots, 200 ms apart. A negative interval must be refused here, as
          // Snapshot casts it to an unsigned number and would turn it into a huge one.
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
          // A bare --zoom arrives with an empty value and means channel 0. Storing the channel is
          // also what marks the zoom as asked for, since zoomChannel is otherwise empty.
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
          return AddControl(o, Control::Kind::kRegion, v, ToRegion, kRegionSeconds);
        }}},
      {"--step-back",
       {true, true,
        [](Options& o, const std::string& v) {
          double seconds = 1.0;
          if (!v.empty() && !ToSeconds(v, &seconds)) {
            return false;
          }
          o.stepBackAt = seconds;
          return true;
        }}},
      {"--speed",
       {true, false,
        [](Options& o, const std::string& v) {
          // The '@' decides between two meanings: "2@5" adds a timed control of 2 steps at 5
          // seconds, while "2" sets the speed at start, which is limited to -4 to 4.
          if (v.find('@') != std::string::npos) {
            return AddControl(o, Control::Kind::kSpeed, v, ToSpeedSteps);
          }
          return ToInt(v, &o.speedSteps) && o.speedSteps >= -4 && o.speedSteps <= 4;
        }}},
      {"--pause", ControlAt(Control::Kind::kPause)},
      {"--resume", ControlAt(Control::Kind::kResume)},
      {"--reverse", ControlAt(Control::Kind::kReverse)},
      {"--zoom-on", ControlAt(Control::Kind::kZoomOn)},
      {"--zoom-off", ControlAt(Control::Kind::kZoomOff)},
      {"--step", ControlWithValue(Control::Kind::kStep, ToStep)},
      {"--seek", ControlWithValue(Control::Kind::kSeek, ToSeek)},
      {"--pan", ControlWithValue(Control::Kind::kPan, ToPan)},
      {"--select", ControlWithValue(Control::Kind::kSelect, ToChannel)},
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

// What keeps a command line understood option by option from being played;
// empty when nothing does.
std::string Unplayable(const Options& options) {
  // Checks run in a fixed order and the first problem is the one reported.
  if (options.sources.empty()) {
    return "nothing to play: give --file or --stream";
  }
  const size_t channels =
      options.channels > 0 ? static_cast<size_t>(options.channels) : options.sources.size();
  for (const Control& control : options.controls) {
    // Channels count from 0, so with two sources and no --channels the count is 2 and "--select
    // 2@3" is refused. The casts to size_t are sound because the setters let no negative channel
    // through.
    if (control.kind == Control::Kind::kSelect && static_cast<size_t>(control.count) >= channels) {
      return "no channel " + control.value + " to select";
    }
  }
  if (options.zoomChannel && static_cast<size_t>(*options.zoomChannel) >= channels) {
    return "no channel " + std::to_string(*options.zoomChannel) + " to zoom";
  }
  // Tested even when no snapshot was requested, so a --snap-channel beyond the last channel is an
  // error by itself.
  if (static_cast<size_t>(options.snapChannel) >= channels) {
    return "no channel " + std::to_string(options.snapChannel) + " to take snapshots of";
  }
  return "";
}

}  // namespace

// Reads the arguments from left to right and returns at the first error. A repeated option with a
// single value keeps the last one, while sources, snapshots and controls add up. Options set
// before an error remain in the result, so the caller must look at error before it uses them.
Parsed ParseOptions(const std::vector<std::string>& args) {
  Parsed parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool valueGiven = false;
    // The cut is at the first '=', so "--file=a=b" names the file "a=b". A value given as its own
    // argument is not cut, since the loop does not look at it as an option.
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
    if (name == "--version") {
      parsed.version = true;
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
      // The next argument is taken whatever it looks like, so "--seek -0.1@5" works although its
      // value begins with a dash.
      value = args[++i];
    }
    // Asks whether an '=' was there, not whether text followed it, so "--debug=" is refused just
    // like "--debug=1".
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
  // Waits for the end of the line because the options may come in any order. With --help or
  // --version it is skipped, as those need no source to play.
  if (!parsed.help && !parsed.version && parsed.error.empty()) {
    parsed.error = Unplayable(parsed.options);
  }
  return parsed;
}

// A kind added to the enum needs its case here, or it is named by the plain "control" after the
// switch.
std::string ControlName(Control::Kind kind) {
  switch (kind) {
    case Control::Kind::kPause:
      return "pause";
    case Control::Kind::kResume:
      return "resume";
    case Control::Kind::kStep:
      return "step";
    case Control::Kind::kSeek:
      return "seek";
    case Control::Kind::kReverse:
      return "reverse";
    case Control::Kind::kSpeed:
      return "speed";
    case Control::Kind::kZoomOn:
      return "zoom-on";
    case Control::Kind::kZoomOff:
      return "zoom-off";
    case Control::Kind::kRegion:
      return "region";
    case Control::Kind::kPan:
      return "pan";
    case Control::Kind::kSelect:
      return "select";
  }
  return "control";
}

// The raw string is printed as it stands, line breaks and spaces included, and must not contain a
// closing parenthesis followed by a double quote, which would end it. Limits and defaults are
// written out by hand, such as the 0.5 of --region and the 1.0 of --step-back, so a change in the
// table above has to be made here too.
std::string HelpText() {
  return R"(playhost: plays files and pushed streams through the playback plugin.

usage: playhost [options] --file F | --stream F ...
exit status: 0 without errors, 1 with errors, 2 for a bad command line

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
  --seconds S           stop after S seconds, as q does (default: when
                        all ended)
  --speed N             N steps faster (negative: slower) at start, on
                        every channel
  --snap MODE@S[:bmp]   snapshot at S seconds: 0 single, 1 series,
                        2 from the next displayed frames (repeatable)
  --snap-channel N      the channel the snapshots are taken of (0)
  --series COUNT,MS     shots and interval of a series (3,200)
  --capture-frames N    frames taken by a mode 2 snapshot (3)
  --snapshot-dir D      folder for snapshot files (snapshots)
  --zoom[=N]            digital zoom of channel N (0) into a window,
                        from its first picture
  --step-back[=S]       at S seconds (1.0) pause the selected channel,
                        step two frames forward, one back, then resume
  --screenshots D       PNG of every window into D at the end
  --summary FILE        key=value summary at the end
  --sound               sound of the first channel
  --debug               print the plugin's debug lines
  --version             print the plugin's version

Timed controls: what a key does, at S seconds, to the selected channel
(0 unless --select chose another); repeatable, run in time order (at
one time in the order given), each with its result in the summary's
controls list:
  --pause S             pause (space)
  --resume S            resume (space), forward again after --reverse
  --step N@S            N frames forward (.), or back when negative (,)
  --seek F@S            a file to the position F (0 to 1); +F or -F
                        moves from the position shown ([ ] move 0.1)
  --reverse S           play a file backward from the frame shown (b)
  --speed N@S           N steps faster (+), or slower when negative (-)
  --zoom-on S           digital zoom of the selected channel into the
                        zoom window, instead of any other (z)
  --zoom-off S          the selected channel's digital zoom off (z)
  --region x,y,w,h[@S]  show only that part of the picture (fractions,
                        inside it), at S seconds (0.5); 0,0,1,1 the
                        whole (r, 0); leaving the zoom shows the whole
  --pan DX,DY@S         move the region by DX,DY of its size, -1 to 1
                        (the arrows move 0.1)
  --select N@S          channel N is the selected one from S on (tab)

Keys (interactive, in the terminal or a window):
  space    pause / resume          q, Esc   quit
  . ,      step forward / back     [ ]      seek back / forward 10%
  + -      faster / slower         tab      next channel
  b        play backward           s        snapshot (single)
  S        snapshot series         d        snapshots of the next frames
  z        digital zoom on / off   r        next display region
  arrows   pan the region          0        whole picture again
)";
}

}  // namespace playhost
