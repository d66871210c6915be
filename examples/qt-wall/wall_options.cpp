/*
 * Turns the command line into WallOptions, or into a help request or an error text for the caller
 * to print. ParseWallOptions walks the arguments once, and Number, Count and ParseSize check
 * values strictly, refusing trailing text instead of ignoring it. The first bad argument ends the
 * walk through fail.
 */
#include "wall_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace qtwall {
namespace {

constexpr int kMostCells = 64;

// Reads a finite number of at least 0 that fills the whole text: "2.5" passes, "2.5s" and "-1" do
// not.
std::optional<double> Number(const std::string& text) {
  // Without this check an empty text would pass as 0: strtod converts nothing and leaves end on
  // the terminator.
  if (text.empty()) {
    return std::nullopt;
  }
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an older value would
  // look like a failure.
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(value) || value < 0) {
    return std::nullopt;
  }
  return value;
}

// Accepts whole numbers from least to most, both included. The range is checked before the cast,
// so the value fits an int; "4.0" counts as 4, while "4.5" is refused.
std::optional<int> Count(const std::string& text, int least, int most) {
  const std::optional<double> value = Number(text);
  if (!value || *value != std::floor(*value) || *value < least || *value > most) {
    return std::nullopt;
  }
  return static_cast<int>(*value);
}

// Splits at the first x: "960x720" gives "960" and "720", while in "960x720x2" the second part is
// "720x2" and fails. The outputs are written only when both parts are valid, so a refused size
// leaves the defaults alone.
bool ParseSize(const std::string& text, int* width, int* height) {
  const size_t x = text.find('x');
  if (x == std::string::npos) {
    return false;
  }
  const std::optional<int> w = Count(text.substr(0, x), 64, 16384);
  const std::optional<int> h = Count(text.substr(x + 1), 48, 16384);
  if (!w || !h) {
    return false;
  }
  *width = *w;
  *height = *h;
  return true;
}

}  // namespace

// The defaults named here are plain text; a change to those in WallOptions, or to kMostCells if it
// is ever mentioned, has to be made here by hand.
std::string WallUsage() {
  return "usage: qt_wall [options] FILE... [--stream FILE]...\n"
         "  FILE             a recorded file, opened by the plugin\n"
         "  --stream FILE    a stream file, pushed block by block as it would come live\n"
         "  --cells N        N cells (the sources are taken in turn); default one per source\n"
         "  --size WxH       the main window's size (default 960x720)\n"
         "  --snapshots DIR  where the snapshot button writes (default .)\n"
         "  --screenshot FILE.png  grab the wall once every cell showed --frames pictures,\n"
         "                   then quit\n"
         "  --frames N       pictures before the screenshot (default 25)\n"
         "  --measure S      print each cell's pictures per second against its source's\n"
         "                   rate and the event loop's busy share over S seconds, then quit\n"
         "  --busy-loop      keep Qt's event loop busy with layout and paint work\n"
         "  --quit-after S   quit after S seconds\n"
         "Exit status: 0 ok, 1 a channel failed, 2 a bad command line.\n";
}

ParsedOptions ParseWallOptions(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  WallOptions& options = parsed.options;
  // Returns a copy of what was parsed so far with the error set, so callers must look at error
  // before using the options.
  const auto fail = [&parsed](const std::string& why) {
    parsed.error = why;
    return parsed;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    const std::string value = hasValue ? args[i + 1] : std::string();
    const auto needsValue = arg == "--stream" || arg == "--cells" || arg == "--size" ||
                            arg == "--snapshots" || arg == "--screenshot" || arg == "--frames" ||
                            arg == "--measure" || arg == "--quit-after";
    // Checked once ahead of the branches, so each of them can use value knowing that an argument
    // was there. The next argument is taken as the value even if it starts with a dash.
    if (needsValue && !hasValue) {
      return fail(arg + " needs a value");
    }
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on after this, so a later bad argument can still set error; main looks at
      // help first.
      parsed.help = true;
    } else if (arg == "--stream") {
      options.sources.push_back(Source{Source::Kind::kStream, value});
    } else if (arg == "--cells") {
      const std::optional<int> cells = Count(value, 1, kMostCells);
      if (!cells) {
        return fail("--cells takes 1 to " + std::to_string(kMostCells));
      }
      options.cells = *cells;
    } else if (arg == "--size") {
      if (!ParseSize(value, &options.width, &options.height)) {
        return fail("--size takes WIDTHxHEIGHT, e.g. 960x720");
      }
    } else if (arg == "--snapshots") {
      options.snapshotFolder = value;
    } else if (arg == "--screenshot") {
      options.screenshot = value;
    } else if (arg == "--frames") {
      const std::optional<int> frames = Count(value, 1, 100000);
      if (!frames) {
        return fail("--frames takes a count of pictures");
      }
      options.frames = *frames;
    } else if (arg == "--measure" || arg == "--quit-after") {
      const std::optional<double> seconds = Number(value);
      // 0 is refused because in WallOptions it means that the feature is off.
      if (!seconds || *seconds <= 0) {
        return fail(arg + " takes a number of seconds");
      }
      (arg == "--measure" ? options.measureSeconds : options.quitAfter) = *seconds;
    } else if (arg == "--busy-loop") {
      options.busyLoop = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return fail("unknown option " + arg);
    } else {
      // Files and streams share one list in command-line order. A lone "-" also lands here, as the
      // option test asks for more than one character.
      options.sources.push_back(Source{Source::Kind::kFile, arg});
    }
    if (needsValue) {
      // Steps over the value, which would otherwise be read as a source or an option on the next
      // pass.
      ++i;
    }
  }
  if (options.sources.empty() && !parsed.help) {
    return fail("no source given");
  }
  return parsed;
}

}  // namespace qtwall
