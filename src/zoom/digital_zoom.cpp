#include "zoom/digital_zoom.h"

#include "frame/call_frame.h"
#include "handle/locked_when.h"
#include "outside/decoder.h"
#include "platform/os.h"
#include "zoom/display_region.h"

namespace {

constexpr int32_t kRenderFormatForType1 = 3;
constexpr int32_t kRenderFormatForType3 = 2;
constexpr uint32_t kDescriptorLastWord = 3;

// The render format of a frame type, or 0 for one that is not drawn.
int32_t RenderFormat(int32_t frameType) {
  switch (frameType) {
    case 1:
      return kRenderFormatForType1;
    case 3:
      return kRenderFormatForType3;
    default:
      return 0;
  }
}

// True while another thread draws into the zoom view.
bool DrawnByOther(const PlayHandle& handle) {
  const uint32_t drawer = handle.zoomDrawer.load(std::memory_order_relaxed);
  return drawer != 0 && drawer != os::CurrentThreadId();
}

// Releases the current view's surface and forgets it. zoomLock held, the
// view not being drawn.
void ReleaseSurface(PlayHandle& handle, DRAW_View view) {
  if (handle.surfaceReady == 1) {
    DRAW_ReleaseSurface(view);
    handle.surfaceWidth = 0;
    handle.surfaceHeight = 0;
    handle.surfaceReady = 0;
    handle.surfaceWnd = nullptr;
  }
}

// Takes the current view away: released with its surface now, or by the
// thread drawing into it once it has drawn. zoomLock held.
void RetireView(PlayHandle& handle) {
  DRAW_View view = handle.hView.load(std::memory_order_relaxed);
  if (view == nullptr) {
    return;
  }
  handle.hView.store(nullptr, std::memory_order_relaxed);
  if (handle.zoomDrawer.load(std::memory_order_relaxed) != 0 && handle.drawingView == view) {
    handle.drawingViewRetired = true;
    handle.drawingViewHasSurface = handle.surfaceReady == 1;
    handle.surfaceWidth = 0;
    handle.surfaceHeight = 0;
    handle.surfaceReady = 0;
    handle.surfaceWnd = nullptr;
    return;
  }
  ReleaseSurface(handle, view);
  DRAW_FreeView(view);
}

// Claims the current view for the calling thread's drawing. zoomLock held.
DRAW_View ClaimView(PlayHandle& handle) {
  DRAW_View view = handle.hView.load(std::memory_order_relaxed);
  handle.drawingView = view;
  handle.zoomDrawer.store(os::CurrentThreadId(), std::memory_order_relaxed);
  return view;
}

// Ends the calling thread's drawing, freeing the view if it was retired
// meanwhile.
void EndDrawing(PlayHandle& handle) {
  const ZPX_Guard lock(handle.zoomLock);
  if (handle.drawingViewRetired) {
    if (handle.drawingViewHasSurface) {
      DRAW_ReleaseSurface(handle.drawingView);
    }
    DRAW_FreeView(handle.drawingView);
  }
  handle.drawingView = nullptr;
  handle.drawingViewRetired = false;
  handle.drawingViewHasSurface = false;
  handle.zoomDrawer.store(0, std::memory_order_relaxed);
}

// A new view bound to port with OnZoomDraw registered, or null.
DRAW_View MakeView(PlayHandle& handle, int32_t port) {
  DRAW_View made = nullptr;
  if (DRAW_AllocView(port, &made) != 0) {
    return nullptr;
  }
  if (DRAW_RegisterDrawFun(made, OnZoomDraw, &handle) != 0) {
    DRAW_FreeView(made);
    return nullptr;
  }
  return made;
}

void ReadZoomWindowSize(PlayHandle& handle, int32_t* width, int32_t* height) {
  *width = 0;
  *height = 0;
  os::WindowClientSize(handle.hZoomWnd.load(std::memory_order_relaxed), width, height);
}

bool Drawable(const PlayHandle& handle, const uint8_t* frame, int32_t width, int32_t height) {
  return handle.hView.load(std::memory_order_relaxed) != nullptr &&
         handle.hZoomWnd.load(std::memory_order_relaxed) != nullptr && frame != nullptr &&
         width > 0 && height > 0 && handle.zoomDrawer.load(std::memory_order_relaxed) == 0;
}

}  // namespace

void RenderZoomFrame(PlayHandle* handle, const uint8_t* frame, int32_t width, int32_t height,
                     int32_t frameType) {
  DRAW_View view = nullptr;
  {
    const ZPX_Guard lock(handle->zoomLock);
    if (handle->zoomActive == 0) {
      return;
    }
    if (Drawable(*handle, frame, width, height) &&
        EnsureSurface(handle, width, height, frameType) == 0) {
      view = ClaimView(*handle);
    }
  }
  if (view != nullptr) {
    // YV12: the V plane follows Y, the U plane follows V.
    const int64_t pixels = int64_t{width} * height;
    const uint8_t* planes[3] = {frame, frame + pixels * 5 / 4, frame + pixels};
    const int32_t result = DRAW_Display(view, planes, 1);
    if (result != 0) {
      ZPX_OutputDebug(
          "port = %ld, DRAW_Display failed(%#X), hView = %p, img = %p, pY = %p, pV = %p, pU = %p",
          static_cast<long>(handle->port.load(std::memory_order_relaxed)),
          static_cast<unsigned>(result), view, static_cast<const void*>(planes),
          static_cast<const void*>(planes[0]), static_cast<const void*>(planes[2]),
          static_cast<const void*>(planes[1]));
    }
    EndDrawing(*handle);
  }
  ZPX_OutputDebug("DisplayZoomLocation, %d, %d, %d", frameType, width, height);
}

int32_t EnsureSurface(PlayHandle* handle, int32_t width, int32_t height, int32_t frameType) {
  DRAW_View view = handle->hView.load(std::memory_order_relaxed);
  PlayWindow window = handle->hZoomWnd.load(std::memory_order_relaxed);
  if (handle->surfaceReady != 0) {
    bool windowChanged = handle->surfaceWnd != window;
    if (window != nullptr) {
      int32_t clientWidth = 0;
      int32_t clientHeight = 0;
      ReadZoomWindowSize(*handle, &clientWidth, &clientHeight);
      if (clientWidth != handle->zoomWndWidth.load(std::memory_order_relaxed) ||
          clientHeight != handle->zoomWndHeight.load(std::memory_order_relaxed)) {
        handle->zoomWndWidth.store(clientWidth, std::memory_order_relaxed);
        handle->zoomWndHeight.store(clientHeight, std::memory_order_relaxed);
        windowChanged = true;
      }
    }
    if (width != handle->surfaceWidth || height != handle->surfaceHeight ||
        frameType != handle->surfaceType || windowChanged) {
      DRAW_ReleaseSurface(view);
      handle->surfaceReady = 0;
      handle->surfaceWnd = nullptr;
    }
  }
  if (handle->surfaceReady != 0) {
    return frame::kOk;
  }
  const int32_t format = RenderFormat(frameType);
  if (format == 0) {
    return frame::kFailed;
  }
  const auto w = static_cast<uint32_t>(width);
  const SurfaceDesc desc{w,           static_cast<uint32_t>(height), (3 * w) / 2,
                         (3 * w) / 4, static_cast<uint32_t>(format), kDescriptorLastWord};
  if (DRAW_CreateSurface(view, window, 1, &desc, 1, 0) != 0) {
    return frame::kFailed;
  }
  handle->surfaceWidth = width;
  handle->surfaceHeight = height;
  handle->surfaceType = frameType;
  handle->surfaceReady = 1;
  handle->surfaceWnd = window;
  return frame::kOk;
}

void RefreshZoomView(PlayHandle& handle) {
  DRAW_View view = nullptr;
  {
    const LockedWhen lock(handle.zoomLock, MayWaitForOthers(handle),
                          [&] { return !DrawnByOther(handle); });
    if (handle.hView.load(std::memory_order_relaxed) == nullptr || DrawnByOther(handle)) {
      return;  // nothing to repaint, or being painted now by a thread not to be waited for
    }
    view = ClaimView(handle);
  }
  const int32_t result = DRAW_RefreshBackSurface(view);
  if (result != 0) {
    ZPX_OutputDebug("DRAW_RefreshBackSurface err:%d", result);
  }
  EndDrawing(handle);
}

void SwitchOffZoom(PlayHandle& handle) {
  const ZPX_Guard lock(handle.zoomLock);
  handle.zoomActive = 0;
}

void DRAW_CALL OnZoomDraw(DRAW_View /*first*/, void* drawValue, void* user) {
  auto* handle = static_cast<PlayHandle*>(user);
  if (handle == nullptr) {
    return;
  }
  const CallbackScope scope(*handle);
  const auto host = handle->zoomDrawCallback.Read();
  if (host.callback != nullptr && scope.Live()) {
    host.callback(0, drawValue, host.user);
  }
}

extern "C" {

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_EnterDigitalZoom(PlayHandle* handle,
                                                             PlayWindow hZoomWnd,
                                                             PlayZoomDrawCallback callback,
                                                             void* user) {
  return frame::Call(handle, -1).Port().Guard(IsPlaying).Run([&](PlayHandle& h) {
    h.zoomDrawCallback.Set(callback, user);
    int32_t width = 0;
    int32_t height = 0;
    if (QS71_Vexo_GetPictureSize(h.port.load(std::memory_order_relaxed), &width, &height) != 1) {
      frame::RecordDecoderError(h.port.load(std::memory_order_relaxed));
      return frame::kFailed;
    }
    int32_t clientWidth = 0;
    int32_t clientHeight = 0;
    os::WindowClientSize(hZoomWnd, &clientWidth, &clientHeight);
    h.zoomWndWidth.store(clientWidth, std::memory_order_relaxed);
    h.zoomWndHeight.store(clientHeight, std::memory_order_relaxed);
    {
      // The view, its window and the switch are published together.
      const LockedWhen lock(h.zoomLock, MayWaitForOthers(h), [&] { return !DrawnByOther(h); });
      const int32_t port = h.port.load(std::memory_order_relaxed);
      if (port < 0) {
        frame::Record(frame::kErrNoPort);
        return frame::kFailed;
      }
      RetireView(h);
      DRAW_View made = MakeView(h, port);
      if (made == nullptr) {
        return frame::kFailed;
      }
      h.hView.store(made, std::memory_order_relaxed);
      h.hZoomWnd.store(hZoomWnd, std::memory_order_relaxed);
      h.zoomActive = 1;
    }
    ResetDisplayZoom(h);
    return frame::kOk;
  });
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_LeaveDigitalZoom(PlayHandle* handle) {
  return frame::Call(handle, -1).Port().Guard(IsPlaying).Run([](PlayHandle& h) {
    const int32_t port = h.port.load(std::memory_order_relaxed);
    if (QS71_Vexo_SetDisplayRegion(port, 0, nullptr, h.hPlayWnd, 1) != 1) {
      frame::RecordDecoderError(h.port.load(std::memory_order_relaxed));
    }
    // Once zoomActive is 0 no drawing starts; one in progress on another
    // thread is waited for, or frees the view itself when it ends.
    const LockedWhen lock(h.zoomLock, MayWaitForOthers(h), [&] { return !DrawnByOther(h); });
    h.zoomActive = 0;
    RetireView(h);
    return frame::kOk;
  });
}

}  // extern "C"
