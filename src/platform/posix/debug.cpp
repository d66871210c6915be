// Debug lines go to the sink the embedding process installed; without one
// they are dropped before any formatting work.
#include <cstdarg>
#include <cstdio>

#include "outside/zpx.h"
#include "platform/debug_sink.h"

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
