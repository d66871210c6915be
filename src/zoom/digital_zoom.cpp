#include "zoom/digital_zoom.h"

#include <vector>

#include "frame/call_frame.h"
#include "handle/locked_when.h"
#include "outside/decoder.h"
#include "outside/yv12_layout.h"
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

// True while another thread holds the claim on the zoom views.
bool DrawnByOther(const PlayHandle& handle) {
  const uint32_t drawer = handle.zoomDrawer.load(std::memory_order_relaxed);
  return drawer != 0 && drawer != os::CurrentThreadId();
}

// Takes the claim for the calling thread, with hView as the view it works
// on; false when any thread (this one included, deeper in its stack) holds
// it. zoomLock held.
bool Claim(PlayHandle& handle) {
  if (handle.zoomDrawer.load(std::memory_order_relaxed) != 0) {
    return false;
  }
  handle.zoomDrawer.store(os::CurrentThreadId(), std::memory_order_relaxed);
  handle.drawingView = handle.hView.load(std::memory_order_relaxed);
  return true;
}

// Takes the current view out of the handle into *view. True when the caller
// got the claim with it and is to free it (FreeClaimedView); otherwise the
// claim's holder frees it when it ends (EndClaim). zoomLock held.
bool DetachView(PlayHandle& handle, DRAW_View* view) {
  *view = handle.hView.load(std::memory_order_relaxed);
  if (*view == nullptr) {
    return false;
  }
  handle.hView.store(nullptr, std::memory_order_relaxed);
  if (Claim(handle)) {
    handle.drawingView = *view;
    return true;
  }
  if (*view == handle.drawingView) {
    handle.drawingViewRetired = true;
  } else {
    // Made after the claim was taken, so never drawn: it has no surface.
    handle.retiredViews.push_back(*view);
  }
  return false;
}

// Releases the claimed view's surface (the surface fields are the claim's)
// and frees the view.
void ReleaseClaimedView(PlayHandle& handle, DRAW_View view) {
  if (handle.surfaceReady == 1) {
    DRAW_ReleaseSurface(view);
    handle.surfaceWidth = 0;
    handle.surfaceHeight = 0;
    handle.surfaceReady = 0;
    handle.surfaceWnd = nullptr;
  }
  DRAW_FreeView(view);
}

// Gives the claim back, first freeing what was taken out of the handle
// while it was held.
void EndClaim(PlayHandle& handle) {
  for (;;) {
    DRAW_View retired = nullptr;
    std::vector<DRAW_View> others;
    {
      const ZPX_Guard lock(handle.zoomLock);
      if (handle.drawingViewRetired) {
        retired = handle.drawingView;
      }
      handle.drawingViewRetired = false;
      handle.drawingView = nullptr;
      others.swap(handle.retiredViews);
      if (retired == nullptr && others.empty()) {
        handle.zoomDrawer.store(0, std::memory_order_relaxed);
        handle.zoomClaimEnded.WakeAll();
        return;
      }
    }
    if (retired != nullptr) {
      ReleaseClaimedView(handle, retired);
    }
    for (DRAW_View view : others) {
      DRAW_FreeView(view);
    }
  }
}

// Frees a view taken out with the claim, then gives the claim back.
void FreeClaimedView(PlayHandle& handle, DRAW_View view) {
  ReleaseClaimedView(handle, view);
  EndClaim(handle);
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

bool Drawable(const PlayHandle& handle, const uint8_t* frame, int32_t width, int32_t height) {
  return handle.hView.load(std::memory_order_relaxed) != nullptr &&
         handle.hZoomWnd.load(std::memory_order_relaxed) != nullptr && frame != nullptr &&
         width > 0 && height > 0;
}

}  // namespace

void RenderZoomFrame(PlayHandle* handle, const uint8_t* frame, int32_t width, int32_t height,
                     int32_t frameType) {
  DRAW_View view = nullptr;
  PlayWindow window = nullptr;
  {
    const ZPX_Guard lock(handle->zoomLock);
    if (handle->zoomActive == 0) {
      return;
    }
    if (Drawable(*handle, frame, width, height) && Claim(*handle)) {
      view = handle->drawingView;
      window = handle->hZoomWnd.load(std::memory_order_relaxed);
    }
  }
  if (view != nullptr) {
    if (EnsureSurface(handle, view, window, width, height, frameType) == 0) {
      const yv12::Layout layout = yv12::Of(width, height);
      const uint8_t* planes[3] = {frame, frame + layout.uOffset, frame + layout.vOffset};
      const int32_t result = DRAW_Display(view, planes, 1);
      if (result != 0) {
        ZPX_OutputDebug(
            "port = %ld, DRAW_Display failed(%#X), hView = %p, img = %p, pY = %p, pV = %p, pU = "
            "%p",
            static_cast<long>(handle->port.load(std::memory_order_relaxed)),
            static_cast<unsigned>(result), view, static_cast<const void*>(planes),
            static_cast<const void*>(planes[0]), static_cast<const void*>(planes[2]),
            static_cast<const void*>(planes[1]));
      }
    }
    EndClaim(*handle);
  }
  ZPX_OutputDebug("DisplayZoomLocation, %d, %d, %d", frameType, width, height);
}

int32_t EnsureSurface(PlayHandle* handle, DRAW_View view, PlayWindow window, int32_t width,
                      int32_t height, int32_t frameType) {
  if (handle->surfaceReady != 0) {
    bool windowChanged = handle->surfaceWnd != window;
    if (window != nullptr) {
      int32_t clientWidth = 0;
      int32_t clientHeight = 0;
      os::WindowClientSize(window, &clientWidth, &clientHeight);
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
    const LockedWhen lock(handle.zoomLock, handle.zoomClaimEnded, MayWaitForOthers(handle),
                          [&] { return !DrawnByOther(handle); });
    if (handle.hView.load(std::memory_order_relaxed) == nullptr || !Claim(handle)) {
      return;  // nothing to repaint, or being painted now by a thread not to be waited for
    }
    view = handle.drawingView;
  }
  const int32_t result = DRAW_RefreshBackSurface(view);
  if (result != 0) {
    ZPX_OutputDebug("DRAW_RefreshBackSurface err:%d", result);
  }
  EndClaim(handle);
}

void ReleaseZoomView(PlayHandle& handle) {
  DRAW_View view = nullptr;
  bool claimed = false;
  {
    const ZPX_Guard lock(handle.zoomLock);
    handle.zoomActive = 0;
    claimed = DetachView(handle, &view);
  }
  if (claimed) {
    FreeClaimedView(handle, view);
  }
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
  CallHost(*handle, &PlayHandle::zoomDrawCallback, drawValue);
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
    const int32_t port = h.port.load(std::memory_order_relaxed);
    if (port < 0) {
      frame::Record(frame::kErrNoPort);
      return frame::kFailed;
    }
    // The old view goes first; the new one, its window and the switch are
    // then published together.
    DRAW_View old = nullptr;
    bool claimed = false;
    {
      const LockedWhen lock(h.zoomLock, h.zoomClaimEnded, MayWaitForOthers(h),
                            [&] { return !DrawnByOther(h); });
      claimed = DetachView(h, &old);
    }
    if (claimed) {
      ReleaseClaimedView(h, old);
    }
    DRAW_View made = MakeView(h, port);
    {
      const ZPX_Guard lock(h.zoomLock);
      if (made != nullptr) {
        h.hView.store(made, std::memory_order_relaxed);
        h.hZoomWnd.store(hZoomWnd, std::memory_order_relaxed);
        h.zoomActive = 1;
      }
    }
    if (claimed) {
      EndClaim(h);
    }
    if (made == nullptr) {
      return frame::kFailed;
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
    DRAW_View view = nullptr;
    bool claimed = false;
    {
      const LockedWhen lock(h.zoomLock, h.zoomClaimEnded, MayWaitForOthers(h),
                            [&] { return !DrawnByOther(h); });
      h.zoomActive = 0;
      claimed = DetachView(h, &view);
    }
    if (claimed) {
      FreeClaimedView(h, view);
    }
    return frame::kOk;
  });
}

}  // extern "C"
