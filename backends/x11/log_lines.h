// Where the decoder and render libraries' own lines go, and the FFmpeg lines
// the decoder routes: to the sink the plugin registers, with their FFmpeg
// level. Without a sink, errors go to stderr and the rest nowhere.
#pragma once

namespace log_lines {

// FFmpeg's level numbers (AV_LOG_ERROR ...), as the sink gets them.
using Sink = void (*)(int level, const char* line, void* context);

// Lines above this level (debug, trace) are dropped.
constexpr int kMostDetail = 40;  // AV_LOG_VERBOSE
constexpr int kError = 16;       // AV_LOG_ERROR
constexpr int kWarning = 24;     // AV_LOG_WARNING

// A null sink removes it; once this returns, the previous one is not called.
void SetSink(Sink sink, void* context) noexcept;
// True when a line of this level goes anywhere: a cheap test before formatting.
bool Wanted(int level) noexcept;
// One line, without its trailing newline.
void Deliver(int level, const char* line) noexcept;
// printf-style Deliver (at most 1023 characters).
void Say(int level, const char* format, ...) noexcept
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

}  // namespace log_lines
