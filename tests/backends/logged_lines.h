// The warnings and errors of FFmpeg's log (where the decoder and render
// libraries say why they cannot paint), collected as a host's log callback
// would get them, and any other lines a test adds (the plugin's debug
// output). Shared by the whole test program: Clear() before each test.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

class LoggedLines {
 public:
  static void FromLog(void* /*context*/, int level, const char* format, va_list args) {
    if (level > AV_LOG_WARNING) {
      return;
    }
    std::string line(512, '\0');
    int printPrefix = 0;
    const int length =
        av_log_format_line2(nullptr, level, format, args, line.data(), 512, &printPrefix);
    line.resize(static_cast<size_t>(std::clamp(length, 0, 511)));
    Add(std::move(line));
  }
  static void Add(std::string line) {
    const std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(std::move(line));
  }
  static void Clear() {
    const std::lock_guard<std::mutex> lock(mutex);
    lines.clear();
  }
  // The lines that contain text.
  static std::vector<std::string> About(const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> found;
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos) {
        found.push_back(line);
      }
    }
    return found;
  }

 private:
  static inline std::mutex mutex;
  static inline std::vector<std::string> lines;
};
