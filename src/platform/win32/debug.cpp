// Debug lines go to the system debugger, and to a sink if one is installed.
#include <windows.h>

#include <cstdarg>
#include <cstdio>

#include "outside/zpx.h"
#include "platform/debug_sink.h"

void ZPX_OutputDebug(const char* format, ...) noexcept {
  if (format == nullptr) {
    return;
  }
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  OutputDebugStringA(line);
  zpx_detail::DeliverToDebugSink(line);
}

// The device maker's libraries have their own output.
void zpx_detail::RouteLibraryLines(bool /*toSink*/) noexcept {}
