// The process's debug-line sink, shared by both systems' debug output.
#pragma once

namespace zpx_detail {

// True when a sink is installed; a cheap test before any formatting.
bool DebugSinkInstalled() noexcept;
// Hands the line to the sink, if one is installed.
void DeliverToDebugSink(const char* line) noexcept;
// Points the decoder and render libraries' log lines at the sink while one
// is installed (POSIX), and gives them back their own output once none is.
void RouteLibraryLines(bool toSink) noexcept;

}  // namespace zpx_detail
