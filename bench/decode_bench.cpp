// Frames per second of a 1920x1080 H.264 file played headless through the
// decoder library as fast as it decodes, beside ffmpeg decoding the same
// file with as many threads. Makes the file with the ffmpeg CLI when it is
// not there yet.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "outside/decoder.h"
#include "qs71_linux.h"

namespace {

struct Run {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  long frames = 0;
};

void QS71_CALL CountFrame(const DisplayInfo* info) {
  auto* run = static_cast<Run*>(info->user);
  std::lock_guard<std::mutex> lock(run->mutex);
  ++run->frames;
}

void QS71_CALL EndOfFile(int32_t, void* user) {
  auto* run = static_cast<Run*>(user);
  std::lock_guard<std::mutex> lock(run->mutex);
  run->done = true;
  run->ended.notify_all();
}

std::string Output(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");  // NOLINT(cert-env33-c): the bench's own commands
  if (pipe == nullptr) {
    return text;
  }
  char buffer[4096];
  size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    text.append(buffer, read);
  }
  pclose(pipe);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string file = argc > 1 ? argv[1] : "build/bench-1080p.mp4";
  if (!std::filesystem::exists(file)) {
    std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 500 "
                 "-c:v libx264 -preset veryfast -bf 2 -pix_fmt yuv420p '" +
                 file + "'")
                    .c_str());
  }
  int32_t port = -1;
  Run run;
  if (QS71_Vexo_GetPort(&port) == 0 || QS71_Vexo_OpenFile(port, file.c_str()) == 0) {
    std::fprintf(stderr, "cannot open %s\n", file.c_str());
    return 1;
  }
  QS71_Vexo_SetDisplayCallBackEx(port, CountFrame, &run);
  QS71_Vexo_SetFileEndCallback(port, EndOfFile, &run);
  QS71_Linux_SetPacing(port, 0);
  const auto start = std::chrono::steady_clock::now();
  QS71_Vexo_Play(port, nullptr);
  {
    std::unique_lock<std::mutex> lock(run.mutex);
    run.ended.wait(lock, [&] { return run.done; });
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  QS71_Vexo_FreePort(port);
  const double ours = static_cast<double>(run.frames) / seconds;

  const unsigned threads = std::thread::hardware_concurrency();
  const auto ffmpegStart = std::chrono::steady_clock::now();
  Output("ffmpeg -v error -threads " + std::to_string(threads) + " -i '" + file +
         "' -f null - 2>&1");
  const double ffmpegSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - ffmpegStart).count();
  const double theirs = static_cast<double>(run.frames) / ffmpegSeconds;
  std::printf("file: %s, %ld frames, %u threads\n", file.c_str(), run.frames, threads);
  std::printf("decoder library, headless: %8.1f frames/s\n", ours);
  std::printf("ffmpeg -f null:            %8.1f frames/s\n", theirs);
  std::printf("ratio:                     %8.2f\n", ours / theirs);
  return 0;
}
