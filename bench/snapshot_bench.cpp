// How long a host waits for a snapshot of mode 0 (one shot at once, on the
// calling thread) through the whole plugin, the real decoder and render
// libraries beneath it: from the call of Play_StartSnapShot to its snapshot
// callback, and to the file being there, for JPEG and BMP at 704x576 and
// 1920x1080 on a file playing headless.
//
//   snapshot_bench [SHOTS]     (default 50 per format and size)
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "playplugin.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each clip is generated if absent, then played on a handle of its own while a batch of shots is
// taken per format, and each batch becomes one table row. Every shot hands the address of a local
// Shot to the callback, which fills in the time, result and file name. TakeShots reads that Shot
// as soon as Play_StartSnapShot returns, without a lock or a wait, so the measurement depends on
// mode 0 running the callback before the call returns. Play_Init comes before the first handle and
// Play_Fini after the last one is freed.
struct Shot {
  Clock::time_point calledBack;
  // Stays at -2 when the callback did not run, so such a shot differs from 0 and counts as failed.
  int32_t result = -2;
  char fileName[1024] = {};
};

void PLAYPLUGIN_CALL OnSnapShot(int32_t /*port*/, const char* fileName, int32_t result,
                                const SnapShotParam* /*param*/, void* user) {
  auto* shot = static_cast<Shot*>(user);
  shot->calledBack = Clock::now();
  shot->result = result;
  // Copied into the Shot so that the name can be used after the callback ends. A null name becomes
  // empty, which the existence check then rejects.
  std::snprintf(shot->fileName, sizeof shot->fileName, "%s", fileName == nullptr ? "" : fileName);
}

struct Media {
  const char* label;
  std::string path;
  std::string ffmpegArguments;
};

struct Timing {
  // Grows in step with fileMs, one entry per successful shot; failed shots are only counted and do
  // not shift the percentiles.
  std::vector<double> callbackMs;
  std::vector<double> fileMs;
  int failed = 0;
  // Size of the last successful shot's file, not a sum or an average.
  uintmax_t bytes = 0;
};

double MsSince(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

Timing TakeShots(PlayHandle* handle, int32_t format, int shots, const std::string& folder) {
  Timing timing;
  SnapShotParam param{};
  param.format = format;
  param.mode = 0;
  param.count = 1;
  std::snprintf(param.folder, sizeof param.folder, "%s", folder.c_str());
  std::snprintf(param.prefix, sizeof param.prefix, "bench");
  for (int i = 0; i < shots; ++i) {
    Shot shot;
    const auto start = Clock::now();
    const int32_t started = Play_StartSnapShot(handle, &param, OnSnapShot, &shot);
    // The existence check runs before the end time is taken, so its cost is part of fileMs.
    const bool there = started == 0 && shot.result == 0 && std::filesystem::exists(shot.fileName);
    const auto end = Clock::now();
    if (!there) {
      ++timing.failed;
      continue;
    }
    timing.callbackMs.push_back(MsSince(start, shot.calledBack));
    timing.fileMs.push_back(MsSince(start, end));
    timing.bytes = std::filesystem::file_size(shot.fileName);
    // Removed outside the timed span, so that a leftover file cannot make a later shot of the same
    // name look successful.
    std::filesystem::remove(shot.fileName);
  }
  return timing;
}

// Plays the file headless and waits for its first shown frame.
PlayHandle* StartPlaying(const std::string& path) {
  PlayHandle* handle = Play_GetPlayHandle();
  if (handle == nullptr) {
    return nullptr;
  }
  if (Play_OpenFile(handle, path.c_str()) != 0 || Play_Play(handle, nullptr) != 0) {
    Play_FreePlayHandle(handle);
    return nullptr;
  }
  // Up to 200 waits of 10 ms, about 2 seconds; the handle is returned even if no frame was counted
  // by then.
  for (int wait = 0; wait < 200 && Play_GetFilePlayedFrames(handle) == 0; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return handle;
}

}  // namespace

int main(int argc, char** argv) {
  const int shots = argc > 1 ? std::atoi(argv[1]) : 50;
  const std::vector<Media> media = {
      {"704x576", "build/bench-media/576p-h264.mp4",
       "-f lavfi -i testsrc2=size=704x576:rate=25 -frames:v 500 -c:v libx264 -preset veryfast "
       "-bf 2 -pix_fmt yuv420p"},
      {"1920x1080", "build/bench-media/1080p-h264.mp4",
       "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 500 -c:v libx264 -preset veryfast "
       "-bf 2 -pix_fmt yuv420p"},
  };
  for (const Media& each : media) {
    if (!bench::EnsureMedia(each.path, each.ffmpegArguments)) {
      std::fprintf(stderr, "cannot make %s\n", each.path.c_str());
      return 1;
    }
  }
  // The process id keeps simultaneous runs apart, so the final remove_all deletes only this run's
  // folder.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("playplugin-snap-bench-" + std::to_string(getpid()));
  Play_Init();
  std::printf(
      "Play_StartSnapShot mode 0 on a file playing headless (paced), %d shots each;\n"
      "ms from the call to the snapshot callback / to the file found after the call\n",
      shots);
  std::printf("%10s %6s %12s %12s %12s %12s %10s %7s\n", "size", "format", "callback med",
              "callback p99", "file med", "file p99", "file size", "failed");
  int status = 0;
  for (const Media& each : media) {
    PlayHandle* handle = StartPlaying(each.path);
    if (handle == nullptr) {
      std::fprintf(stderr, "cannot play %s\n", each.path.c_str());
      status = 1;
      continue;
    }
    for (const int32_t format : {0, 1}) {
      const Timing t = TakeShots(handle, format, shots, folder.string());
      std::printf("%10s %6s %12.1f %12.1f %12.1f %12.1f %7.0f kB %7d\n", each.label,
                  format == 0 ? "JPEG" : "BMP", bench::Percentile(t.callbackMs, 50),
                  bench::Percentile(t.callbackMs, 99), bench::Percentile(t.fileMs, 50),
                  bench::Percentile(t.fileMs, 99), static_cast<double>(t.bytes) / 1024, t.failed);
      // Once 1, the status stays 1, so a failure in any batch reaches the exit code.
      status = t.failed == 0 ? status : 1;
    }
    Play_Stop(handle);
    Play_FreePlayHandle(handle);
  }
  Play_Fini();
  std::filesystem::remove_all(folder);
  return status;
}
