// Frames per second of a 1920x1080 H.264 or H.265 file played through the
// decoder library as fast as it decodes, headless or painting into a window,
// beside peer programs on the same file, in turns: ffmpeg decoding it (-f null)
// always; GStreamer decoding it into a fakesink (headless) or painting it
// with ximagesink (--window); mpv painting it with its x11 output (--window).
// A peer's frames per second are the file's frames over the wall time of its
// process; the frames GStreamer's sink renders and mpv draws are counted from
// their logs, and a peer that shows fewer is not compared. A peer that is not
// installed or fails is reported as such.
//
//   decode_bench [--cores N] [--window] [--hevc] [--no-peers] [FILE]
//
// --cores N runs on the first N CPUs only (the peers too); the library
// decodes on one thread per CPU (frame_threads.h), and
// each peer's decoder is given that number of threads. --window paints every
// frame into a 1920x1080 window on $DISPLAY, and times the library's
// headless play too, in turns, for the ratio of the two. --hevc plays an
// H.265 file instead of an H.264 one. --no-peers times the library alone
// (for a profile of it). FILE is made with the ffmpeg CLI
// when it is not there yet.
//
// It also counts the operator-new allocations of the whole process between
// the 100th and the 400th frame of a second play of the file on the same
// port, and fails when there is any: the decoder library and the presenter
// allocate nothing per frame. The picture buffers that pass between the
// decoding and the display thread are made as the queue first fills up, so
// the second play holds its display thread once, at the 50th frame, until
// the queue is full.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "allocation_counter.h"
#include "bench_support.h"
#include "bench_window.h"
#include "frame_threads.h"
#include "outside/decoder.h"
#include "qs71_linux.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kRounds = 3;
// Steady playback, where allocations are counted: frames shown from..to.
constexpr long kSteadyFrom = 100;
constexpr long kSteadyTo = 400;
constexpr long kFillAt = 50;
constexpr auto kFillTime = std::chrono::milliseconds(300);

struct Run {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  long frames = 0;
  std::chrono::steady_clock::time_point firstShown;
  long allocationsAtFrom = 0;
  long steadyAllocations = -1;  // -1: the file is too short to tell
  bool fillQueue = false;       // hold the display thread once, for the queue to fill
};

void QS71_CALL CountFrame(const DisplayInfo* info) {
  auto* run = static_cast<Run*>(info->user);
  std::unique_lock<std::mutex> lock(run->mutex);
  if (++run->frames == 1) {
    run->firstShown = std::chrono::steady_clock::now();
  }
  if (run->fillQueue && run->frames == kFillAt) {
    lock.unlock();
    std::this_thread::sleep_for(kFillTime);
    lock.lock();
  }
  if (run->frames == kSteadyFrom) {
    run->allocationsAtFrom = testing_support::ProcessAllocations();
  } else if (run->frames == kSteadyTo) {
    run->steadyAllocations = testing_support::ProcessAllocations() - run->allocationsAtFrom;
  }
}

void QS71_CALL EndOfFile(int32_t /*port*/, void* user) {
  auto* run = static_cast<Run*>(user);
  std::lock_guard<std::mutex> lock(run->mutex);
  run->done = true;
  run->ended.notify_all();
}

struct Options {
  std::string file;  // the codec's own when not given
  int cores = 0;
  bool window = false;
  bool peers = true;
  bool hevc = false;
};

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cores") == 0 && i + 1 < argc) {
      options.cores = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--window") == 0) {
      options.window = true;
    } else if (std::strcmp(argv[i], "--no-peers") == 0) {
      options.peers = false;
    } else if (std::strcmp(argv[i], "--hevc") == 0) {
      options.hevc = true;
    } else {
      options.file = argv[i];
    }
  }
  if (options.file.empty()) {
    options.file =
        options.hevc ? "build/bench-media/1080p-hevc.mp4" : "build/bench-media/1080p-h264.mp4";
  }
  return options;
}

// Frames per second of one play through the file.
struct Rates {
  double whole = -1;  // from Play; negative when the file cannot be played
  // From the first frame shown, as a peer's run less its one-frame run
  // leaves out what its first frame cost.
  double afterFirst = -1;
  double cpuMsPerFrame = -1;  // the whole process's CPU time over the frames
};

// Plays the file to its end as fast as it decodes.
Rates PlayThrough(const std::string& file, Window window, long* frames, long* allocations) {
  int32_t port = -1;
  Run run;
  if (QS71_Vexo_GetPort(&port) == 0) {
    return {};
  }
  if (QS71_Vexo_OpenFile(port, file.c_str()) == 0) {
    QS71_Vexo_FreePort(port);
    return {};
  }
  QS71_Vexo_SetDisplayCallBackEx(port, CountFrame, &run);
  QS71_Vexo_SetFileEndCallback(port, EndOfFile, &run);
  QS71_Linux_SetPacing(port, 0);
  const auto start = std::chrono::steady_clock::now();
  const double cpuAtStart = bench::CpuSeconds();
  QS71_Vexo_Play(port, reinterpret_cast<void*>(window));
  {
    std::unique_lock<std::mutex> lock(run.mutex);
    run.ended.wait(lock, [&] { return run.done; });
  }
  const auto end = std::chrono::steady_clock::now();
  const double cpuSeconds = bench::CpuSeconds() - cpuAtStart;
  const double seconds = std::chrono::duration<double>(end - start).count();
  const double afterFirst = std::chrono::duration<double>(end - run.firstShown).count();
  *frames = run.frames;
  // Once more from the start, to count allocations in steady state.
  QS71_Vexo_Stop(port);
  {
    std::lock_guard<std::mutex> lock(run.mutex);
    run.done = false;
    run.frames = 0;
    run.steadyAllocations = -1;
    run.fillQueue = true;
  }
  QS71_Vexo_Play(port, reinterpret_cast<void*>(window));
  {
    std::unique_lock<std::mutex> lock(run.mutex);
    run.ended.wait(lock, [&] { return run.done; });
  }
  QS71_Vexo_FreePort(port);
  *allocations = run.steadyAllocations;
  return Rates{static_cast<double>(*frames) / seconds,
               static_cast<double>(*frames - 1) / afterFirst,
               cpuSeconds * 1000.0 / static_cast<double>(*frames)};
}

// A peer program timed on the same file in turns with the library.
struct Peer {
  std::string name;
  std::string program;      // looked for on PATH first
  std::string command;      // as reported
  std::string single;       // the same that stops after the first frame
  std::string environment;  // assignments before the command, for counting
  std::string extra;        // arguments appended, for counting
  std::string log;          // the log it counts frames in; empty: not counted
  std::string marker;       // in each line of the log that a shown frame leaves
  std::string failure;      // why it gave no figure; empty while it runs
  std::vector<double> rates;
  std::vector<double> steadyRates;  // the run less the one-frame run
  long shown = -1;                  // frames it showed in its last run; -1: not counted
};

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

Peer NewPeer(const std::string& name, const std::string& program, const std::string& command,
             const std::string& single) {
  Peer peer;
  peer.name = name;
  peer.program = program;
  peer.command = command;
  peer.single = single;
  return peer;
}

// Counted by GStreamer's log: basesink logs "rendering object" once for each
// buffer its sink renders.
Peer GStreamer(const std::string& decode, const std::string& sink, const std::string& logs) {
  Peer peer = NewPeer("GStreamer", "gst-launch-1.0", decode + sink,
                      decode + " ! identity eos-after=1" + sink);
  peer.log = logs + ".gstreamer";
  peer.environment = "GST_DEBUG=basesink:5 GST_DEBUG_NO_COLOR=1 GST_DEBUG_FILE=" + peer.log + " ";
  peer.marker = "rendering object";
  return peer;
}

std::vector<Peer> MakePeers(const Options& options, int threads, const std::string& logs) {
  const std::string file = Quoted(options.file);
  const std::string count = std::to_string(threads);
  const std::string codec = options.hevc ? "h265" : "h264";
  const std::string gstreamerDecode = "gst-launch-1.0 -q filesrc location=" + file +
                                      " ! qtdemux ! " + codec + "parse ! avdec_" + codec +
                                      " max-threads=" + count;
  std::vector<Peer> peers;
  const std::string ffmpeg = "ffmpeg -v error -threads " + count + " -i " + file;
  peers.push_back(
      NewPeer("ffmpeg", "ffmpeg", ffmpeg + " -f null -", ffmpeg + " -frames:v 1 -f null -"));
  if (options.window) {
    peers.push_back(GStreamer(gstreamerDecode, " ! videoconvert ! ximagesink sync=false", logs));
    const std::string mpvCommand =
        "mpv --no-config --vo=x11 --untimed --framedrop=no --no-audio "
        "--really-quiet --geometry=" +
        std::to_string(kWidth) + "x" + std::to_string(kHeight) + " --vd-lavc-threads=" + count +
        " " + file;
    Peer mpv = NewPeer("mpv", "mpv", mpvCommand, mpvCommand + " --frames=1");
    // Its statistics have a "start video-draw" line for each frame drawn.
    mpv.log = logs + ".mpv";
    mpv.extra = " --dump-stats=" + mpv.log;
    mpv.marker = " start video-draw";
    peers.push_back(mpv);
  } else {
    peers.push_back(GStreamer(gstreamerDecode, " ! fakesink sync=false", logs));
  }
  for (Peer& peer : peers) {
    if (!bench::HaveCommand(peer.program)) {
      peer.failure = peer.program + " is not installed";
    }
  }
  return peers;
}

// One timed run of the peer; it stops being run at its first failure.
void RunPeer(Peer& peer, long frames, const std::string& errors) {
  if (!peer.failure.empty()) {
    return;
  }
  std::error_code ignored;
  if (!peer.log.empty()) {
    std::filesystem::remove(peer.log, ignored);
  }
  const bench::Finished run = bench::RunTimed(peer.environment + "exec " + peer.command +
                                              peer.extra + " >/dev/null 2>" + Quoted(errors));
  if (!run.succeeded) {
    std::ifstream text(errors);
    std::string first;
    std::getline(text, first);
    peer.failure = "it failed" + (first.empty() ? std::string() : ": " + first);
    return;
  }
  if (!peer.log.empty()) {
    peer.shown = bench::CountLines(peer.log, peer.marker);
    if (peer.shown != frames) {
      peer.failure = "it showed " + std::to_string(peer.shown) + " of the " +
                     std::to_string(frames) + " frames";
      return;
    }
  }
  peer.rates.push_back(static_cast<double>(frames) / run.wallSeconds);
  // What starting, opening and the first frame cost it. The library's whole
  // figure leaves out the first two (it is timed from Play on an opened
  // port); its figure after its first frame leaves out all three.
  const bench::Finished one =
      bench::RunTimed("exec " + peer.single + " >/dev/null 2>" + Quoted(errors));
  if (one.succeeded && run.wallSeconds > one.wallSeconds) {
    peer.steadyRates.push_back(static_cast<double>(frames - 1) /
                               (run.wallSeconds - one.wallSeconds));
  }
}

void Report(const Peer& peer, double ours, double oursAfterFirst) {
  std::printf("%s: %s\n", peer.name.c_str(), peer.command.c_str());
  if (!peer.failure.empty()) {
    std::printf("%-26s not measured: %s\n", (peer.name + ":").c_str(), peer.failure.c_str());
    return;
  }
  const double theirs = bench::Percentile(peer.rates, 50);
  std::printf("%-26s %8.1f frames/s", (peer.name + ":").c_str(), theirs);
  if (peer.shown >= 0) {
    std::printf(" (%ld frames shown)", peer.shown);
  }
  std::printf("  ratio library/%s %5.2f\n", peer.name.c_str(), ours / theirs);
  if (peer.steadyRates.size() == peer.rates.size()) {
    const double steady = bench::Percentile(peer.steadyRates, 50);
    std::printf("%-26s %8.1f frames/s  ratio library/%s %5.2f  (less a one-frame run: %s)\n",
                (peer.name + ", less its start:").c_str(), steady, peer.name.c_str(), ours / steady,
                peer.single.c_str());
    std::printf("%-26s %8s           ratio library/%s %5.2f  (both less their first frame)\n", "",
                "", peer.name.c_str(), oursAfterFirst / steady);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  const int cpus = bench::LimitCpus(options.cores);
  const int threads = qs71::FrameThreadsFor(cpus);  // the library's own count
  const std::string encoder = options.hevc ? "libx265 -x265-params log-level=error" : "libx264";
  if (!bench::EnsureMedia(options.file,
                          "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 500 -c:v " +
                              encoder + " -preset veryfast -bf 2 -pix_fmt yuv420p")) {
    std::fprintf(stderr, "cannot make %s\n", options.file.c_str());
    return 1;
  }
  const bench::BenchWindow window(kWidth, kHeight);
  if (options.window && !window.Open()) {
    std::fprintf(stderr, "no X display for --window\n");
    return 1;
  }
  const std::string logs =
      (std::filesystem::temp_directory_path() / ("decode_bench." + std::to_string(getpid())))
          .string();
  std::vector<Peer> peers = options.peers ? MakePeers(options, threads, logs) : std::vector<Peer>{};
  const std::string loadBefore = bench::LoadAverage();
  // Turn about, each measured a few times; the medians are compared.
  long frames = 0;
  long mostAllocations = 0;
  std::vector<double> oursRuns;
  std::vector<double> oursAfterFirst;
  std::vector<double> oursCpu;
  std::vector<double> headlessRuns;  // with --window: the same plays unpainted, in turns
  std::vector<double> headlessCpu;
  for (int round = 0; round < kRounds; ++round) {
    long allocations = 0;
    const Rates rates =
        PlayThrough(options.file, options.window ? window.Id() : 0, &frames, &allocations);
    mostAllocations = std::max(mostAllocations, allocations);
    if (rates.whole < 0) {
      std::fprintf(stderr, "cannot play %s\n", options.file.c_str());
      return 1;
    }
    oursRuns.push_back(rates.whole);
    oursAfterFirst.push_back(rates.afterFirst);
    oursCpu.push_back(rates.cpuMsPerFrame);
    if (options.window) {
      long headlessFrames = 0;
      const Rates headless = PlayThrough(options.file, 0, &headlessFrames, &allocations);
      mostAllocations = std::max(mostAllocations, allocations);
      headlessRuns.push_back(headless.whole);
      headlessCpu.push_back(headless.cpuMsPerFrame);
    }
    for (Peer& peer : peers) {
      RunPeer(peer, frames, logs + ".errors");
    }
  }
  std::error_code ignored;
  for (const Peer& peer : peers) {
    if (!peer.log.empty()) {
      std::filesystem::remove(peer.log, ignored);
    }
  }
  std::filesystem::remove(logs + ".errors", ignored);
  const double ours = bench::Percentile(oursRuns, 50);
  const double afterFirst = bench::Percentile(oursAfterFirst, 50);
  std::printf("file: %s, %ld frames, %d CPUs, %d decoding threads, %s, median of %d\n",
              options.file.c_str(), frames, cpus, threads,
              options.window ? "painted into a window" : "headless", kRounds);
  std::printf("load average: %s before, %s after\n", loadBefore.c_str(),
              bench::LoadAverage().c_str());
  std::printf("%-26s %8.1f frames/s\n", "decoder library:", ours);
  std::printf("%-26s %8.1f frames/s\n", "the same, after its first:", afterFirst);
  std::printf("%-26s %8.2f ms of CPU a frame (the whole process)\n",
              "the same, CPU:", bench::Percentile(oursCpu, 50));
  if (options.window) {
    const double headless = bench::Percentile(headlessRuns, 50);
    std::printf("%-26s %8.1f frames/s, %.2f ms of CPU a frame  ratio painted/headless %5.2f\n",
                "the same, headless:", headless, bench::Percentile(headlessCpu, 50),
                ours / headless);
  }
  for (const Peer& peer : peers) {
    Report(peer, ours, afterFirst);
  }
  std::printf("allocations, frames %ld to %ld: %ld (most of %d runs; operator new, every thread)\n",
              kSteadyFrom, kSteadyTo, mostAllocations, kRounds);
  if (mostAllocations != 0) {
    std::fprintf(stderr, "decode_bench: the steady per-frame path allocates\n");
    return 1;
  }
  return 0;
}
