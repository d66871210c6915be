// What presenting one decoded frame costs: a 1920x1080 picture converted and
// scaled into a 960x540 window (and into one of the picture's own size),
// put through the X server; and what many channels presenting at once on the
// process's one connection each get. Needs a display (scripts/bench starts
// Xvfb, 1920x1080).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench_window.h"
#include "outside/render.h"
#include "rendix_x11.h"

namespace {

void PresentFrame(benchmark::State& state) {
  const auto width = static_cast<uint32_t>(state.range(0));
  const auto height = static_cast<uint32_t>(state.range(1));
  const auto windowWidth = static_cast<unsigned>(state.range(2));
  const auto windowHeight = static_cast<unsigned>(state.range(3));
  const bench::BenchWindow shown(windowWidth, windowHeight);
  if (!shown.Open()) {
    state.SkipWithError("no X display");
    return;
  }
  const Window window = shown.Id();

  int32_t reserved = 0;
  DRAW_Init(&reserved);
  DRAW_View view = nullptr;
  DRAW_AllocView(0, &view);
  const SurfaceDesc desc{width, height, 3 * width / 2, 3 * width / 4, 2, 3};
  DRAW_CreateSurface(view, reinterpret_cast<void*>(window), 1, &desc, 1, 0);
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3 / 2);
  for (size_t i = 0; i < frame.size(); ++i) {
    frame[i] = static_cast<uint8_t>(i * 7);
  }
  const size_t luma = static_cast<size_t>(width) * height;
  const uint8_t* planes[3] = {frame.data(), frame.data() + luma * 5 / 4, frame.data() + luma};
  for (auto _ : state) {
    if (DRAW_Display(view, planes, 1) != RENDIX_OK) {
      state.SkipWithError("DRAW_Display failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  DRAW_FreeView(view);
  DRAW_Release();
}

BENCHMARK(PresentFrame)
    ->Args({1920, 1080, 960, 540})
    ->Args({1920, 1080, 1920, 1080})
    ->Args({704, 576, 704, 576})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Channels of a grid, each on a thread of its own presenting 704x576 pictures
// into its own 160x128 window: the render library's views all share the
// process's one display connection. frames_per_s is what one channel gets,
// the average of them all.
void PresentChannels(benchmark::State& state) {
  constexpr uint32_t kWidth = 704;
  constexpr uint32_t kHeight = 576;
  constexpr int kCellWidth = 160;
  constexpr int kCellHeight = 128;
  constexpr int kColumns = 1920 / kCellWidth;
  const int cell = state.thread_index();
  const bench::BenchWindow shown(kCellWidth, kCellHeight, cell % kColumns * kCellWidth,
                                 cell / kColumns * kCellHeight);
  if (!shown.Open()) {
    state.SkipWithError("no X display");
    return;
  }
  int32_t reserved = 0;
  DRAW_Init(&reserved);
  DRAW_View view = nullptr;
  DRAW_AllocView(cell, &view);
  const SurfaceDesc desc{kWidth, kHeight, 3 * kWidth / 2, 3 * kWidth / 4, 2, 3};
  DRAW_CreateSurface(view, reinterpret_cast<void*>(shown.Id()), 1, &desc, 1, 0);
  std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
  for (size_t i = 0; i < frame.size(); ++i) {
    frame[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(cell));
  }
  const size_t luma = static_cast<size_t>(kWidth) * kHeight;
  const uint8_t* planes[3] = {frame.data(), frame.data() + luma * 5 / 4, frame.data() + luma};
  for (auto _ : state) {
    if (DRAW_Display(view, planes, 1) != RENDIX_OK) {
      state.SkipWithError("DRAW_Display failed");
      break;
    }
  }
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
  DRAW_FreeView(view);
  DRAW_Release();
}

BENCHMARK(PresentChannels)->Threads(16)->Threads(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
