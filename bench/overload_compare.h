// channels_bench --overload: more live channels than the CPUs given to them
// decode at 25 frames per second, the decoder library's channels and
// gst_live_peer's GStreamer pipelines in turns on the same CPUs, each round
// of each side a program of its own, with the goals checked on the medians
// over the rounds.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace bench {

// One side's figures of one round. Latency is steady (after the first
// second); shed are the frames not shown while a later one was, held those
// after the last one shown; per channel figures are averages.
struct LiveFigures {
  std::string failure;  // empty when measured
  double medianMs = 0;
  double p99Ms = 0;
  double maxMs = 0;
  double shownPerChannel = 0;
  double shedPerChannel = 0;
  double heldPerChannel = 0;
  double refusedPerChannel = 0;
  double residentPerChannelMb = 0;
  double cpuPerChannel = 0;  // of one CPU, over the feed's span shifted by the median latency
  double pushLateP99Ms = 0;
};

// The line a side's program prints for its round, "NAME summary:" and the
// figures as key=value words; gst_live_peer prints the same keys.
std::string SummaryLine(const std::string& name, const LiveFigures& figures);

// The shell command that runs one round of the decoder library's side:
// count channels, painted or headless, printing its SummaryLine as
// "channels_bench summary:" (or "channels_bench failed: why").
using SideCommand = std::function<std::string(size_t count, bool painted)>;

// Runs the overload cases on the stream at path, frames pushed per channel.
// Leaves the process on the CPUs of the last case.
void RunOverload(const std::string& path, size_t frames, const SideCommand& library);

}  // namespace bench
