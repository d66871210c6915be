// Debug lines go to a sink that the embedding process installs; without one
// they are dropped before any formatting work.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "outside/zpx.h"
#include "playplugin.h"

namespace {

struct DebugSink {
  std::atomic<bool> installed{false};
  std::mutex mutex;  // pairs sink with context, and outlives each call
  ZPX_DebugSink sink = nullptr;
  void* context = nullptr;
};

DebugSink& Sink() {
  static DebugSink instance;
  return instance;
}

}  // namespace

extern "C" PLAYPLUGIN_API void ZPX_SetDebugSink(ZPX_DebugSink sink, void* context) {
  DebugSink& target = Sink();
  std::lock_guard<std::mutex> lock(target.mutex);
  target.sink = sink;
  target.context = context;
  target.installed.store(sink != nullptr, std::memory_order_release);
}

void ZPX_OutputDebug(const char* format, ...) noexcept {
  DebugSink& target = Sink();
  if (!target.installed.load(std::memory_order_acquire) || format == nullptr) {
    return;
  }
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(target.mutex);
  if (target.sink != nullptr) {
    target.sink(line, target.context);
  }
}
