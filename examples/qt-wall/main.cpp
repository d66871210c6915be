// qt_wall: a video wall on Qt 5 Widgets, playing files and pushed streams
// through the playback plugin into native child windows.
//
//   qt_wall clip.mp4 other.mp4 --stream live.ts --cells 9
#include <QApplication>

#include <cstdio>
#include <string>
#include <vector>

#include "playplugin.h"
#include "wall_options.h"
#include "wall_script.h"
#include "wall_window.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const qtwall::ParsedOptions parsed = qtwall::ParseWallOptions(args);
  if (parsed.help) {
    std::fputs(qtwall::WallUsage().c_str(), stdout);
    return 0;
  }
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "qt_wall: %s\n%s", parsed.error.c_str(), qtwall::WallUsage().c_str());
    return 2;
  }
  // Qt first: its X connection is open (and Xlib set up for threads) before
  // the plugin opens its own.
  QApplication app(argc, argv);
  Play_Init();
  int status = 0;
  {
    qtwall::WallWindow wall(parsed.options);
    wall.show();
    if (!wall.StartChannels()) {
      for (int i = 0; i < wall.CellCount(); ++i) {
        if (wall.Failed(i)) {
          const int32_t code = wall.ChannelOf(i).LastError();
          std::fprintf(stderr, "qt_wall: cannot play %s: %d %s\n",
                       wall.ChannelOf(i).Input().path.c_str(), code, PlayErrorText(code));
        }
      }
    }
    qtwall::WallScript script(parsed.options, wall);
    script.Start();
    status = app.exec();
    if (wall.AnyFailed()) {
      status = 1;
    }
  }  // the wall stops its channels before their windows go
  Play_Fini();
  return status;
}
