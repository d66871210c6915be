#include "ffmpeg_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "immortal.h"
#include "log_lines.h"
#include "outside/decoder.h"
#include "qs71_linux.h"

namespace qs71 {
namespace {

thread_local int t_insideCalls = 0;

struct Adopted {
  std::mutex mutex;
  std::vector<const void*> contexts;
};

// Frame threads may still log while the process exits.
Adopted& TheAdopted() { return x11::Immortal<Adopted>(); }

bool IsAdopted(const void* context) {
  Adopted& adopted = TheAdopted();
  const std::lock_guard<std::mutex> lock(adopted.mutex);
  return std::find(adopted.contexts.begin(), adopted.contexts.end(), context) !=
         adopted.contexts.end();
}

// The context and its parents, as av_log_format_line names them.
bool IsOurs(const void* context) {
  if (t_insideCalls > 0) {
    return true;
  }
  constexpr int kMostParents = 8;
  for (int hop = 0; context != nullptr && hop < kMostParents; ++hop) {
    const AVClass* kind = *static_cast<const AVClass* const*>(context);
    if (kind == nullptr) {
      return false;
    }
    if (IsAdopted(context) || (kind == avcodec_get_class() &&
                               IsAdopted(static_cast<const AVCodecContext*>(context)->opaque))) {
      return true;
    }
    if (kind->parent_log_context_offset == 0) {
      return false;
    }
    context = *reinterpret_cast<const void* const*>(static_cast<const uint8_t*>(context) +
                                                    kind->parent_log_context_offset);
  }
  return false;
}

void Route(void* context, int level, const char* format, va_list args) {
  const int plain = level < 0 ? level : (level & 0xff);  // without the colour bits
  if (plain > log_lines::kMostDetail && plain > av_log_get_level()) {
    return;  // nobody prints it
  }
  if (!IsOurs(context)) {
    av_log_default_callback(context, level, format, args);
    return;
  }
  if (!log_lines::Wanted(plain)) {
    return;
  }
  char line[1024];
  int printPrefix = 1;  // each message is a line of its own
  av_log_format_line2(context, level, format, args, line, sizeof line, &printPrefix);
  log_lines::Deliver(plain, line);
}

// Set once, as the library is loaded: a host setting its own callback later
// replaces it, as FFmpeg has it.
struct Router {
  Router() noexcept { av_log_set_callback(Route); }
} const g_router;

}  // namespace

FfmpegCall::FfmpegCall() noexcept { ++t_insideCalls; }
FfmpegCall::~FfmpegCall() { --t_insideCalls; }

void AdoptLogContext(const void* context) noexcept {
  if (context == nullptr) {
    return;
  }
  Adopted& adopted = TheAdopted();
  const std::lock_guard<std::mutex> lock(adopted.mutex);
  try {
    adopted.contexts.push_back(context);
  } catch (const std::bad_alloc&) {
    // its messages go to FFmpeg's default output
  }
}

void DisownLogContext(const void* context) noexcept {
  if (context == nullptr) {
    return;
  }
  Adopted& adopted = TheAdopted();
  const std::lock_guard<std::mutex> lock(adopted.mutex);
  const auto found = std::find(adopted.contexts.begin(), adopted.contexts.end(), context);
  if (found != adopted.contexts.end()) {
    adopted.contexts.erase(found);
  }
}

}  // namespace qs71

extern "C" QS71_API int QS71_Linux_SetLogSink(QS71_LogSink sink, void* context) {
  log_lines::SetSink(sink, context);
  return 1;
}
