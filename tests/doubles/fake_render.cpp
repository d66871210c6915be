#include "fake_render.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "call_log.h"
#include "script.h"
// Last: the Linux library's header brings in Xlib's macros.
#include "render_errors.h"

namespace doubles::render {
namespace {

struct DrawRegistration {
  DRAW_DrawFun fun = nullptr;
  void* user = nullptr;
};

struct Surface {
  uint32_t width = 0;
  uint32_t height = 0;
  bool shown = false;  // a frame was put into it: a repaint has one to show
};

struct ViewState {
  DrawRegistration drawing;
  std::optional<Surface> surface;
};

struct State {
  std::mutex mutex;
  Script script;
  std::deque<DRAW_View> scriptedViews;
  uintptr_t nextView = 0x1000;
  std::map<DRAW_View, ViewState> live;
  int misused = 0;
  bool drawOnPresent = true;
  void* drawValue = nullptr;
  // Views inside a call, and the thread making it: the real library runs
  // one call per view at a time and holds the view during its draw
  // function, so a second call waits, and one from the same thread (from
  // inside the draw function) would never return.
  std::map<DRAW_View, std::thread::id> busy;
  std::condition_variable idle;
  int selfBlocked = 0;
  int waiting = 0;  // calls waiting for their view now
};

State& S() {
  static State state;
  return state;
}

int32_t Result(const char* name) { return As<int32_t>(S().script.Next(name, 0)); }

// False (and counted) when view is not a live view.
bool Live(DRAW_View view) {
  std::lock_guard<std::mutex> lock(S().mutex);
  if (S().live.count(view) != 0) {
    return true;
  }
  ++S().misused;
  return false;
}

constexpr int32_t kWouldHang = -2;
constexpr uint32_t kFormatFromType1 = 3;
constexpr uint32_t kFormatFromType3 = 2;
constexpr uint32_t kSmallestShown = 2;  // of an odd size only the even part is shown

// Holds a view for one call, as the real library's per-view lock does.
class ViewCall {
 public:
  explicit ViewCall(DRAW_View view) : view_(view) {
    std::unique_lock<std::mutex> lock(S().mutex);
    auto found = S().busy.find(view);
    if (found != S().busy.end() && found->second == std::this_thread::get_id()) {
      ++S().selfBlocked;
      return;
    }
    if (S().busy.count(view) != 0) {
      ++S().waiting;
      S().idle.notify_all();  // for AwaitWaitingCalls
      S().idle.wait(lock, [&] { return S().busy.count(view) == 0; });
      --S().waiting;
    }
    S().busy[view] = std::this_thread::get_id();
    held_ = true;
  }
  ~ViewCall() {
    if (held_) {
      {
        std::lock_guard<std::mutex> lock(S().mutex);
        S().busy.erase(view_);
      }
      S().idle.notify_all();
    }
  }
  ViewCall(const ViewCall&) = delete;
  ViewCall& operator=(const ViewCall&) = delete;
  // False when the call came from inside a call on the same view.
  bool Held() const { return held_; }

 private:
  DRAW_View view_;
  bool held_ = false;
};

// Runs work() as a call on view, as the real library does: a view not
// allocated (or freed) is refused, the view is held for the call, a call
// from inside a call on the same view by the same thread fails, and one that
// waited for a FreeView finds the view gone. work runs without the fake's
// lock (a draw function may call in) and takes it through WithState.
template <class Work>
int32_t OnView(DRAW_View view, Work work) {
  if (!Live(view)) {
    return RENDIX_ERR_BAD_VIEW;
  }
  const ViewCall call(view);
  if (!call.Held()) {
    return kWouldHang;
  }
  if (!Live(view)) {
    return RENDIX_ERR_BAD_VIEW;
  }
  return work();
}

// Runs change(state of view) under the fake's lock. Only from inside
// OnView's work: the view is held and live, so none frees it meanwhile.
template <class Change>
auto WithState(DRAW_View view, Change change) {
  std::lock_guard<std::mutex> lock(S().mutex);
  return change(S().live[view]);
}

void DrawAfterPresent(DRAW_View view) {
  void* drawValue = nullptr;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (!S().drawOnPresent) {
      return;
    }
    drawValue = S().drawValue;
  }
  FireDraw(view, drawValue);
}

// The result of a presentation not refused, and on success the draw
// function, on the caller's thread.
int32_t Presented(DRAW_View view, const char* name) {
  const int32_t result = Result(name);
  if (result == RENDIX_OK) {
    DrawAfterPresent(view);
  }
  return result;
}

int32_t SurfaceRefusal(const SurfaceDesc* desc, const void* window) {
  if (window == nullptr || desc == nullptr || desc->width == 0 || desc->height == 0) {
    return RENDIX_ERR_BAD_ARGUMENT;
  }
  if (desc->renderFormat != kFormatFromType1 && desc->renderFormat != kFormatFromType3) {
    return RENDIX_ERR_UNSUPPORTED;
  }
  return RENDIX_OK;
}

// Takes a frame into the view's surface, which keeps it for a repaint; or
// the refusal.
int32_t TakeFrame(ViewState& state, const uint8_t* const* planes) {
  if (!state.surface) {
    return RENDIX_ERR_NO_SURFACE;
  }
  if (planes == nullptr || planes[0] == nullptr || planes[1] == nullptr || planes[2] == nullptr ||
      state.surface->width < kSmallestShown || state.surface->height < kSmallestShown) {
    return RENDIX_ERR_BAD_ARGUMENT;
  }
  state.surface->shown = true;
  return RENDIX_OK;
}

int32_t RepaintRefusal(const ViewState& state) {
  if (!state.surface) {
    return RENDIX_ERR_NO_SURFACE;
  }
  return state.surface->shown ? RENDIX_OK : RENDIX_ERR_NOTHING_SHOWN;
}

std::string Words(const SurfaceDesc* desc) {
  if (desc == nullptr) {
    return "null";
  }
  const uint32_t words[6] = {desc->width,     desc->height,       desc->reserved1,
                             desc->reserved2, desc->renderFormat, desc->reserved3};
  std::string text = "{";
  for (int i = 0; i < 6; ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(words[i]);
  }
  return text + "}";
}

std::string Planes(const uint8_t* const* planes) {
  if (planes == nullptr) {
    return "null";
  }
  return "[" + Format(planes[0]) + ", " + Format(planes[1]) + ", " + Format(planes[2]) + "]";
}

}  // namespace

void Reset() {
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().scriptedViews.clear();
    S().nextView = 0x1000;
    S().live.clear();
    S().misused = 0;
    S().drawOnPresent = true;
    S().drawValue = nullptr;
    S().selfBlocked = 0;
  }
  S().script.Clear();
  ClearCalls();
}

void Returns(const std::string& op, double value) { S().script.Returns(op, value); }
void ReturnsOnCall(const std::string& op, int nth, double value) {
  S().script.ReturnsOnCall(op, nth, value);
}
int CallCount(const std::string& op) { return S().script.CallCount(op); }

int MisusedViews() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().misused;
}

int LiveViews() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return static_cast<int>(S().live.size());
}

void SetViews(const std::vector<DRAW_View>& views) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().scriptedViews.assign(views.begin(), views.end());
}

void DrawOnPresent(bool enabled, void* drawValue) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().drawOnPresent = enabled;
  S().drawValue = drawValue;
}

int SelfBlockedCalls() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().selfBlocked;
}

bool AwaitWaitingCalls(int count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(S().mutex);
  return S().idle.wait_for(lock, limit, [&] { return S().waiting >= count; });
}

bool FireDraw(DRAW_View view, void* drawValue) {
  DrawRegistration registration;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    auto found = S().live.find(view);
    if (found == S().live.end() || found->second.drawing.fun == nullptr) {
      return false;
    }
    registration = found->second.drawing;
  }
  registration.fun(view, drawValue, registration.user);
  return true;
}

}  // namespace doubles::render

using doubles::Out;
using doubles::render::OnView;
using doubles::render::Presented;
using doubles::render::Result;
using doubles::render::S;
using doubles::render::ViewState;
using doubles::render::WithState;

extern "C" {

DRAW_API int32_t DRAW_CALL DRAW_Init(int32_t* reserved) {
  doubles::LogCall("DRAW_Init", Out<int32_t>{reserved});
  return Result("DRAW_Init");
}

DRAW_API int32_t DRAW_CALL DRAW_Release(void) {
  doubles::LogCall("DRAW_Release");
  return Result("DRAW_Release");
}

DRAW_API int32_t DRAW_CALL DRAW_AllocView(int32_t port, DRAW_View* view) {
  doubles::LogCall("DRAW_AllocView", port, Out<DRAW_View>{view});
  if (view == nullptr) {
    return RENDIX_ERR_BAD_ARGUMENT;
  }
  const int32_t result = Result("DRAW_AllocView");
  if (result == RENDIX_OK) {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (!S().scriptedViews.empty()) {
      *view = S().scriptedViews.front();
      S().scriptedViews.pop_front();
    } else {
      *view = reinterpret_cast<DRAW_View>(S().nextView);
      S().nextView += 0x1000;
    }
    S().live[*view] = ViewState{};
  }
  return result;
}

DRAW_API int32_t DRAW_CALL DRAW_FreeView(DRAW_View view) {
  doubles::LogCall("DRAW_FreeView", view);
  return OnView(view, [&] {
    {
      std::lock_guard<std::mutex> lock(S().mutex);
      S().live.erase(view);
    }
    return Result("DRAW_FreeView");
  });
}

DRAW_API int32_t DRAW_CALL DRAW_RegisterDrawFun(DRAW_View view, DRAW_DrawFun fun, void* user) {
  doubles::LogCall("DRAW_RegisterDrawFun", view, fun, user);
  return OnView(view, [&] {
    const int32_t result = Result("DRAW_RegisterDrawFun");
    if (result == RENDIX_OK) {
      WithState(view, [&](ViewState& state) { state.drawing = {fun, user}; });
    }
    return result;
  });
}

DRAW_API int32_t DRAW_CALL DRAW_CreateSurface(DRAW_View view, void* window, int32_t surfaceCount,
                                              const SurfaceDesc* desc, int32_t descCount,
                                              int32_t flags) {
  doubles::AppendCall(
      "DRAW_CreateSurface",
      {doubles::Format(view), doubles::Format(window), doubles::Format(surfaceCount),
       doubles::render::Words(desc), doubles::Format(descCount), doubles::Format(flags)});
  return OnView(view, [&] {
    const int32_t refused = doubles::render::SurfaceRefusal(desc, window);
    if (refused != RENDIX_OK) {
      return refused;
    }
    const int32_t result = Result("DRAW_CreateSurface");
    WithState(view, [&](ViewState& state) {
      state.surface.reset();
      if (result == RENDIX_OK) {
        state.surface = doubles::render::Surface{desc->width, desc->height, false};
      }
    });
    return result;
  });
}

DRAW_API int32_t DRAW_CALL DRAW_ReleaseSurface(DRAW_View view) {
  doubles::LogCall("DRAW_ReleaseSurface", view);
  return OnView(view, [&] {
    const int32_t result = Result("DRAW_ReleaseSurface");
    if (result == RENDIX_OK) {
      WithState(view, [](ViewState& state) { state.surface.reset(); });
    }
    return result;
  });
}

DRAW_API int32_t DRAW_CALL DRAW_Display(DRAW_View view, const uint8_t* const* planes,
                                        int32_t frameCount) {
  doubles::AppendCall("DRAW_Display", {doubles::Format(view), doubles::render::Planes(planes),
                                       doubles::Format(frameCount)});
  return OnView(view, [&] {
    const int32_t refused = WithState(
        view, [&](ViewState& state) { return doubles::render::TakeFrame(state, planes); });
    return refused != RENDIX_OK ? refused : Presented(view, "DRAW_Display");
  });
}

DRAW_API int32_t DRAW_CALL DRAW_RefreshBackSurface(DRAW_View view) {
  doubles::LogCall("DRAW_RefreshBackSurface", view);
  return OnView(view, [&] {
    const int32_t refused = WithState(
        view, [](const ViewState& state) { return doubles::render::RepaintRefusal(state); });
    return refused != RENDIX_OK ? refused : Presented(view, "DRAW_RefreshBackSurface");
  });
}

}  // extern "C"
