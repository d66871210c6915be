// Frames per second of a 1920x1080 H.264 file played through the decoder
// library as fast as it decodes, headless or painting into a window, beside
// ffmpeg decoding the same file on as many threads.
//
//   decode_bench [--cores N] [--window] [FILE]
//
// --cores N runs on the first N CPUs only (the ffmpeg child too); the library
// decodes on as many threads as libavcodec chooses for that many CPUs, and
// ffmpeg is given that number with -threads. --window paints every frame
// into a 1920x1080 window on $DISPLAY. FILE is made with the ffmpeg CLI when
// it is not there yet.
//
// It also counts the operator-new allocations of the whole process between
// the 100th and the 400th frame of a second play of the file on the same
// port, and fails when there is any: the decoder library and the presenter
// allocate nothing per frame. The picture buffers that pass between the
// decoding and the display thread are made as the queue first fills up, so
// the second play holds its display thread once, at the 50th frame, until
// the queue is full.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "allocation_counter.h"
#include "bench_support.h"
#include "bench_window.h"
#include "outside/decoder.h"
#include "qs71_linux.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// libavcodec's own choice for thread_count 0: one more than the CPUs, at most 16.
constexpr int kMostAutoThreads = 16;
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
  long allocationsAtFrom = 0;
  long steadyAllocations = -1;  // -1: the file is too short to tell
  bool fillQueue = false;       // hold the display thread once, for the queue to fill
};

void QS71_CALL CountFrame(const DisplayInfo* info) {
  auto* run = static_cast<Run*>(info->user);
  std::unique_lock<std::mutex> lock(run->mutex);
  ++run->frames;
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
  std::string file = "build/bench-media/1080p-h264.mp4";
  int cores = 0;
  bool window = false;
};

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cores") == 0 && i + 1 < argc) {
      options.cores = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--window") == 0) {
      options.window = true;
    } else {
      options.file = argv[i];
    }
  }
  return options;
}

// Plays the file to its end as fast as it decodes; frames per second, or a
// negative number when it cannot be played.
double PlayThrough(const std::string& file, Window window, long* frames, long* allocations) {
  int32_t port = -1;
  Run run;
  if (QS71_Vexo_GetPort(&port) == 0) {
    return -1;
  }
  if (QS71_Vexo_OpenFile(port, file.c_str()) == 0) {
    QS71_Vexo_FreePort(port);
    return -1;
  }
  QS71_Vexo_SetDisplayCallBackEx(port, CountFrame, &run);
  QS71_Vexo_SetFileEndCallback(port, EndOfFile, &run);
  QS71_Linux_SetPacing(port, 0);
  const auto start = std::chrono::steady_clock::now();
  QS71_Vexo_Play(port, reinterpret_cast<void*>(window));
  {
    std::unique_lock<std::mutex> lock(run.mutex);
    run.ended.wait(lock, [&] { return run.done; });
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
  return static_cast<double>(*frames) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  const int cpus = bench::LimitCpus(options.cores);
  const int threads = cpus > 1 ? std::min(cpus + 1, kMostAutoThreads) : 1;
  if (!bench::EnsureMedia(options.file,
                          "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 500 -c:v libx264 "
                          "-preset veryfast -bf 2 -pix_fmt yuv420p")) {
    std::fprintf(stderr, "cannot make %s\n", options.file.c_str());
    return 1;
  }
  const bench::BenchWindow window(kWidth, kHeight);
  if (options.window && !window.Open()) {
    std::fprintf(stderr, "no X display for --window\n");
    return 1;
  }
  const std::string command = "ffmpeg -v error -threads " + std::to_string(threads) + " -i '" +
                              options.file + "' -f null -";
  // Turn about, each measured a few times; the medians are compared.
  long frames = 0;
  long mostAllocations = 0;
  std::vector<double> oursRuns;
  std::vector<double> theirsRuns;
  for (int round = 0; round < kRounds; ++round) {
    long allocations = 0;
    const double rate =
        PlayThrough(options.file, options.window ? window.Id() : 0, &frames, &allocations);
    mostAllocations = std::max(mostAllocations, allocations);
    if (rate < 0) {
      std::fprintf(stderr, "cannot play %s\n", options.file.c_str());
      return 1;
    }
    oursRuns.push_back(rate);
    const auto ffmpegStart = std::chrono::steady_clock::now();
    bench::Output(command + " 2>&1");
    const double ffmpegSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - ffmpegStart).count();
    theirsRuns.push_back(static_cast<double>(frames) / ffmpegSeconds);
  }
  const double ours = bench::Percentile(oursRuns, 50);
  const double theirs = bench::Percentile(theirsRuns, 50);
  std::printf("file: %s, %ld frames, %d CPUs, %d decoding threads, %s, median of %d\n",
              options.file.c_str(), frames, cpus, threads,
              options.window ? "painted into a window" : "headless", kRounds);
  std::printf("decoder library:           %8.1f frames/s\n", ours);
  std::printf("%s: %8.1f frames/s\n", command.c_str(), theirs);
  std::printf("ratio library/ffmpeg:      %8.2f\n", ours / theirs);
  std::printf("allocations, frames %ld to %ld: %ld (most of %d runs; operator new, every thread)\n",
              kSteadyFrom, kSteadyTo, mostAllocations, kRounds);
  if (mostAllocations != 0) {
    std::fprintf(stderr, "decode_bench: the steady per-frame path allocates\n");
    return 1;
  }
  return 0;
}
