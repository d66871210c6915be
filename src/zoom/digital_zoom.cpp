#include "zoom/digital_zoom.h"

#include "frame/call_frame.h"
#include "outside/decoder.h"
#include "platform/os.h"
#include "zoom/display_region.h"
#include "zoom/zoom_lock.h"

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

// Releases the zoom view's surface and forgets its size. viewLock held.
void ReleaseSurface(PlayHandle& handle, DRAW_View view) {
  if (handle.surfaceReady == 1) {
    DRAW_ReleaseSurface(view);
    handle.surfaceWidth = 0;
    handle.surfaceHeight = 0;
    handle.surfaceReady = 0;
  }
}

// Releases the surface with the live view, then frees the view. viewLock held.
void DropView(PlayHandle& handle) {
  DRAW_View view = handle.hView.load(std::memory_order_relaxed);
  ReleaseSurface(handle, view);
  if (view != nullptr) {
    DRAW_FreeView(view);
    handle.hView.store(nullptr, std::memory_order_relaxed);
  }
}

// A view bound to the handle's port with OnZoomDraw registered: 0, or -1.
int32_t MakeView(PlayHandle& handle) {
  ZPX_Guard view(handle.viewLock);
  const int32_t port = handle.port.load(std::memory_order_relaxed);
  if (port < 0) {
    frame::Record(frame::kErrNoPort);
    return frame::kFailed;
  }
  DropView(handle);
  DRAW_View made = nullptr;
  if (DRAW_AllocView(port, &made) != 0) {
    return frame::kFailed;
  }
  if (DRAW_RegisterDrawFun(made, OnZoomDraw, &handle) != 0) {
    DRAW_FreeView(made);
    return frame::kFailed;
  }
  handle.hView.store(made, std::memory_order_relaxed);
  return frame::kOk;
}

void ReadZoomWindowSize(PlayHandle& handle, int32_t* width, int32_t* height) {
  *width = 0;
  *height = 0;
  os::WindowClientSize(handle.hZoomWnd.load(std::memory_order_relaxed), width, height);
}

}  // namespace

void RenderZoomFrame(PlayHandle* handle, const uint8_t* frame, int32_t width, int32_t height,
                     int32_t frameType) {
  if (handle->hView.load(std::memory_order_relaxed) == nullptr ||
      handle->hZoomWnd.load(std::memory_order_relaxed) == nullptr || frame == nullptr ||
      width <= 0 || height <= 0) {
    return;
  }
  ZPX_Guard viewGuard(handle->viewLock);
  DRAW_View view = handle->hView.load(std::memory_order_relaxed);
  if (view == nullptr || EnsureSurface(handle, width, height, frameType) != 0) {
    return;
  }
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
}

int32_t EnsureSurface(PlayHandle* handle, int32_t width, int32_t height, int32_t frameType) {
  DRAW_View view = handle->hView.load(std::memory_order_relaxed);
  if (handle->surfaceReady != 0) {
    bool windowChanged = false;
    if (handle->hZoomWnd.load(std::memory_order_relaxed) != nullptr) {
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
  if (DRAW_CreateSurface(view, handle->hZoomWnd.load(std::memory_order_relaxed), 1, &desc, 1, 0) !=
      0) {
    return frame::kFailed;
  }
  handle->surfaceWidth = width;
  handle->surfaceHeight = height;
  handle->surfaceType = frameType;
  handle->surfaceReady = 1;
  return frame::kOk;
}

void DRAW_CALL OnZoomDraw(DRAW_View /*first*/, void* drawValue, void* user) {
  auto* handle = static_cast<PlayHandle*>(user);
  if (handle == nullptr) {
    return;
  }
  PlayZoomDrawCallback callback = handle->zoomDrawCallback.load(std::memory_order_relaxed);
  if (callback != nullptr) {
    callback(0, drawValue, handle->zoomDrawUser.load(std::memory_order_relaxed));
  }
}

extern "C" {

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_EnterDigitalZoom(PlayHandle* handle,
                                                             PlayWindow hZoomWnd,
                                                             PlayZoomDrawCallback callback,
                                                             void* user) {
  return frame::Call(handle, -1)
      .Port()
      .Guard(IsPlaying)
      .Guard(OutsideZoomDrawing)
      .Run([&](PlayHandle& h) {
        h.zoomDrawCallback.store(callback, std::memory_order_relaxed);
        h.zoomDrawUser.store(user, std::memory_order_relaxed);
        int32_t width = 0;
        int32_t height = 0;
        const int32_t port = h.port.load(std::memory_order_relaxed);
        if (QS71_Vexo_GetPictureSize(port, &width, &height) != 1) {
          frame::RecordDecoderError(h.port.load(std::memory_order_relaxed));
          return frame::kFailed;
        }
        int32_t clientWidth = 0;
        int32_t clientHeight = 0;
        os::WindowClientSize(hZoomWnd, &clientWidth, &clientHeight);
        h.zoomWndWidth.store(clientWidth, std::memory_order_relaxed);
        h.zoomWndHeight.store(clientHeight, std::memory_order_relaxed);
        if (MakeView(h) != 0) {
          return frame::kFailed;
        }
        {
          ZoomLockGuard zoom(h);
          h.zoomActive = 1;
        }
        h.hZoomWnd.store(hZoomWnd, std::memory_order_relaxed);
        ResetDisplayZoom(h);
        return frame::kOk;
      });
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_LeaveDigitalZoom(PlayHandle* handle) {
  return frame::Call(handle, -1)
      .Port()
      .Guard(IsPlaying)
      .Guard(OutsideZoomDrawing)
      .Run([](PlayHandle& h) {
        const int32_t port = h.port.load(std::memory_order_relaxed);
        if (QS71_Vexo_SetDisplayRegion(port, 0, nullptr, h.hPlayWnd, 1) != 1) {
          frame::RecordDecoderError(h.port.load(std::memory_order_relaxed));
        }
        {
          // Once zoomActive is 0 no drawing starts, and taking the lock
          // waited for one in progress: the view can go.
          ZoomLockGuard zoom(h);
          h.zoomActive = 0;
        }
        ZPX_Guard view(h.viewLock);
        DropView(h);
        return frame::kOk;
      });
}

}  // extern "C"
