/*
 * Wraps one render-library view and the single surface made on it. Make allocates the view and
 * registers the draw callback; EnsureSurface creates the surface on the first frame that can be
 * drawn and replaces it when the frame or window changes; the destructor releases the surface
 * before it frees the view.
 */
#include "zoom/zoom_view.h"

#include <new>

#include "frame/call_frame.h"
#include "zoom/digital_zoom.h"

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

}  // namespace

std::shared_ptr<ZoomView> ZoomView::Make(PlayHandle& handle, int32_t port) {
  DRAW_View made = nullptr;
  if (DRAW_AllocView(port, &made) != 0) {
    return nullptr;
  }
  // The handle's address comes back to OnZoomDraw as user, so the handle must outlive the view.
  if (DRAW_RegisterDrawFun(made, OnZoomDraw, &handle) != 0) {
    DRAW_FreeView(made);
    return nullptr;
  }
  try {
    return std::shared_ptr<ZoomView>(new ZoomView(made));
  } catch (const std::bad_alloc&) {
    DRAW_FreeView(made);  // as a refusal of the render library
    return nullptr;
  }
}

ZoomView::~ZoomView() {
  ReleaseSurface();
  DRAW_FreeView(view_);
}

void ZoomView::ReleaseSurface() {
  if (surfaceReady_) {
    DRAW_ReleaseSurface(view_);
    surfaceWidth_ = 0;
    surfaceHeight_ = 0;
    surfaceReady_ = false;
    surfaceWindow_ = nullptr;
  }
}

int32_t ZoomView::EnsureSurface(PlayWindow window, bool windowResized, int32_t width,
                                int32_t height, int32_t frameType) {
  if (surfaceReady_ && (width != surfaceWidth_ || height != surfaceHeight_ ||
                        frameType != surfaceType_ || window != surfaceWindow_ || windowResized)) {
    DRAW_ReleaseSurface(view_);
    surfaceReady_ = false;
    surfaceWindow_ = nullptr;
  }
  if (surfaceReady_) {
    return frame::kOk;
  }
  const int32_t format = RenderFormat(frameType);
  // The old surface is already gone here: a type 2 frame after type 1 releases it and fails, and
  // the next type 1 frame makes a new one.
  if (format == 0) {
    return frame::kFailed;
  }
  const auto w = static_cast<uint32_t>(width);
  // Integer division rounds down: width 1920 gives 2880 and 1440, width 5 gives 7 and 3.
  const SurfaceDesc desc{w,           static_cast<uint32_t>(height), (3 * w) / 2,
                         (3 * w) / 4, static_cast<uint32_t>(format), kDescriptorLastWord};
  if (DRAW_CreateSurface(view_, window, 1, &desc, 1, 0) != 0) {
    return frame::kFailed;
  }
  surfaceWidth_ = width;
  surfaceHeight_ = height;
  surfaceType_ = frameType;
  surfaceReady_ = true;
  surfaceWindow_ = window;
  return frame::kOk;
}
