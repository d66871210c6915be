#include "fake_render.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "call_log.h"
#include "script.h"

namespace doubles::render {
namespace {

struct DrawRegistration {
  DRAW_DrawFun fun = nullptr;
  void* user = nullptr;
};

struct State {
  std::mutex mutex;
  Script script;
  std::deque<DRAW_View> scriptedViews;
  uintptr_t nextView = 0x1000;
  std::map<DRAW_View, DrawRegistration> drawFuns;
  std::set<DRAW_View> live;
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

constexpr int32_t kBadView = -1;
constexpr int32_t kWouldHang = -2;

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
    S().idle.wait(lock, [&] { return S().busy.count(view) == 0; });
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

// Calls the view's draw function after a successful presentation.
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

// Runs work() as a call on view, as the real library does: a view not
// allocated (or freed) fails, the view is held for the call, and a call
// from inside a call on the same view by the same thread fails.
template <class Work>
int32_t OnView(DRAW_View view, Work work) {
  if (!Live(view)) {
    return kBadView;
  }
  const ViewCall call(view);
  return call.Held() ? work() : kWouldHang;
}

// A call that presents the view: its result, and on success the draw
// function on the caller's thread.
int32_t Present(DRAW_View view, const char* name) {
  return OnView(view, [&] {
    const int32_t result = Result(name);
    if (result == 0) {
      DrawAfterPresent(view);
    }
    return result;
  });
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
    S().drawFuns.clear();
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

bool FireDraw(DRAW_View view, void* drawValue) {
  DrawRegistration registration;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    auto found = S().drawFuns.find(view);
    if (found == S().drawFuns.end() || found->second.fun == nullptr) {
      return false;
    }
    registration = found->second;
  }
  registration.fun(view, drawValue, registration.user);
  return true;
}

}  // namespace doubles::render

using doubles::Out;
using doubles::render::OnView;
using doubles::render::Present;
using doubles::render::Result;
using doubles::render::S;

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
  const int32_t result = Result("DRAW_AllocView");
  if (result == 0 && view != nullptr) {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (!S().scriptedViews.empty()) {
      *view = S().scriptedViews.front();
      S().scriptedViews.pop_front();
    } else {
      *view = reinterpret_cast<DRAW_View>(S().nextView);
      S().nextView += 0x1000;
    }
    S().live.insert(*view);
  }
  return result;
}

DRAW_API int32_t DRAW_CALL DRAW_FreeView(DRAW_View view) {
  doubles::LogCall("DRAW_FreeView", view);
  return OnView(view, [&] {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().drawFuns.erase(view);
    S().live.erase(view);
    return Result("DRAW_FreeView");
  });
}

DRAW_API int32_t DRAW_CALL DRAW_RegisterDrawFun(DRAW_View view, DRAW_DrawFun fun, void* user) {
  doubles::LogCall("DRAW_RegisterDrawFun", view, fun, user);
  return OnView(view, [&] {
    const int32_t result = Result("DRAW_RegisterDrawFun");
    if (result == 0) {
      std::lock_guard<std::mutex> lock(S().mutex);
      S().drawFuns[view] = {fun, user};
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
  return OnView(view, [] { return Result("DRAW_CreateSurface"); });
}

DRAW_API int32_t DRAW_CALL DRAW_ReleaseSurface(DRAW_View view) {
  doubles::LogCall("DRAW_ReleaseSurface", view);
  return OnView(view, [] { return Result("DRAW_ReleaseSurface"); });
}

DRAW_API int32_t DRAW_CALL DRAW_Display(DRAW_View view, const uint8_t* const* planes,
                                        int32_t frameCount) {
  doubles::AppendCall("DRAW_Display", {doubles::Format(view), doubles::render::Planes(planes),
                                       doubles::Format(frameCount)});
  return Present(view, "DRAW_Display");
}

DRAW_API int32_t DRAW_CALL DRAW_RefreshBackSurface(DRAW_View view) {
  doubles::LogCall("DRAW_RefreshBackSurface", view);
  return Present(view, "DRAW_RefreshBackSurface");
}

}  // extern "C"
