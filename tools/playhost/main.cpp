// playhost: a host program for the playback plugin. It loads the plugin as
// any host does, makes its own X11 windows, and plays files and pushed live
// streams into them, interactively or as its command line says.
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "options.h"
#include "playplugin.h"
#include "plugin_api.h"
#include "session.h"

namespace {

std::mutex g_debugLock;

void PrintDebugLine(const char* line, void*) {
  std::lock_guard<std::mutex> lock(g_debugLock);
  // On a terminal the line goes over the progress line, which comes back.
  std::fprintf(stderr, "%splugin: %s\n", isatty(STDERR_FILENO) == 1 ? "\r\x1b[K" : "", line);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const playhost::Parsed parsed = playhost::ParseOptions(args);
  if (parsed.help) {
    std::fputs(playhost::HelpText().c_str(), stdout);
    return 0;
  }
  if (parsed.version) {
    std::printf("playplugin %d.%d.%d\n", PLAYPLUGIN_VERSION_MAJOR, PLAYPLUGIN_VERSION_MINOR,
                PLAYPLUGIN_VERSION_PATCH);
    return 0;
  }
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "playhost: %s (see --help)\n", parsed.error.c_str());
    return 2;
  }
  const playhost::Options& options = parsed.options;
  playhost::Plugin plugin;
  std::string error;
  const std::string path = options.plugin.empty() ? playhost::DefaultPluginPath() : options.plugin;
  if (!plugin.Load(path, &error)) {
    std::fprintf(stderr, "playhost: %s\n", error.c_str());
    return 1;
  }
  const playhost::PluginApi& api = plugin.Api();
  if (options.debug) {
    api.ZPX_SetDebugSink(PrintDebugLine, nullptr);
  }
  api.Play_Init();
  int status = 0;
  {
    playhost::Session session(options, api);
    status = session.Run();
  }
  api.ZPX_SetDebugSink(nullptr, nullptr);
  api.Play_Fini();
  return status;
}
