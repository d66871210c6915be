// Debug lines go to the sink the embedding process installed; without one
// they are dropped before any formatting work. The decoder and render
// libraries' lines join them there while a sink is installed.
#include <cstdarg>
#include <cstdio>

#include "outside/library_logs.h"
#include "outside/zpx.h"
#include "platform/debug_sink.h"

namespace {

// The libraries' levels are FFmpeg's.
const char* LevelName(int level) {
  constexpr int kFatal = 8;
  constexpr int kError = 16;
  constexpr int kWarning = 24;
  constexpr int kInfo = 32;
  constexpr int kVerbose = 40;
  if (level <= 0) {
    return "panic";
  }
  if (level <= kFatal) {
    return "fatal";
  }
  if (level <= kError) {
    return "error";
  }
  if (level <= kWarning) {
    return "warning";
  }
  if (level <= kInfo) {
    return "info";
  }
  return level <= kVerbose ? "verbose" : "debug";
}

void FromLibrary(int level, const char* line, void* /*context*/) {
  if (line == nullptr) {
    return;
  }
  char labelled[1100];
  std::snprintf(labelled, sizeof labelled, "[%s] %s", LevelName(level), line);
  zpx_detail::DeliverToDebugSink(labelled);
}

}  // namespace

void zpx_detail::RouteLibraryLines(bool toSink) noexcept {
  const ZPX_LibraryLogSink sink = toSink ? FromLibrary : nullptr;
  if (QS71_Linux_SetLogSink != nullptr) {
    QS71_Linux_SetLogSink(sink, nullptr);
  }
  if (DRAW_Linux_SetLogSink != nullptr) {
    DRAW_Linux_SetLogSink(sink, nullptr);
  }
}

namespace {

// The libraries may outlive the plugin in the process (the decoder is never
// unloaded): they hold no pointer into it once it is unloaded.
struct LibraryLinesUnrouted {
  LibraryLinesUnrouted() = default;
  LibraryLinesUnrouted(const LibraryLinesUnrouted&) = delete;
  LibraryLinesUnrouted& operator=(const LibraryLinesUnrouted&) = delete;
  ~LibraryLinesUnrouted() { zpx_detail::RouteLibraryLines(false); }
} const g_unroutedAtUnload;

}  // namespace

void ZPX_OutputDebug(const char* format, ...) noexcept {
  if (format == nullptr || !zpx_detail::DebugSinkInstalled()) {
    return;
  }
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  zpx_detail::DeliverToDebugSink(line);
}
