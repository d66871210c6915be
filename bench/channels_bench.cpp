// Many live channels at once: each channel is a 704x576 H.264 transport
// stream pushed through OpenStream/InputData in real time (stream open mode
// 0) at 25 frames per second, one frame's bytes per push, and counted and
// timed in its display callback. Prints per channel count: CPU per channel,
// frames dropped, display latency (from the push of a frame's last byte to
// its display callback) and resident memory per channel.
//
// When 16 is among the counts, the CPU per channel of 16 channels is also
// measured in turns with 16 GStreamer pipelines at once, each decoding the
// same stream from the file on one thread, paced to its time stamps
// (fakesink sync=true), headless like the channels: the CPU of each
// pipeline (getrusage of the child) over its wall time. A GStreamer that is
// not installed or fails is reported as such.
//
// --window paints every channel into a window of its own on $DISPLAY: up to
// 16 channels in a 4 x 4 grid of 480x270, more in 160x128 windows. The
// GStreamer pipelines then scale, convert and paint into 480x270 windows of
// their own with ximagesink.
//
// --container picks the stream's container: ts (MPEG-TS as FFmpeg writes it,
// video PES without their length; the default), ts-lengths (the same with
// every PES length written), ps (MPEG-PS) or h264 (raw H.264, no container).
// The GStreamer comparison is made for ts only.
//
//   channels_bench [--seconds S] [--window] [--container C] [COUNT...]
//                  (default 10 s, ts; 1 4 16 64)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "bench_window.h"
#include "outside/decoder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kFrameMs = 40.0;  // 25 frames per second
constexpr int kFramesPerSecond = 25;
constexpr uint32_t kSourceBufferBytes = 2u << 20;
constexpr size_t kChannelsPerFeeder = 16;
// Frames of the first second are left out of the steady latency: the stream
// is probed then.
constexpr int kWarmFrames = kFramesPerSecond;
// Real time: nothing dropped and the 99th percentile within five frames.
// Latency counts from the actual push, so a late feed (a feeding thread
// starved on a busy machine) is shown beside it but not held
// against the decoder.
constexpr double kRealTimeP99Ms = 5 * kFrameMs;
// The streams, one picture a packet (no B-frames).
struct Media {
  const char* name;
  const char* path;
  const char* format;  // ffmpeg's output options
  const char* description;
};
constexpr Media kMedias[] = {
    {"ts", "build/bench-media/576p-h264.ts", "-f mpegts", "MPEG-TS, video PES without length"},
    {"ts-lengths", "build/bench-media/576p-h264-lengths.ts", "-f mpegts -omit_video_pes_length 0",
     "MPEG-TS, video PES with their length"},
    {"ps", "build/bench-media/576p-h264.ps", "-f mpeg", "MPEG-PS"},
    {"h264", "build/bench-media/576p-h264.h264", "-f h264", "raw H.264"},
};
// The comparison with GStreamer: this many channels, rounds in turns.
constexpr size_t kPeerChannels = 16;
constexpr int kPeerRounds = 3;

// Where a channel paints with --window.
struct Tile {
  unsigned width = 0;
  unsigned height = 0;
  int x = 0;
  int y = 0;
};

// Channel index of count on a 1920x1080 screen: a grid of 480x270 for up
// to 16 channels, of 160x128 for more (a count beyond 96 wraps around).
Tile TileOf(size_t index, size_t count) {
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

bool LoadStream(const std::string& path, Stream* stream) {
  std::ifstream file(path, std::ios::binary);
  stream->bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  // Packets of the video stream in file order, one per frame (no B-frames).
  std::istringstream packets(
      bench::Output("ffprobe -v error -select_streams v:0 -show_entries packet=pos "
                    "-of csv=p=0 '" +
                    path + "'"));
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

struct Channel {
  int32_t port = -1;
  Clock::time_point origin;
  std::vector<std::atomic<int64_t>> pushedNs;  // after origin; 0: not pushed yet
  std::mutex mutex;
  std::vector<double> latencyMs;  // by frame, -1 until displayed
  long displayed = 0;
  long refused = 0;
  long unmatched = 0;                          // callbacks whose frame was not pushed yet
  std::unique_ptr<bench::BenchWindow> window;  // painted into when there is one

  explicit Channel(size_t frames) : pushedNs(frames), latencyMs(frames, -1.0) {}
};

void QS71_CALL OnShown(const DisplayInfo* info) {
  const auto now = Clock::now();
  auto* channel = static_cast<Channel*>(info->user);
  const auto frame = static_cast<size_t>(std::lround(info->stamp / kFrameMs));
  std::lock_guard<std::mutex> lock(channel->mutex);
  ++channel->displayed;
  const int64_t pushed =
      frame < channel->pushedNs.size() ? channel->pushedNs[frame].load() : int64_t{0};
  if (pushed == 0) {
    ++channel->unmatched;
    return;
  }
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now - channel->origin);
  channel->latencyMs[frame] = static_cast<double>(since.count() - pushed) / 1e6;
}

bool Open(Channel& channel) {
  if (QS71_Vexo_GetPort(&channel.port) == 0) {
    return false;
  }
  return QS71_Vexo_SetStreamOpenMode(channel.port, 0) != 0 &&
         QS71_Vexo_OpenStream(channel.port, nullptr, 0, kSourceBufferBytes) != 0 &&
         QS71_Vexo_SetDisplayCallBackEx(channel.port, OnShown, &channel) != 0 &&
         QS71_Vexo_Play(channel.port, channel.window == nullptr
                                          ? nullptr
                                          : reinterpret_cast<void*>(channel.window->Id())) != 0;
}

struct Figures {
  double cpuPerChannel = 0;  // fraction of one CPU
  long pushed = 0;
  long dropped = 0;
  long refused = 0;
  long heldAtEnd = 0;  // most frames of one channel not shown by the end
  double medianMs = 0;
  double p99Ms = 0;
  double maxMs = 0;
  double firstFrameMs = 0;  // median over channels
  double residentPerChannelMb = 0;
  double pushLateP99Ms = 0;  // how late the feed itself was
  bool realTime = false;
};

// Pushes frames to every channel of one feeder at 25 frames per second,
// channel c due c/count of a frame after channel 0; returns when all are
// pushed, with how late each push was (ms after it was due).
std::vector<double> Feed(std::vector<std::unique_ptr<Channel>>& channels, size_t first, size_t step,
                         const Stream& stream, size_t frames, Clock::time_point origin) {
  std::vector<double> lateMs;
  lateMs.reserve(frames * (channels.size() / step + 1));
  const size_t count = channels.size();
  const double stagger = kFrameMs / static_cast<double>(count);
  for (size_t frame = 0; frame < frames; ++frame) {
    for (size_t c = first; c < count; c += step) {
      const double dueMs = static_cast<double>(frame) * kFrameMs + static_cast<double>(c) * stagger;
      std::this_thread::sleep_until(origin + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double, std::milli>(dueMs)));
      Channel& channel = *channels[c];
      const size_t begin = frame == 0 ? 0 : stream.frameEnds[frame - 1];
      const size_t end = stream.frameEnds[frame];
      if (QS71_Vexo_InputData(channel.port, stream.bytes.data() + begin,
                              static_cast<uint32_t>(end - begin)) == 0) {
        ++channel.refused;
        continue;
      }
      const auto since =
          std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - origin);
      channel.pushedNs[frame].store(std::max<int64_t>(1, since.count()));
      lateMs.push_back(static_cast<double>(since.count()) / 1e6 - dueMs);
    }
  }
  return lateMs;
}

// Feeds the channels from one thread per kChannelsPerFeeder, as a host
// receives on several threads; returns how late every push was.
std::vector<double> PushAll(std::vector<std::unique_ptr<Channel>>& channels, const Stream& stream,
                            size_t frames, Clock::time_point origin) {
  const size_t feeders = (channels.size() + kChannelsPerFeeder - 1) / kChannelsPerFeeder;
  std::vector<std::vector<double>> late(feeders);
  std::vector<std::thread> threads;
  for (size_t f = 0; f < feeders; ++f) {
    threads.emplace_back([&, f] { late[f] = Feed(channels, f, feeders, stream, frames, origin); });
  }
  std::vector<double> all;
  for (size_t f = 0; f < feeders; ++f) {
    threads[f].join();
    all.insert(all.end(), late[f].begin(), late[f].end());
  }
  return all;
}

Figures RunChannels(size_t count, const Stream& stream, size_t frames, bool painted) {
  Figures figures;
  std::vector<std::unique_ptr<Channel>> channels;
  for (size_t c = 0; c < count; ++c) {
    channels.push_back(std::make_unique<Channel>(frames));
  }
  // Windows are made before anything is timed or counted.
  for (size_t c = 0; c < count && painted; ++c) {
    const Tile tile = TileOf(c, count);
    channels[c]->window =
        std::make_unique<bench::BenchWindow>(tile.width, tile.height, tile.x, tile.y);
    if (!channels[c]->window->Open()) {
      std::fprintf(stderr, "no X display for --window\n");
      return figures;
    }
  }
  const int64_t residentBefore = bench::ResidentBytes();
  const Clock::time_point origin = Clock::now() + std::chrono::milliseconds(200);
  for (size_t c = 0; c < count; ++c) {
    channels[c]->origin = origin;
    if (!Open(*channels[c])) {
      std::fprintf(stderr, "channel %zu cannot be opened\n", c);
      return figures;
    }
  }
  const double cpuBefore = bench::CpuSeconds();
  const std::vector<double> lateMs = PushAll(channels, stream, frames, origin);
  figures.pushLateP99Ms = bench::Percentile(lateMs, 99);
  const double wall = std::chrono::duration<double>(Clock::now() - origin).count();
  figures.cpuPerChannel = (bench::CpuSeconds() - cpuBefore) / wall / static_cast<double>(count);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the last frames come out
  figures.residentPerChannelMb = static_cast<double>(bench::ResidentBytes() - residentBefore) /
                                 static_cast<double>(count) / (1 << 20);

  std::vector<double> steady;
  std::vector<double> first;
  for (auto& channel : channels) {
    QS71_Vexo_FreePort(channel->port);
    figures.pushed += static_cast<long>(frames);
    figures.refused += channel->refused;
    // The last frames stay in the demuxer until the next ones begin: those
    // after the last one shown are held, not dropped.
    size_t shownEnd = frames;
    while (shownEnd > 0 && channel->latencyMs[shownEnd - 1] < 0) {
      --shownEnd;
    }
    figures.heldAtEnd = std::max(figures.heldAtEnd, static_cast<long>(frames - shownEnd));
    for (size_t frame = 0; frame < shownEnd; ++frame) {
      const double latency = channel->latencyMs[frame];
      if (latency < 0) {
        ++figures.dropped;
      } else if (frame >= kWarmFrames) {
        steady.push_back(latency);
      }
    }
    first.push_back(channel->latencyMs[0]);
  }
  figures.medianMs = bench::Percentile(steady, 50);
  figures.p99Ms = bench::Percentile(steady, 99);
  figures.maxMs = bench::Percentile(steady, 100);
  figures.firstFrameMs = bench::Percentile(first, 50);
  figures.realTime =
      figures.dropped == 0 && figures.refused == 0 && figures.p99Ms <= kRealTimeP99Ms;
  return figures;
}

// CPU of ffmpeg decoding the whole stream on one thread, per frame.
double FfmpegCpuPerFrame(const std::string& command, size_t frames) {
  const double before = bench::ChildCpuSeconds();
  bench::Output(command + " 2>&1");
  return (bench::ChildCpuSeconds() - before) / static_cast<double>(frames);
}

struct PeerRun {
  double cpuPerChannel = 0;  // fraction of one CPU
  double longestSeconds = 0;
  std::string failure;  // empty when every pipeline played the whole stream
};

// kPeerChannels pipelines at once; basesink logs "rendering object" once for
// each buffer the fakesink renders, which counts the frames of each.
PeerRun RunGStreamer(const std::string& command, size_t frames) {
  const std::string logs = (std::filesystem::temp_directory_path() /
                            ("channels_bench." + std::to_string(getpid()) + ".gstreamer"))
                               .string();
  std::vector<bench::Child> children;
  for (size_t c = 0; c < kPeerChannels; ++c) {
    const std::string log = logs + "." + std::to_string(c);
    std::string line = "GST_DEBUG=basesink:5 GST_DEBUG_NO_COLOR=1 GST_DEBUG_FILE='";
    line += log;
    line += "' exec ";
    line += command;
    line += " >/dev/null 2>'";
    line += log;
    line += ".errors'";
    children.push_back(bench::Start(line));
  }
  PeerRun run;
  double cpu = 0;
  double wall = 0;
  std::error_code ignored;
  for (size_t c = 0; c < kPeerChannels; ++c) {
    const bench::Finished finished = bench::Wait(children[c]);
    const std::string log = logs + "." + std::to_string(c);
    const long shown = bench::CountLines(log, "rendering object");
    if (!finished.succeeded && run.failure.empty()) {
      std::ifstream errors(log + ".errors");
      std::string first;
      std::getline(errors, first);
      run.failure = "a pipeline failed" + (first.empty() ? std::string() : ": " + first);
    } else if (shown != static_cast<long>(frames) && run.failure.empty()) {
      run.failure = "a pipeline showed " + std::to_string(shown) + " of the " +
                    std::to_string(frames) + " frames";
    }
    std::filesystem::remove(log, ignored);
    std::filesystem::remove(log + ".errors", ignored);
    cpu += finished.cpuSeconds;
    wall += finished.wallSeconds;
    run.longestSeconds = std::max(run.longestSeconds, finished.wallSeconds);
  }
  run.cpuPerChannel = wall > 0 ? cpu / wall : 0;
  return run;
}

// The library's kPeerChannels channels and as many GStreamer pipelines, in
// turns; medians of the CPU per channel.
void CompareWithGStreamer(const Media& media, const Stream& stream, size_t frames, bool painted) {
  // Painted: scaled while still YUV, then converted, as the cheapest order.
  const Tile tile = TileOf(0, kPeerChannels);
  const std::string sink = painted
                               ? "videoscale ! video/x-raw,width=" + std::to_string(tile.width) +
                                     ",height=" + std::to_string(tile.height) +
                                     " ! videoconvert ! ximagesink sync=true"
                               : std::string("fakesink sync=true");
  const std::string command = std::string("gst-launch-1.0 -q filesrc location='") + media.path +
                              "' ! tsdemux ! h264parse ! avdec_h264 max-threads=1 ! " + sink;
  std::printf("\nGStreamer peer, %zu pipelines at once, each: %s\n", kPeerChannels,
              command.c_str());
  if (!bench::HaveCommand("gst-launch-1.0")) {
    std::printf("GStreamer: not measured: gst-launch-1.0 is not installed\n");
    return;
  }
  std::vector<double> ours;
  std::vector<double> theirs;
  for (int round = 0; round < kPeerRounds; ++round) {
    const Figures f = RunChannels(kPeerChannels, stream, frames, painted);
    const PeerRun peer = RunGStreamer(command, stream.frameEnds.size());
    if (!peer.failure.empty()) {
      std::printf("GStreamer: not measured: %s\n", peer.failure.c_str());
      return;
    }
    std::printf(
        "round %d: decoder library %.2f%% of a CPU per channel, GStreamer %.2f%% per pipeline "
        "(%zu frames each, longest %.2f s)\n",
        round + 1, f.cpuPerChannel * 100, peer.cpuPerChannel * 100, stream.frameEnds.size(),
        peer.longestSeconds);
    std::fflush(stdout);
    ours.push_back(f.cpuPerChannel);
    theirs.push_back(peer.cpuPerChannel);
  }
  const double library = bench::Percentile(ours, 50);
  const double gstreamer = bench::Percentile(theirs, 50);
  std::printf(
      "%zu channels, median of %d: decoder library %.2f%% of a CPU per channel, GStreamer "
      "%.2f%%, ratio library/GStreamer %.2f\n",
      kPeerChannels, kPeerRounds, library * 100, gstreamer * 100, library / gstreamer);
}

constexpr const char* kUsage =
    "usage: channels_bench [--seconds S] [--window] [--container ts|ts-lengths|ps|h264] "
    "[COUNT...]\n"
    "  Pushes COUNT live 704x576 H.264 channels at 25 frames/s and prints CPU, dropped\n"
    "  frames, display latency and memory per channel (default 10 s, ts, 1 4 16 64).\n"
    "  --window paints each channel into a window of its own on $DISPLAY.\n";

// A channel count: a whole number above 0, or 0 when the text is not one.
size_t CountOf(const char* text) {
  char* end = nullptr;
  const long count = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && count > 0 ? static_cast<size_t>(count) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  bool painted = false;
  const Media* media = &kMedias[0];
  std::vector<size_t> counts;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--window") == 0) {
      painted = true;
    } else if (std::strcmp(argv[i], "--container") == 0 && i + 1 < argc) {
      const char* name = argv[++i];
      media = nullptr;
      for (const Media& each : kMedias) {
        media = std::strcmp(each.name, name) == 0 ? &each : media;
      }
      if (media == nullptr) {
        std::fprintf(stderr, "unknown container %s\n", name);
        return 2;
      }
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (const size_t count = CountOf(argv[i])) {
      counts.push_back(count);
    } else {
      std::fprintf(stderr, "channels_bench: not an option or a channel count: %s\n%s", argv[i],
                   kUsage);
      return 2;
    }
  }
  if (counts.empty()) {
    counts = {1, 4, 16, 64};
  }
  Stream stream;
  if (!bench::EnsureMedia(
          media->path, std::string("-f lavfi -i testsrc2=size=704x576:rate=25 -frames:v 300 "
                                   "-c:v libx264 -preset veryfast -bf 0 -g 50 -pix_fmt yuv420p ") +
                           media->format) ||
      !LoadStream(media->path, &stream)) {
    std::fprintf(stderr, "cannot make or read %s\n", media->path);
    return 1;
  }
  const size_t frames =
      std::min(stream.frameEnds.size(), static_cast<size_t>(seconds * kFramesPerSecond));
  std::printf(
      "stream: %s, 704x576 H.264, %s, %zu frames pushed per channel at 25/s, "
      "stream open mode 0, %s, display callbacks\n",
      media->path, media->description, frames,
      painted ? "painted (16: 480x270 windows, more: 160x128)" : "headless");
  std::printf(
      "latency: push of a frame's last byte to its display callback; steady = after the "
      "first %d frames\n",
      kWarmFrames);
  const std::string loadBefore = bench::LoadAverage();
  const std::string peer =
      std::string("ffmpeg -v error -threads 1 -i '") + media->path + "' -f null -";
  const double peerCpu = FfmpegCpuPerFrame(peer, stream.frameEnds.size()) * kFramesPerSecond;
  std::printf("peer: %s: %.1f%% of a CPU for 25 frames/s\n", peer.c_str(), peerCpu * 100);
  std::printf("%8s %10s %8s %8s %8s %8s %6s %10s %10s %10s %12s %10s %13s %9s\n", "channels",
              "CPU/chan", "vs peer", "pushed", "dropped", "refused", "held", "median ms", "p99 ms",
              "max ms", "1st frame ms", "RSS/chan", "push late p99", "realtime");
  size_t held = 0;
  double cpuPerChannel = 0;
  for (const size_t count : counts) {
    const Figures f = RunChannels(count, stream, frames, painted);
    cpuPerChannel = f.cpuPerChannel;
    std::printf(
        "%8zu %9.1f%% %8.2f %8ld %8ld %8ld %6ld %10.1f %10.1f %10.1f %12.1f %7.1f MB %10.1f ms "
        "%9s\n",
        count, f.cpuPerChannel * 100, f.cpuPerChannel / peerCpu, f.pushed, f.dropped, f.refused,
        f.heldAtEnd, f.medianMs, f.p99Ms, f.maxMs, f.firstFrameMs, f.residentPerChannelMb,
        f.pushLateP99Ms, f.realTime ? "yes" : "no");
    std::fflush(stdout);
    if (f.realTime) {
      held = std::max(held, count);
    }
  }
  std::printf(
      "real time (nothing dropped, p99 <= %.0f ms): up to %zu channels of those "
      "tried\n",
      kRealTimeP99Ms, held);
  if (cpuPerChannel > 0) {
    const unsigned cpus = std::thread::hardware_concurrency();
    std::printf("CPU alone, at the last count's CPU per channel: about %.0f channels on %u CPUs\n",
                static_cast<double>(cpus) / cpuPerChannel, cpus);
  }
  if (media == &kMedias[0] &&
      std::find(counts.begin(), counts.end(), kPeerChannels) != counts.end()) {
    CompareWithGStreamer(*media, stream, frames, painted);
  }
  std::printf("load average: %s before, %s after\n", loadBefore.c_str(),
              bench::LoadAverage().c_str());
  return 0;
}
