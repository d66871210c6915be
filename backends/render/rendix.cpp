// The render library on X11: views bound to a decoder port, each with at
// most one surface, a presenter for one window.
//
// Locks: the library's lock and a view's lock are never held together, and
// no lock of the library is held while a draw function runs. A view's lock is
// let go before its draw function is called; while it runs, the view is
// marked as drawn by that thread. A call on the view from another thread
// waits (drawEnded) until the draw ends. A call from inside the draw function
// does not wait: DRAW_Display and DRAW_RefreshBackSurface are refused
// (RENDIX_ERR_BUSY), and a surface dropped then (FreeView, ReleaseSurface,
// CreateSurface) is kept until the draw function returns, since the host is
// drawing on it, and destroyed by the drawing thread after it.
#include <malloc.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "log_lines.h"
#include "outside/render.h"
#include "outside/yv12_layout.h"
#include "presenter.h"
#include "rendix_x11.h"
#include "x11_display.h"

namespace {

constexpr uint32_t kFormatFromType1 = 3;
constexpr uint32_t kFormatFromType3 = 2;

struct ReleaseDisplayRef {
  void operator()(Display* display) const { x11::ReleaseDisplay(display); }
};

// A presenter and the reference on the shared display it needs; the
// presenter goes first (so one is emptied with Drop, not by assignment).
struct Surface {
  std::unique_ptr<Display, ReleaseDisplayRef> display;
  std::unique_ptr<x11::Presenter> presenter;

  void Drop() {
    presenter.reset();
    display.reset();
  }
};

// Every field is read and written under mutex only.
struct View {
  int32_t port = 0;
  std::mutex mutex;
  std::condition_variable drawEnded;
  bool freed = false;      // a call that waited for FreeView finds it
  std::thread::id drawer;  // the thread in the draw function, if any
  DRAW_DrawFun drawFun = nullptr;
  void* drawUser = nullptr;
  Surface surface;
  Surface drawnOn;         // the surface drawn on, dropped during the draw
  void* window = nullptr;  // the surface's
  SurfaceDesc desc{};
};

// The views, each shared by the calls on it: a call holds its view without
// holding the library's lock, so a draw function may allocate or free other
// views.
struct Library {
  std::mutex mutex;
  std::map<View*, std::shared_ptr<View>> views;
  std::vector<Display*> started;  // held by the DRAW_Init calls that opened one
};

Library& Lib() {
  static Library library;
  return library;
}

std::shared_ptr<View> FindView(DRAW_View handle) {
  Library& lib = Lib();
  const std::lock_guard<std::mutex> registry(lib.mutex);
  auto found = lib.views.find(static_cast<View*>(handle));
  return found == lib.views.end() ? nullptr : found->second;
}

bool DrawnHere(const View& view) { return view.drawer == std::this_thread::get_id(); }

// Waits, view locked, while another thread is in the view's draw function.
void AwaitOtherDraw(View& view, std::unique_lock<std::mutex>& lock) {
  view.drawEnded.wait(lock,
                      [&view] { return view.drawer == std::thread::id{} || DrawnHere(view); });
}

// Runs work(view, lock) with the view locked once no other thread draws on
// it, or answers RENDIX_ERR_BAD_VIEW.
template <class Work>
int32_t WithView(DRAW_View handle, Work work) {
  const std::shared_ptr<View> view = FindView(handle);
  if (view == nullptr) {
    return RENDIX_ERR_BAD_VIEW;
  }
  std::unique_lock<std::mutex> lock(view->mutex);
  AwaitOtherDraw(*view, lock);
  if (view->freed) {
    return RENDIX_ERR_BAD_VIEW;
  }
  try {
    return work(*view, lock);
  } catch (...) {  // only allocations throw: a picture or a window's state
    return RENDIX_ERR_NO_MEMORY;
  }
}

// Only the drawing thread comes here during a draw. The surface it started
// on is the first one dropped in it: that one is kept for the drawer.
void DropSurface(View& view) {
  if (view.drawer != std::thread::id{} && view.drawnOn.presenter == nullptr) {
    view.drawnOn = std::move(view.surface);
  }
  view.surface.Drop();
}

// A presenter for window on the shared display.
int32_t MakeSurface(void* window, Surface& made) {
  made.display.reset(x11::AcquireDisplay());
  if (made.display == nullptr) {
    return RENDIX_ERR_NO_DISPLAY;
  }
  made.presenter.reset(new (std::nothrow) x11::Presenter(
      made.display.get(), static_cast<Window>(reinterpret_cast<uintptr_t>(window))));
  return made.presenter == nullptr ? RENDIX_ERR_NO_MEMORY : RENDIX_OK;
}

// The surface on a new connection once its own was lost, showing what the
// lost one showed: a refresh paints again when a server can be reached.
int32_t ReviveSurface(View& view) {
  if (!view.surface.presenter->Lost()) {
    return RENDIX_OK;
  }
  Surface made;
  const int32_t result = MakeSurface(view.window, made);
  if (result != RENDIX_OK) {
    return result;
  }
  made.presenter->TakePictureOf(*view.surface.presenter);
  DropSurface(view);
  view.surface = std::move(made);
  return RENDIX_OK;
}

// Runs the draw function, view unlocked, after a frame was presented.
int32_t DrawAfter(View& view, std::unique_lock<std::mutex>& lock, int32_t presented) {
  if (presented != x11::kPresented || view.drawFun == nullptr) {
    return presented;
  }
  const x11::DrawTarget& target = view.surface.presenter->Target();
  RendixDrawInfo info{target.display, target.drawable, target.gc, target.width, target.height};
  const DRAW_DrawFun fun = view.drawFun;
  void* const user = view.drawUser;
  view.drawer = std::this_thread::get_id();
  lock.unlock();
  fun(&view, &info, user);
  lock.lock();
  view.drawer = std::thread::id{};
  const Surface done = std::move(view.drawnOn);  // destroyed on return, unlocked
  lock.unlock();
  view.drawEnded.notify_all();
  return presented;
}

}  // namespace

extern "C" {

DRAW_API int32_t DRAW_CALL DRAW_Init(int32_t* /*reserved*/) {
  Display* display = x11::AcquireDisplay();
  if (display == nullptr) {
    return RENDIX_ERR_NO_DISPLAY;
  }
  try {
    const std::lock_guard<std::mutex> lock(Lib().mutex);
    Lib().started.push_back(display);
  } catch (const std::bad_alloc&) {
    x11::ReleaseDisplay(display);
    return RENDIX_ERR_NO_MEMORY;
  }
  return RENDIX_OK;
}

DRAW_API int32_t DRAW_CALL DRAW_Release(void) {
  Display* display = nullptr;
  {
    const std::lock_guard<std::mutex> lock(Lib().mutex);
    if (Lib().started.empty()) {
      return RENDIX_OK;
    }
    display = Lib().started.back();
    Lib().started.pop_back();
  }
  x11::ReleaseDisplay(display);
  return RENDIX_OK;
}

DRAW_API int32_t DRAW_CALL DRAW_AllocView(int32_t port, DRAW_View* view) {
  if (view == nullptr) {
    return RENDIX_ERR_BAD_ARGUMENT;
  }
  std::shared_ptr<View> made;
  try {
    made = std::make_shared<View>();
  } catch (const std::bad_alloc&) {
    return RENDIX_ERR_NO_MEMORY;
  }
  made->port = port;
  {
    const std::lock_guard<std::mutex> lock(Lib().mutex);
    try {
      Lib().views.emplace(made.get(), made);
    } catch (const std::bad_alloc&) {
      return RENDIX_ERR_NO_MEMORY;
    }
  }
  *view = made.get();
  return RENDIX_OK;
}

DRAW_API int32_t DRAW_CALL DRAW_FreeView(DRAW_View handle) {
  std::shared_ptr<View> view;
  bool last = false;
  {
    const std::lock_guard<std::mutex> lock(Lib().mutex);
    auto found = Lib().views.find(static_cast<View*>(handle));
    if (found == Lib().views.end()) {
      return RENDIX_ERR_BAD_VIEW;
    }
    view = std::move(found->second);
    Lib().views.erase(found);
    last = Lib().views.empty();
  }
  {
    std::unique_lock<std::mutex> lock(view->mutex);
    AwaitOtherDraw(*view, lock);
    DropSurface(*view);
    view->freed = true;
  }
  if (last) {
    // What the views' pictures took goes back to the system, not to the
    // allocator's free lists, once no view is left to reuse it.
    malloc_trim(0);
  }
  return RENDIX_OK;
}

DRAW_API int32_t DRAW_CALL DRAW_RegisterDrawFun(DRAW_View handle, DRAW_DrawFun fun, void* user) {
  return WithView(handle, [&](View& view, std::unique_lock<std::mutex>& /*lock*/) {
    view.drawFun = fun;
    view.drawUser = user;
    return RENDIX_OK;
  });
}

DRAW_API int32_t DRAW_CALL DRAW_CreateSurface(DRAW_View handle, void* window,
                                              int32_t /*surfaceCount*/, const SurfaceDesc* desc,
                                              int32_t /*descCount*/, int32_t /*flags*/) {
  return WithView(handle, [&](View& view, std::unique_lock<std::mutex>& /*lock*/) -> int32_t {
    if (window == nullptr || desc == nullptr || desc->width == 0 || desc->height == 0) {
      return RENDIX_ERR_BAD_ARGUMENT;
    }
    if (desc->renderFormat != kFormatFromType1 && desc->renderFormat != kFormatFromType3) {
      return RENDIX_ERR_UNSUPPORTED;
    }
    DropSurface(view);
    Surface made;
    const int32_t result = MakeSurface(window, made);
    if (result != RENDIX_OK) {
      return result;
    }
    view.surface = std::move(made);
    view.window = window;
    view.desc = *desc;
    return RENDIX_OK;
  });
}

DRAW_API int32_t DRAW_CALL DRAW_ReleaseSurface(DRAW_View handle) {
  return WithView(handle, [](View& view, std::unique_lock<std::mutex>& /*lock*/) {
    DropSurface(view);
    return RENDIX_OK;
  });
}

DRAW_API int32_t DRAW_CALL DRAW_Display(DRAW_View handle, const uint8_t* const* planes,
                                        int32_t /*frameCount*/) {
  return WithView(handle, [&](View& view, std::unique_lock<std::mutex>& lock) -> int32_t {
    if (DrawnHere(view)) {
      return RENDIX_ERR_BUSY;
    }
    if (view.surface.presenter == nullptr) {
      return RENDIX_ERR_NO_SURFACE;
    }
    if (planes == nullptr) {
      return RENDIX_ERR_BAD_ARGUMENT;
    }
    // The frame is laid out as yv12::Of says; of a surface of odd size
    // (never made by the plugin, whose frames are of even size) only the
    // even part is shown, which is all that layout's chroma planes cover.
    const auto width = static_cast<int32_t>(view.desc.width);
    const auto height = static_cast<int32_t>(view.desc.height);
    const yv12::Layout layout = yv12::Of(width, height);
    const uint8_t* const yuv[3] = {planes[0], planes[1], planes[2]};
    const int32_t strides[3] = {width, layout.chromaWidth, layout.chromaWidth};
    return DrawAfter(view, lock,
                     view.surface.presenter->Present(yuv, strides, yv12::Even(width),
                                                     yv12::Even(height), x11::Crop{}));
  });
}

DRAW_API int32_t DRAW_CALL DRAW_RefreshBackSurface(DRAW_View handle) {
  return WithView(handle, [](View& view, std::unique_lock<std::mutex>& lock) -> int32_t {
    if (DrawnHere(view)) {
      return RENDIX_ERR_BUSY;
    }
    if (view.surface.presenter == nullptr) {
      return RENDIX_ERR_NO_SURFACE;
    }
    const int32_t revived = ReviveSurface(view);
    if (revived != RENDIX_OK) {
      return revived;
    }
    return DrawAfter(view, lock, view.surface.presenter->Repaint());
  });
}

}  // extern "C"

extern "C" DRAW_API int DRAW_Linux_SetLogSink(RendixLogSink sink, void* context) {
  log_lines::SetSink(sink, context);
  return 1;
}
