// The render library on X11: views bound to a decoder port, each with at
// most one surface, a presenter for one window.
#include <memory>
#include <mutex>
#include <new>
#include <set>

#include "outside/render.h"
#include "presenter.h"
#include "rendix_x11.h"
#include "x11_display.h"

namespace {

constexpr uint32_t kFormatFromType1 = 3;
constexpr uint32_t kFormatFromType3 = 2;

struct View {
  int32_t port = 0;
  std::mutex mutex;  // one call on the view at a time; FreeView waits for it
  DRAW_DrawFun drawFun = nullptr;
  void* drawUser = nullptr;
  Display* display = nullptr;  // held while a surface exists
  std::unique_ptr<x11::Presenter> presenter;
  SurfaceDesc desc{};
  RendixDrawInfo drawInfo{};
};

struct Library {
  std::mutex mutex;
  std::set<View*> views;
  int starts = 0;  // DRAW_Init calls that opened the display
};

Library& Lib() {
  static Library library;
  return library;
}

// Runs work(view) with the view locked, or answers RENDIX_ERR_BAD_VIEW.
template <class Work>
int32_t WithView(DRAW_View handle, Work work) {
  auto* view = static_cast<View*>(handle);
  Library& lib = Lib();
  std::unique_lock<std::mutex> registry(lib.mutex);
  if (view == nullptr || lib.views.count(view) == 0) {
    return RENDIX_ERR_BAD_VIEW;
  }
  std::lock_guard<std::mutex> lock(view->mutex);
  registry.unlock();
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
  auto* made = new (std::nothrow) View;
  if (made == nullptr) {
    return RENDIX_ERR_NO_MEMORY;
  }
  made->port = port;
  {
    std::lock_guard<std::mutex> lock(Lib().mutex);
    Lib().views.insert(made);
  }
  *view = made;
  return RENDIX_OK;
}

DRAW_API int32_t DRAW_CALL DRAW_FreeView(DRAW_View handle) {
  auto* view = static_cast<View*>(handle);
  {
    std::lock_guard<std::mutex> lock(Lib().mutex);
    if (view == nullptr || Lib().views.erase(view) == 0) {
      return RENDIX_ERR_BAD_VIEW;
    }
  }
  {
    std::lock_guard<std::mutex> wait(view->mutex);  // a call in progress ends first
    DropSurface(*view);
  }
  delete view;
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
    const auto width = static_cast<int32_t>(view.desc.width);
    const auto height = static_cast<int32_t>(view.desc.height);
    const uint8_t* const yuv[3] = {planes[0], planes[1], planes[2]};
    const int32_t strides[3] = {width, (width + 1) / 2, (width + 1) / 2};
    return DrawAfter(view, view.presenter->Present(yuv, strides, width, height, x11::Crop{}));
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
