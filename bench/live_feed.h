// The live feed that channels_bench gives the decoder library and
// gst_live_peer gives its GStreamer pipelines, the same on both sides: the
// stream split into frames at its video packets, one frame's bytes per push
// at 25 frames per second, the channels staggered across the frame interval
// and fed from one thread per kChannelsPerFeeder; where a painted channel's
// window goes; and the CPU time of a span of the run.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_support.h"

namespace bench {

using Clock = std::chrono::steady_clock;

constexpr double kFrameMs = 40.0;  // 25 frames per second
constexpr int kFramesPerSecond = 25;
constexpr size_t kChannelsPerFeeder = 16;
// Frames of the first second are left out of the steady latency: the stream
// is probed then.
constexpr int kWarmFrames = kFramesPerSecond;

// Where a channel paints.
struct Tile {
  unsigned width = 0;
  unsigned height = 0;
  int x = 0;
  int y = 0;
};

// Channel index of count on a 1920x1080 screen: a grid of 480x270 for up
// to 16 channels, of 160x128 for more (a count beyond 96 wraps around).
inline Tile TileOf(size_t index, size_t count) {
  const bool large = count <= 16;
  Tile tile{large ? 480u : 160u, large ? 270u : 128u};
  const size_t columns = 1920 / tile.width;
  const size_t rows = 1080 / tile.height;
  index %= columns * rows;
  tile.x = static_cast<int>(index % columns * tile.width);
  tile.y = static_cast<int>(index / columns * tile.height);
  return tile;
}

// The stream and where each frame's bytes end in it.
struct Stream {
  std::vector<uint8_t> bytes;
  std::vector<size_t> frameEnds;  // frame i is [frameEnds[i-1], frameEnds[i])
};

inline bool LoadStream(const std::string& path, Stream* stream) {
  std::ifstream file(path, std::ios::binary);
  stream->bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  // Packets of the video stream in file order, one per frame (no B-frames).
  std::istringstream packets(Output(
      "ffprobe -v error -select_streams v:0 -show_entries packet=pos -of csv=p=0 '" + path + "'"));
  std::vector<size_t> starts;
  for (std::string line; std::getline(packets, line);) {
    if (!line.empty()) {
      starts.push_back(std::stoull(line));
    }
  }
  if (starts.size() < 2 || stream->bytes.empty()) {
    return false;
  }
  stream->frameEnds.assign(starts.begin() + 1, starts.end());
  stream->frameEnds.push_back(stream->bytes.size());
  return true;
}

// Nanoseconds from origin to now, at least 1 (0 stands for "not yet").
inline int64_t NsSince(Clock::time_point origin) {
  return std::max<int64_t>(
      1, std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - origin).count());
}

// Pushes frames to channels first, first + step, ... of count at 25 frames
// per second, channel c due c/count of a frame after channel 0. push(c,
// frame, bytes, size) hands one frame's bytes to channel c and returns
// NsSince(origin) after it, or 0 when they were refused. Returns when all are
// pushed, with how late each push was (ms after it was due).
template <class Push>
std::vector<double> Feed(size_t count, size_t first, size_t step, const Stream& stream,
                         size_t frames, Clock::time_point origin, const Push& push) {
  std::vector<double> lateMs;
  lateMs.reserve(frames * (count / step + 1));
  const double stagger = kFrameMs / static_cast<double>(count);
  for (size_t frame = 0; frame < frames; ++frame) {
    for (size_t c = first; c < count; c += step) {
      const double dueMs = static_cast<double>(frame) * kFrameMs + static_cast<double>(c) * stagger;
      std::this_thread::sleep_until(origin + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double, std::milli>(dueMs)));
      const size_t begin = frame == 0 ? 0 : stream.frameEnds[frame - 1];
      const size_t end = stream.frameEnds[frame];
      const int64_t pushedNs = push(c, frame, stream.bytes.data() + begin, end - begin);
      if (pushedNs > 0) {
        lateMs.push_back(static_cast<double>(pushedNs) / 1e6 - dueMs);
      }
    }
  }
  return lateMs;
}

// Feeds count channels from one thread per kChannelsPerFeeder, as a host
// receives on several threads; returns how late every push was.
template <class Push>
std::vector<double> PushAll(size_t count, const Stream& stream, size_t frames,
                            Clock::time_point origin, const Push& push) {
  const size_t feeders = (count + kChannelsPerFeeder - 1) / kChannelsPerFeeder;
  std::vector<std::vector<double>> late(feeders);
  std::vector<std::thread> threads;
  for (size_t f = 0; f < feeders; ++f) {
    threads.emplace_back(
        [&, f] { late[f] = Feed(count, f, feeders, stream, frames, origin, push); });
  }
  std::vector<double> all;
  for (size_t f = 0; f < feeders; ++f) {
    threads[f].join();
    all.insert(all.end(), late[f].begin(), late[f].end());
  }
  return all;
}

// What one channel's latencies by frame (ms, below 0: not shown) say:
// frames after the last one shown are held (still inside when the feed
// stopped), those not shown before it shed; the steady latencies (after
// kWarmFrames) are added to steady.
struct FrameTally {
  long shown = 0;
  long shed = 0;
  long held = 0;
};
inline FrameTally TallyFrames(const std::vector<double>& latencyMs, size_t frames,
                              std::vector<double>* steady) {
  FrameTally tally;
  size_t shownEnd = std::min(frames, latencyMs.size());
  while (shownEnd > 0 && latencyMs[shownEnd - 1] < 0) {
    --shownEnd;
  }
  tally.held = static_cast<long>(frames - shownEnd);
  for (size_t frame = 0; frame < shownEnd; ++frame) {
    if (latencyMs[frame] < 0) {
      ++tally.shed;
      continue;
    }
    ++tally.shown;
    if (frame >= static_cast<size_t>(kWarmFrames)) {
      steady->push_back(latencyMs[frame]);
    }
  }
  return tally;
}

// The median latency of the frames shown so far by sides (channels or
// pipelines, each with a mutex over its latencyMs).
template <class Side>
double MedianSoFar(const std::vector<std::unique_ptr<Side>>& sides) {
  std::vector<double> shown;
  for (const auto& side : sides) {
    std::lock_guard<std::mutex> lock(side->mutex);
    std::copy_if(side->latencyMs.begin(), side->latencyMs.end(), std::back_inserter(shown),
                 [](double latency) { return latency >= 0; });
  }
  return Percentile(shown, 50);
}

// The process's CPU time, sampled every 20 ms from construction on, so that
// a side that shows its frames late is charged the CPU of the same span of
// its work: the feed's span, shifted by its latency.
class CpuSampler {
 public:
  explicit CpuSampler(Clock::time_point origin) : origin_(origin), thread_([this] { Sample(); }) {}
  ~CpuSampler() {
    stop_ = true;
    thread_.join();
  }
  CpuSampler(const CpuSampler&) = delete;
  CpuSampler& operator=(const CpuSampler&) = delete;

  // CPU seconds used from origin + fromMs to origin + toMs, at the samples
  // nearest to them.
  double Between(double fromMs, double toMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    return Nearest(toMs) - Nearest(fromMs);
  }

 private:
  void Sample() {
    while (!stop_) {
      const double atMs = std::chrono::duration<double, std::milli>(Clock::now() - origin_).count();
      const double cpu = CpuSeconds();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        samples_.emplace_back(atMs, cpu);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  double Nearest(double atMs) const {
    double cpu = 0;
    double distance = 1e300;
    for (const auto& [sampleMs, sampleCpu] : samples_) {
      if (std::abs(sampleMs - atMs) < distance) {
        distance = std::abs(sampleMs - atMs);
        cpu = sampleCpu;
      }
    }
    return cpu;
  }

  const Clock::time_point origin_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::pair<double, double>> samples_;  // ms after the origin, CPU seconds
  std::thread thread_;
};

}  // namespace bench
