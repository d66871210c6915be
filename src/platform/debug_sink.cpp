#include "platform/debug_sink.h"

#include <atomic>
#include <mutex>

#include "outside/zpx.h"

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

extern "C" ZPX_RUNTIME_API void ZPX_SetDebugSink(ZPX_DebugSink sink, void* context) {
  // The libraries deliver under their own lock and then take the sink's:
  // they are told outside it, one setter at a time.
  static std::mutex setting;
  const std::lock_guard<std::mutex> oneSetter(setting);
  DebugSink& target = Sink();
  {
    const std::lock_guard<std::mutex> lock(target.mutex);
    target.sink = sink;
    target.context = context;
    target.installed.store(sink != nullptr, std::memory_order_release);
  }
  zpx_detail::RouteLibraryLines(sink != nullptr);
}

namespace zpx_detail {

bool DebugSinkInstalled() noexcept { return Sink().installed.load(std::memory_order_acquire); }

// The mutex stays held while the sink runs, so a replaced sink is no longer running once
// ZPX_SetDebugSink returns. A sink must not call back into either function: the mutex is not
// recursive.
void DeliverToDebugSink(const char* line) noexcept {
  DebugSink& target = Sink();
  std::lock_guard<std::mutex> lock(target.mutex);
  if (target.sink != nullptr) {
    target.sink(line, target.context);
  }
}

}  // namespace zpx_detail
