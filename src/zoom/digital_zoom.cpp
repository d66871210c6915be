#include "zoom/digital_zoom.h"

#include <memory>
#include <utility>

#include "frame/call_frame.h"
#include "handle/locked_when.h"
#include "outside/decoder.h"
#include "outside/yv12_layout.h"
#include "platform/os.h"
#include "zoom/display_region.h"
#include "zoom/zoom_view.h"

namespace {

// True while another thread holds the claim on the zoom views.
bool DrawnByOther(const PlayHandle& handle) {
  const uint32_t drawer = handle.zoomDrawer.load(std::memory_order_relaxed);
  return drawer != 0 && drawer != os::CurrentThreadId();
}

// Takes the claim for the calling thread; false when any thread (this one
// included, deeper in its stack) holds it. zoomLock held.
bool Claim(PlayHandle& handle) {
  if (handle.zoomDrawer.load(std::memory_order_relaxed) != 0) {
    return false;
  }
  handle.zoomDrawer.store(os::CurrentThreadId(), std::memory_order_relaxed);
  return true;
}

// Gives the claim back, first dropping the caller's view: when the caller
// held its last reference, it is freed while the claim is still held.
void EndClaim(PlayHandle& handle, std::shared_ptr<ZoomView>& view) {
  view.reset();
  const ZPX_Guard lock(handle.zoomLock);
  handle.zoomDrawer.store(0, std::memory_order_relaxed);
  handle.zoomClaimEnded.WakeAll();
}

// Takes the current view out of the handle: its reference is dropped, under
// the claim when the caller can take it, and so freed now unless a drawing
// in progress still holds it (then that drawing frees it when it ends).
// zoomLock is held by lock, and released.
template <class Lock>
void DropView(PlayHandle& handle, Lock& lock) {
  std::shared_ptr<ZoomView> view = std::move(handle.zoomView);
  const bool claimed = view != nullptr && Claim(handle);
  lock.Release();
  if (claimed) {
    EndClaim(handle, view);
  }
}

bool Drawable(const PlayHandle& handle, const uint8_t* frame, int32_t width, int32_t height) {
  return handle.zoomView != nullptr && handle.hZoomWnd.load(std::memory_order_relaxed) != nullptr &&
         frame != nullptr && width > 0 && height > 0;
}

// The view's surface for the frame, made again when the zoom window's
// client size changed. By the claim's holder.
int32_t EnsureSurface(PlayHandle& handle, ZoomView& view, PlayWindow window, int32_t width,
                      int32_t height, int32_t frameType) {
  bool resized = false;
  if (view.HasSurface() && window != nullptr) {
    int32_t clientWidth = 0;
    int32_t clientHeight = 0;
    os::WindowClientSize(window, &clientWidth, &clientHeight);
    if (clientWidth != handle.zoomWndWidth.load(std::memory_order_relaxed) ||
        clientHeight != handle.zoomWndHeight.load(std::memory_order_relaxed)) {
      handle.zoomWndWidth.store(clientWidth, std::memory_order_relaxed);
      handle.zoomWndHeight.store(clientHeight, std::memory_order_relaxed);
      resized = true;
    }
  }
  return view.EnsureSurface(window, resized, width, height, frameType);
}

}  // namespace

void RenderZoomFrame(PlayHandle* handle, const uint8_t* frame, int32_t width, int32_t height,
                     int32_t frameType) {
  std::shared_ptr<ZoomView> view;
  PlayWindow window = nullptr;
  {
    const ZPX_Guard lock(handle->zoomLock);
    if (handle->zoomActive == 0) {
      return;
    }
    if (Drawable(*handle, frame, width, height) && Claim(*handle)) {
      view = handle->zoomView;
      window = handle->hZoomWnd.load(std::memory_order_relaxed);
    }
  }
  if (view != nullptr) {
    if (EnsureSurface(*handle, *view, window, width, height, frameType) == 0) {
      const yv12::Layout layout = yv12::Of(width, height);
      const uint8_t* planes[3] = {frame, frame + layout.uOffset, frame + layout.vOffset};
      const int32_t result = DRAW_Display(view->Id(), planes, 1);
      if (result != 0) {
        ZPX_OutputDebug(
            "port = %ld, DRAW_Display failed(%#X), hView = %p, img = %p, pY = %p, pV = %p, pU = "
            "%p",
            static_cast<long>(handle->port.load(std::memory_order_relaxed)),
            static_cast<unsigned>(result), view->Id(), static_cast<const void*>(planes),
            static_cast<const void*>(planes[0]), static_cast<const void*>(planes[2]),
            static_cast<const void*>(planes[1]));
      }
    }
    EndClaim(*handle, view);
  }
  ZPX_OutputDebug("DisplayZoomLocation, %d, %d, %d", frameType, width, height);
}

void RefreshZoomView(PlayHandle& handle) {
  std::shared_ptr<ZoomView> view;
  {
    const LockedWhen lock(handle.zoomLock, handle.zoomClaimEnded, MayWaitForOthers(handle),
                          [&] { return !DrawnByOther(handle); });
    if (handle.zoomView == nullptr || !Claim(handle)) {
      return;  // nothing to repaint, or being painted now by a thread not to be waited for
    }
    view = handle.zoomView;
  }
  const int32_t result = DRAW_RefreshBackSurface(view->Id());
  if (result != 0) {
    ZPX_OutputDebug("DRAW_RefreshBackSurface err:%d", result);
  }
  EndClaim(handle, view);
}

void ReleaseZoomView(PlayHandle& handle) {
  ZPX_Guard lock(handle.zoomLock);
  handle.zoomActive = 0;
  DropView(handle, lock);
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
    {
      LockedWhen lock(h.zoomLock, h.zoomClaimEnded, MayWaitForOthers(h),
                      [&] { return !DrawnByOther(h); });
      DropView(h, lock);
    }
    std::shared_ptr<ZoomView> made = ZoomView::Make(h, port);
    if (made == nullptr) {
      return frame::kFailed;
    }
    {
      const ZPX_Guard lock(h.zoomLock);
      h.zoomView = std::move(made);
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
    LockedWhen lock(h.zoomLock, h.zoomClaimEnded, MayWaitForOthers(h),
                    [&] { return !DrawnByOther(h); });
    h.zoomActive = 0;
    DropView(h, lock);
    return frame::kOk;
  });
}

}  // extern "C"
