// The render library on X11: views bound to a decoder port, each with at
// most one surface, a presenter for one window.
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "outside/render.h"
#include "outside/yv12_layout.h"
#include "presenter.h"
#include "rendix_x11.h"
#include "x11_display.h"

namespace {

constexpr uint32_t kFormatFromType1 = 3;
constexpr uint32_t kFormatFromType3 = 2;

struct View {
  int32_t port = 0;
  std::mutex mutex;    // one call on the view at a time; FreeView waits for it
  bool freed = false;  // under mutex: a call that waited for FreeView finds it
  DRAW_DrawFun drawFun = nullptr;
  void* drawUser = nullptr;
  Display* display = nullptr;  // held while a surface exists
  std::unique_ptr<x11::Presenter> presenter;
  SurfaceDesc desc{};
  RendixDrawInfo drawInfo{};
};

// The views, each shared by the calls on it: a call holds its view without
// holding the library's lock, so a draw function may allocate or free other
// views while its own view is held.
struct Library {
  std::mutex mutex;
  std::map<View*, std::shared_ptr<View>> views;
  int starts = 0;  // DRAW_Init calls that opened the display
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

// Runs work(view) with the view locked, or answers RENDIX_ERR_BAD_VIEW.
template <class Work>
int32_t WithView(DRAW_View handle, Work work) {
  const std::shared_ptr<View> view = FindView(handle);
  if (view == nullptr) {
    return RENDIX_ERR_BAD_VIEW;
  }
  const std::lock_guard<std::mutex> lock(view->mutex);
  if (view->freed) {
    return RENDIX_ERR_BAD_VIEW;
  }
  return work(*view);
}

void DropSurface(View& view) {
  view.presenter.reset();
  if (view.display != nullptr) {
    x11::ReleaseDisplay();
    view.display = nullptr;
  }
}

int32_t DrawAfter(View& view, int32_t presented) {
  if (presented == x11::kPresented && view.drawFun != nullptr) {
    const x11::DrawTarget& target = view.presenter->Target();
    view.drawInfo =
        RendixDrawInfo{target.display, target.drawable, target.gc, target.width, target.height};
    view.drawFun(&view, &view.drawInfo, view.drawUser);
  }
  return presented;
}

}  // namespace

extern "C" {

DRAW_API int32_t DRAW_CALL DRAW_Init(int32_t* /*reserved*/) {
  if (x11::AcquireDisplay() == nullptr) {
    return RENDIX_ERR_NO_DISPLAY;
  }
  std::lock_guard<std::mutex> lock(Lib().mutex);
  ++Lib().starts;
  return RENDIX_OK;
}

DRAW_API int32_t DRAW_CALL DRAW_Release(void) {
  {
    std::lock_guard<std::mutex> lock(Lib().mutex);
    if (Lib().starts == 0) {
      return RENDIX_OK;
    }
    --Lib().starts;
  }
  x11::ReleaseDisplay();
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
  {
    const std::lock_guard<std::mutex> lock(Lib().mutex);
    auto found = Lib().views.find(static_cast<View*>(handle));
    if (found == Lib().views.end()) {
      return RENDIX_ERR_BAD_VIEW;
    }
    view = std::move(found->second);
    Lib().views.erase(found);
  }
  const std::lock_guard<std::mutex> wait(view->mutex);  // a call in progress ends first
  DropSurface(*view);
  view->freed = true;
  return RENDIX_OK;
}

DRAW_API int32_t DRAW_CALL DRAW_RegisterDrawFun(DRAW_View handle, DRAW_DrawFun fun, void* user) {
  return WithView(handle, [&](View& view) {
    view.drawFun = fun;
    view.drawUser = user;
    return RENDIX_OK;
  });
}

DRAW_API int32_t DRAW_CALL DRAW_CreateSurface(DRAW_View handle, void* window,
                                              int32_t /*surfaceCount*/, const SurfaceDesc* desc,
                                              int32_t /*descCount*/, int32_t /*flags*/) {
  return WithView(handle, [&](View& view) -> int32_t {
    if (window == nullptr || desc == nullptr || desc->width == 0 || desc->height == 0) {
      return RENDIX_ERR_BAD_ARGUMENT;
    }
    if (desc->renderFormat != kFormatFromType1 && desc->renderFormat != kFormatFromType3) {
      return RENDIX_ERR_UNSUPPORTED;
    }
    DropSurface(view);
    view.display = x11::AcquireDisplay();
    if (view.display == nullptr) {
      return RENDIX_ERR_NO_DISPLAY;
    }
    view.presenter.reset(new (std::nothrow) x11::Presenter(
        view.display, static_cast<Window>(reinterpret_cast<uintptr_t>(window))));
    if (view.presenter == nullptr) {
      DropSurface(view);
      return RENDIX_ERR_NO_MEMORY;
    }
    view.desc = *desc;
    return RENDIX_OK;
  });
}

DRAW_API int32_t DRAW_CALL DRAW_ReleaseSurface(DRAW_View handle) {
  return WithView(handle, [](View& view) {
    DropSurface(view);
    return RENDIX_OK;
  });
}

DRAW_API int32_t DRAW_CALL DRAW_Display(DRAW_View handle, const uint8_t* const* planes,
                                        int32_t /*frameCount*/) {
  return WithView(handle, [&](View& view) -> int32_t {
    if (view.presenter == nullptr) {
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
    return DrawAfter(view, view.presenter->Present(yuv, strides, yv12::Even(width),
                                                   yv12::Even(height), x11::Crop{}));
  });
}

DRAW_API int32_t DRAW_CALL DRAW_RefreshBackSurface(DRAW_View handle) {
  return WithView(handle, [](View& view) -> int32_t {
    if (view.presenter == nullptr) {
      return RENDIX_ERR_NO_SURFACE;
    }
    return DrawAfter(view, view.presenter->Repaint());
  });
}

}  // extern "C"
