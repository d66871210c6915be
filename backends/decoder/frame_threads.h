// How many threads decode a file's frames in parallel: one per CPU the
// process may run on. libavcodec's own choice is one more; with frame
// threads, each waiting on the rows of the frame before, a thread more than
// the CPUs leaves one of the chain waiting for a CPU, and 1080p decoded
// slower by 5-17 % on 2 to 8 CPUs (bench/RESULTS.md).
#pragma once

#include <algorithm>

namespace qs71 {

// libavcodec's most frame threads.
constexpr int kMostFrameThreads = 16;

constexpr int FrameThreadsFor(int cpus) { return std::clamp(cpus, 1, kMostFrameThreads); }

}  // namespace qs71
