// The paths the plugin runs once per frame or once per failing call: the
// display callback (zoom off, zoom on), the four callback trampolines beside
// a direct call of the same host callback, and recording and taking an error
// on 1, 4 and 16 threads. Each reports its operator-new allocations per
// iteration and fails when there is any: none of these paths may allocate.
// The decoder is the test double; the render library is a null one, so the
// figures are the plugin's own.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "allocation_counter.h"
#include "bench_window.h"
#include "fake_decoder.h"
#include "frame/error_registry.h"
#include "handle/display_callback.h"
#include "handle/forwarding.h"
#include "handle/play_handle.h"
#include "platform/os.h"
#include "playplugin.h"

namespace {

constexpr int32_t kWidth = 704;
constexpr int32_t kHeight = 576;
constexpr int32_t kZoomWidth = 352;
constexpr int32_t kZoomHeight = 288;
PlayWindow const kFakeZoomWindow = reinterpret_cast<PlayWindow>(0x9900);
void* const kHostUser = reinterpret_cast<void*>(0xBEE0);

// Runs body once per iteration while counting the calling thread's
// allocations; reports them per iteration and fails the run when any.
template <class Body>
void MeasureWithoutAllocating(benchmark::State& state, Body body) {
  long allocations = 0;
  {
    testing_support::AllocationCount count;
    for (auto _ : state) {
      body();
    }
    allocations = count.Allocations();
  }
  state.counters["allocs/iter"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  if (allocations != 0) {
    state.SkipWithError("allocated on a per-frame path");
  }
}

// Host callbacks: they only keep their arguments alive.
void PLAYPLUGIN_CALL HostDraw(int32_t port, void* drawValue, void* user) {
  benchmark::DoNotOptimize(port);
  benchmark::DoNotOptimize(drawValue);
  benchmark::DoNotOptimize(user);
}
void PLAYPLUGIN_CALL HostPortEvent(int32_t port, void* user) {
  benchmark::DoNotOptimize(port);
  benchmark::DoNotOptimize(user);
}
void PLAYPLUGIN_CALL HostDecodeData(int32_t port, const uint8_t* data, int32_t size,
                                    const DecodeFrameInfo* info, void* user) {
  benchmark::DoNotOptimize(port);
  benchmark::DoNotOptimize(data);
  benchmark::DoNotOptimize(size);
  benchmark::DoNotOptimize(info->stamp);
  benchmark::DoNotOptimize(user);
}

void FixedZoomWindowSize(void* /*window*/, int32_t* width, int32_t* height) {
  *width = kZoomWidth;
  *height = kZoomHeight;
}

// A handle on the decoder double, playing a stream; freed at the end.
class PlayingHandle {
 public:
  PlayingHandle() : handle_(Play_GetPlayHandle()) {
    doubles::decoder::Reset();
    doubles::decoder::SetPictureSize(kWidth, kHeight);
    if (handle_ != nullptr) {
      ok_ = Play_OpenStream(handle_, nullptr, 0, 409600) == 0 &&
            Play_Play(handle_, reinterpret_cast<PlayWindow>(0x7700)) == 0;
    }
  }
  ~PlayingHandle() {
    if (handle_ != nullptr) {
      Play_LeaveDigitalZoom(handle_);
      Play_Stop(handle_);
      Play_FreePlayHandle(handle_);
    }
    doubles::decoder::Reset();
  }
  PlayingHandle(const PlayingHandle&) = delete;
  PlayingHandle& operator=(const PlayingHandle&) = delete;

  PlayHandle* get() const { return handle_; }
  bool ok() const { return ok_; }

 private:
  PlayHandle* handle_;
  bool ok_ = false;
};

// A 704x576 picture as the decoder hands it to the display callback.
struct ShownFrame {
  explicit ShownFrame(PlayHandle* handle) : pixels(kWidth * kHeight * 3 / 2, 0x80) {
    info.frame = pixels.data();
    info.frameSize = static_cast<int32_t>(pixels.size());
    info.width = kWidth;
    info.height = kHeight;
    info.frameType = 3;
    info.user = handle;
  }
  std::vector<uint8_t> pixels;
  DisplayInfo info{};
};

void DisplayZoomOff(benchmark::State& state) {
  PlayingHandle handle;
  if (!handle.ok()) {
    state.SkipWithError("no playing handle");
    return;
  }
  ShownFrame shown(handle.get());
  MeasureWithoutAllocating(state, [&] { OnDisplay(&shown.info); });
}
BENCHMARK(DisplayZoomOff);

// Zoom on, drawing into a null render library; the zoom window's size comes
// from a fixed reader, or from the X server when a window is given.
void RunZoomOn(benchmark::State& state, PlayWindow zoomWindow) {
  PlayingHandle handle;
  if (!handle.ok() || Play_EnterDigitalZoom(handle.get(), zoomWindow, HostDraw, kHostUser) != 0) {
    state.SkipWithError("digital zoom not entered");
    return;
  }
  ShownFrame shown(handle.get());
  OnDisplay(&shown.info);  // makes the surface
  MeasureWithoutAllocating(state, [&] { OnDisplay(&shown.info); });
}

void DisplayZoomOn(benchmark::State& state) {
  os::SetWindowSizeReader(FixedZoomWindowSize);
  RunZoomOn(state, kFakeZoomWindow);
  os::SetWindowSizeReader(nullptr);
}
BENCHMARK(DisplayZoomOn);

// The same with the client size of a real X window read at every frame.
void DisplayZoomOnXWindow(benchmark::State& state) {
  const bench::BenchWindow zoomWindow(kZoomWidth, kZoomHeight);
  if (!zoomWindow.Open()) {
    state.SkipWithError("no X display");
    return;
  }
  RunZoomOn(state, reinterpret_cast<PlayWindow>(zoomWindow.Id()));
}
BENCHMARK(DisplayZoomOnXWindow)->UseRealTime();

// A handle with all four host callbacks set (no port needed for calling the
// trampolines directly).
class CallbackHandle {
 public:
  CallbackHandle() : handle_(Play_GetPlayHandle()) {
    if (handle_ != nullptr) {
      Play_SetDrawCallback(handle_, HostDraw, kHostUser);
      Play_SetFileEndCallback(handle_, HostPortEvent, kHostUser);
      Play_SetEncTypeChangeCallBack(handle_, HostPortEvent, kHostUser);
      Play_SetDecodeDataCallBack(handle_, HostDecodeData, kHostUser);
    }
  }
  ~CallbackHandle() { Play_FreePlayHandle(handle_); }
  CallbackHandle(const CallbackHandle&) = delete;
  CallbackHandle& operator=(const CallbackHandle&) = delete;

  void* user() const { return handle_; }

 private:
  PlayHandle* handle_;
};

void* const kDrawValue = reinterpret_cast<void*>(0xD0);
constexpr int32_t kDecoderPort = 7;

void DrawTrampoline(benchmark::State& state) {
  CallbackHandle handle;
  void* user = handle.user();
  MeasureWithoutAllocating(state, [&] {
    benchmark::DoNotOptimize(user);
    OnDraw(kDecoderPort, kDrawValue, user);
  });
}
BENCHMARK(DrawTrampoline);

void DrawDirect(benchmark::State& state) {
  PlayDrawCallback callback = HostDraw;
  MeasureWithoutAllocating(state, [&] {
    benchmark::DoNotOptimize(callback);
    callback(0, kDrawValue, kHostUser);
  });
}
BENCHMARK(DrawDirect);

void FileEndTrampoline(benchmark::State& state) {
  CallbackHandle handle;
  void* user = handle.user();
  MeasureWithoutAllocating(state, [&] {
    benchmark::DoNotOptimize(user);
    OnFileEnd(kDecoderPort, user);
  });
}
BENCHMARK(FileEndTrampoline);

void EncTypeChangeTrampoline(benchmark::State& state) {
  CallbackHandle handle;
  void* user = handle.user();
  MeasureWithoutAllocating(state, [&] {
    benchmark::DoNotOptimize(user);
    OnEncTypeChange(kDecoderPort, user);
  });
}
BENCHMARK(EncTypeChangeTrampoline);

// The file-end and encoding-change callbacks share this shape.
void PortEventDirect(benchmark::State& state) {
  PlayFileEndCallback callback = HostPortEvent;
  MeasureWithoutAllocating(state, [&] {
    benchmark::DoNotOptimize(callback);
    callback(0, kHostUser);
  });
}
BENCHMARK(PortEventDirect);

void DecodeDataTrampoline(benchmark::State& state) {
  CallbackHandle handle;
  void* user = handle.user();
  const uint8_t data[16] = {};
  const QS71_FrameInfo frameInfo{kWidth, kHeight, 40, 3, 25};
  MeasureWithoutAllocating(state, [&] {
    benchmark::DoNotOptimize(user);
    OnDecodeData(kDecoderPort, data, sizeof data, &frameInfo, user, 0);
  });
}
BENCHMARK(DecodeDataTrampoline);

void DecodeDataDirect(benchmark::State& state) {
  PlayDecodeDataCallback callback = HostDecodeData;
  const uint8_t data[16] = {};
  const DecodeFrameInfo info{kWidth, kHeight, 40, 3};
  MeasureWithoutAllocating(state, [&] {
    benchmark::DoNotOptimize(callback);
    callback(0, data, sizeof data, &info, kHostUser);
  });
}
BENCHMARK(DecodeDataDirect);

// A failing call's recording and the host reading it back, on several
// threads at once. Each thread's first recording makes its entry; that is
// done before counting.
void RecordAndTakeError(benchmark::State& state) {
  CPlaySDKError* registry = CPlaySDKError::GetInstance();
  registry->RecordError(5);
  registry->TakeError();
  MeasureWithoutAllocating(state, [&] {
    registry->RecordError(5);
    benchmark::DoNotOptimize(registry->TakeError());
  });
}
BENCHMARK(RecordAndTakeError)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// The calling thread's id, which the error registry and the handle locks
// read at every call: a peer for the figures above.
void CurrentThreadId(benchmark::State& state) {
  MeasureWithoutAllocating(state, [] { benchmark::DoNotOptimize(os::CurrentThreadId()); });
}
BENCHMARK(CurrentThreadId);

}  // namespace

BENCHMARK_MAIN();
