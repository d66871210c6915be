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
// --overload runs, instead of the counts, more channels than the CPUs given
// them decode: (a) 96 painted into 160x128 windows on 4 CPUs, (b) 80
// headless on 2, (c) 96 painted on 2, (d) 80 headless on 1. Each case
// runs 3 rounds in turns on the same CPUs, each side in a fresh process of
// its own: the library's channels (--overload-side), then as many live GStreamer pipelines with QoS
// in one process (gst_live_peer, fed alike), and prints latency, frames shown and shed, and memory
// per channel of each side and round, their medians and the goals: the library's p99 within max(200
// ms, GStreamer's p99), and its memory per channel within GStreamer's.
//
//   channels_bench [--seconds S] [--window] [--container C] [COUNT...]
//                  (default 10 s, ts; 1 4 16 64)
//   channels_bench --overload [--seconds S]
//   channels_bench --overload-side COUNT [--window] [--seconds S]
//                  (one round of the library's side, run by --overload)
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "bench_window.h"
#include "live_feed.h"
#include "outside/decoder.h"
#include "overload_compare.h"

namespace {

using bench::Clock;
using bench::kFrameMs;
using bench::kFramesPerSecond;
using bench::kWarmFrames;
using bench::Stream;
using bench::Tile;
using bench::TileOf;

constexpr uint32_t kSourceBufferBytes = 2u << 20;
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
  long held = 0;       // the same, summed over the channels
  long shown = 0;      // frames displayed, summed over the channels
  double medianMs = 0;
  double p99Ms = 0;
  double maxMs = 0;
  double firstFrameMs = 0;  // median over channels
  double residentPerChannelMb = 0;
  double pushLateP99Ms = 0;  // how late the feed itself was
  bool realTime = false;
  bool ran = false;  // every channel opened
};

// How long a run waits after the feed for the last frames to come out.
enum class Settle {
  kOneSecond,
  kBeyondMedian,  // 1 s beyond the median latency so far, as gst_live_peer waits
};

// Hands one frame's bytes to the channel; NsSince(origin) after it, 0 when
// they were refused.
int64_t Push(Channel& channel, size_t frame, const uint8_t* bytes, size_t size) {
  if (QS71_Vexo_InputData(channel.port, bytes, static_cast<uint32_t>(size)) == 0) {
    ++channel.refused;
    return 0;
  }
  const int64_t pushed = bench::NsSince(channel.origin);
  channel.pushedNs[frame].store(pushed);
  return pushed;
}

Figures RunChannels(size_t count, const Stream& stream, size_t frames, bool painted,
                    Settle settle = Settle::kOneSecond) {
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
  const bool beyondMedian = settle == Settle::kBeyondMedian;
  const auto sampler = beyondMedian ? std::make_unique<bench::CpuSampler>(origin) : nullptr;
  const double cpuBefore = bench::CpuSeconds();
  const std::vector<double> lateMs =
      bench::PushAll(count, stream, frames, origin,
                     [&](size_t c, size_t frame, const uint8_t* bytes, size_t size) {
                       return Push(*channels[c], frame, bytes, size);
                     });
  figures.pushLateP99Ms = bench::Percentile(lateMs, 99);
  const double wall = std::chrono::duration<double>(Clock::now() - origin).count();
  figures.cpuPerChannel = (bench::CpuSeconds() - cpuBefore) / wall / static_cast<double>(count);
  // The last frames come out.
  const double medianMs = beyondMedian ? bench::MedianSoFar(channels) : 0;
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(1000 + medianMs));
  if (beyondMedian) {
    // The feed's span shifted by the latency, as gst_live_peer counts it.
    figures.cpuPerChannel =
        sampler->Between(medianMs, wall * 1000 + medianMs) / wall / static_cast<double>(count);
  }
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
    const bench::FrameTally tally = bench::TallyFrames(channel->latencyMs, frames, &steady);
    figures.heldAtEnd = std::max(figures.heldAtEnd, tally.held);
    figures.held += tally.held;
    figures.dropped += tally.shed;
    figures.shown += tally.shown;
    first.push_back(channel->latencyMs[0]);
  }
  figures.medianMs = bench::Percentile(steady, 50);
  figures.p99Ms = bench::Percentile(steady, 99);
  figures.maxMs = bench::Percentile(steady, 100);
  figures.firstFrameMs = bench::Percentile(first, 50);
  figures.realTime =
      figures.dropped == 0 && figures.refused == 0 && figures.p99Ms <= kRealTimeP99Ms;
  figures.ran = true;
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
    "       channels_bench --overload [--seconds S]\n"
    "       channels_bench --overload-side COUNT [--window] [--seconds S]\n"
    "  Pushes COUNT live 704x576 H.264 channels at 25 frames/s and prints CPU, dropped\n"
    "  frames, display latency and memory per channel (default 10 s, ts, 1 4 16 64).\n"
    "  --window paints each channel into a window of its own on $DISPLAY.\n"
    "  --overload runs, instead, 96 channels painted on 4 and on 2 CPUs and 80 headless\n"
    "  on 2 and on 1, in turns with as many GStreamer pipelines (gst_live_peer), and\n"
    "  checks the goals; each round of the library's side is a run of --overload-side,\n"
    "  which prints one summary line.\n";

// A channel count: a whole number above 0, or 0 when the text is not one.
size_t CountOf(const char* text) {
  char* end = nullptr;
  const long count = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && count > 0 ? static_cast<size_t>(count) : 0;
}

struct Options {
  double seconds = 10;
  bool painted = false;
  bool overload = false;
  size_t overloadSide = 0;  // channels of one --overload round of the library's side
  const Media* media = &kMedias[0];
  std::vector<size_t> counts;
};

// The options of the command line; the exit status when it is not to run.
std::optional<int> Parse(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      options->seconds = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--window") == 0) {
      options->painted = true;
    } else if (std::strcmp(argv[i], "--overload") == 0) {
      options->overload = true;
    } else if (std::strcmp(argv[i], "--overload-side") == 0 && i + 1 < argc &&
               CountOf(argv[i + 1]) != 0) {
      options->overloadSide = CountOf(argv[++i]);
    } else if (std::strcmp(argv[i], "--container") == 0 && i + 1 < argc) {
      const char* name = argv[++i];
      options->media = nullptr;
      for (const Media& each : kMedias) {
        options->media = std::strcmp(each.name, name) == 0 ? &each : options->media;
      }
      if (options->media == nullptr) {
        std::fprintf(stderr, "unknown container %s\n", name);
        return 2;
      }
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (const size_t count = CountOf(argv[i])) {
      options->counts.push_back(count);
    } else {
      std::fprintf(stderr, "channels_bench: not an option or a channel count: %s\n%s", argv[i],
                   kUsage);
      return 2;
    }
  }
  if ((options->overload && (options->painted || options->overloadSide != 0)) ||
      ((options->overload || options->overloadSide != 0) &&
       (!options->counts.empty() || options->media != &kMedias[0]))) {
    std::fprintf(stderr,
                 "channels_bench: --overload takes only --seconds, --overload-side only "
                 "--window and --seconds\n%s",
                 kUsage);
    return 2;
  }
  if (options->counts.empty()) {
    options->counts = {1, 4, 16, 64};
  }
  return std::nullopt;
}

// One round of the library's side of --overload, in a process of its own
// as gst_live_peer's are: prints its summary line, or why it failed.
int OverloadSide(size_t count, bool painted, const Stream& stream, size_t frames) {
  const Figures f = RunChannels(count, stream, frames, painted, Settle::kBeyondMedian);
  if (!f.ran) {
    std::printf("channels_bench failed: %s\n",
                painted ? "no X display, or a channel could not be opened"
                        : "a channel could not be opened");
    return 1;
  }
  bench::LiveFigures live;
  const auto channels = static_cast<double>(count);
  live.medianMs = f.medianMs;
  live.p99Ms = f.p99Ms;
  live.maxMs = f.maxMs;
  live.shownPerChannel = static_cast<double>(f.shown) / channels;
  live.shedPerChannel = static_cast<double>(f.pushed - f.shown - f.held) / channels;
  live.heldPerChannel = static_cast<double>(f.held) / channels;
  live.refusedPerChannel = static_cast<double>(f.refused) / channels;
  live.residentPerChannelMb = f.residentPerChannelMb;
  live.cpuPerChannel = f.cpuPerChannel;
  live.pushLateP99Ms = f.pushLateP99Ms;
  std::printf("%s\n", bench::SummaryLine("channels_bench", live).c_str());
  return 0;
}

// The command that runs one round of the library's side of --overload.
std::string OverloadSideCommand(size_t count, bool painted, double seconds) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return "'" + self.string() + "' --overload-side " + std::to_string(count) +
         (painted ? " --window" : "") + " --seconds " + std::to_string(seconds);
}

// The figures of each count, and beside GStreamer when 16 is among them.
void RunCounts(const Options& options, const Stream& stream, size_t frames) {
  const bool painted = options.painted;
  const Media* media = options.media;
  const std::vector<size_t>& counts = options.counts;
  std::printf(
      "stream: %s, 704x576 H.264, %s, %zu frames pushed per channel at 25/s, "
      "stream open mode 0, %s, display callbacks\n",
      media->path, media->description, frames,
      painted ? "painted (16: 480x270 windows, more: 160x128)" : "headless");
  std::printf(
      "latency: push of a frame's last byte to its display callback; steady = after the "
      "first %d frames\n",
      kWarmFrames);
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
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const std::optional<int> status = Parse(argc, argv, &options)) {
    return *status;
  }
  const Media* media = options.media;
  Stream stream;
  if (!bench::EnsureMedia(
          media->path, std::string("-f lavfi -i testsrc2=size=704x576:rate=25 -frames:v 300 "
                                   "-c:v libx264 -preset veryfast -bf 0 -g 50 -pix_fmt yuv420p ") +
                           media->format) ||
      !bench::LoadStream(media->path, &stream)) {
    std::fprintf(stderr, "cannot make or read %s\n", media->path);
    return 1;
  }
  const size_t frames =
      std::min(stream.frameEnds.size(), static_cast<size_t>(options.seconds * kFramesPerSecond));
  if (options.overloadSide != 0) {
    return OverloadSide(options.overloadSide, options.painted, stream, frames);
  }
  const std::string loadBefore = bench::LoadAverage();
  if (options.overload) {
    std::printf(
        "stream: %s, 704x576 H.264, %s, %zu frames pushed per channel at 25/s, stream open "
        "mode 0, %u MiB source buffer\n",
        media->path, media->description, frames, kSourceBufferBytes >> 20);
    bench::RunOverload(media->path, frames, [&](size_t count, bool painted) {
      return OverloadSideCommand(count, painted, options.seconds);
    });
  } else {
    RunCounts(options, stream, frames);
  }
  std::printf("load average: %s before, %s after\n", loadBefore.c_str(),
              bench::LoadAverage().c_str());
  return 0;
}
