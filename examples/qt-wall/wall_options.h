// The wall's command line.
#pragma once

#include <string>
#include <vector>

#include "channel.h"

namespace qtwall {

struct WallOptions {
  std::vector<Source> sources;
  int cells = 0;    // 0: one cell per source; more cells take the sources in turn
  int width = 960;  // the main window, in Qt's (logical) pixels
  int height = 720;
  std::string snapshotFolder = ".";
  // The scripted mode, for tests, benchmarks and screenshots.
  std::string screenshot;  // grab the wall once every cell showed `frames` pictures
  int frames = 25;
  double measureSeconds = 0;  // print the pictures shown per second, then quit
  bool busyLoop = false;      // keep Qt's event loop busy with layout and paint work
  double quitAfter = 0;       // seconds; 0: run until closed
};

struct ParsedOptions {
  WallOptions options;
  bool help = false;
  std::string error;  // not empty: a bad command line
};

ParsedOptions ParseWallOptions(const std::vector<std::string>& args);
std::string WallUsage();

}  // namespace qtwall
