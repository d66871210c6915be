/*
 * Filters log lines by level and passes them to one process-wide sink, or to stderr without one.
 * Say formats a line for Deliver, which trims it and calls the sink under the mutex SetSink takes.
 */
#include "log_lines.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "immortal.h"

namespace log_lines {
namespace {

struct Registered {
  // Lets Wanted look for a sink without locking.
  std::atomic<bool> installed{false};
  std::mutex mutex;  // pairs sink with context, and outlives each call
  Sink sink = nullptr;
  void* context = nullptr;
};

// Threads may still log while the process exits.
Registered& TheSink() { return x11::Immortal<Registered>(); }

}  // namespace

void SetSink(Sink sink, void* context) noexcept {
  Registered& target = TheSink();
  const std::lock_guard<std::mutex> lock(target.mutex);
  target.sink = sink;
  target.context = context;
  target.installed.store(sink != nullptr, std::memory_order_release);
}

bool Wanted(int level) noexcept {
  // Lower is more severe: 16 passes without a sink, 24 needs one, 41 is dropped either way.
  return level <= kError ||
         (level <= kMostDetail && TheSink().installed.load(std::memory_order_acquire));
}

void Deliver(int level, const char* line) noexcept {
  if (!Wanted(level)) {
    return;
  }
  size_t length = std::strlen(line);
  // "a\r\n" shrinks from length 3 to 1.
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) {
    --length;
  }
  char trimmed[1024];
  std::snprintf(trimmed, sizeof trimmed, "%.*s", static_cast<int>(length), line);
  Registered& target = TheSink();
  {
    const std::lock_guard<std::mutex> lock(target.mutex);
    if (target.sink != nullptr) {
      // The mutex is held here, so SetSink waits for a running call; a sink must not call SetSink
      // or Deliver itself, as the mutex is not recursive.
      target.sink(level, trimmed, target.context);
      return;
    }
  }
  std::fprintf(stderr, "%s\n", trimmed);  // an error, and nobody asked for it
}

void Say(int level, const char* format, ...) noexcept {
  if (!Wanted(level)) {
    return;
  }
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  Deliver(level, line);
}

}  // namespace log_lines
