// A zoom view of the render library with its surface. The handle holds its
// current view; a thread drawing into it holds it too, for the drawing. A
// view taken out of the handle (replaced, left, released) is one reference
// dropped: its last holder releases the surface and frees the view, so a
// view being drawn into is freed by the drawing thread once it is done.
// The surface is worked on only by the thread holding the handle's zoom
// claim (zoomDrawer), one at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "outside/render.h"
#include "playplugin.h"

struct PlayHandle;

class ZoomView {
 public:
  // A new view bound to port with OnZoomDraw registered for handle; null
  // when the render library refuses either.
  static std::shared_ptr<ZoomView> Make(PlayHandle& handle, int32_t port);
  ~ZoomView();
  ZoomView(const ZoomView&) = delete;
  ZoomView& operator=(const ZoomView&) = delete;

  DRAW_View Id() const { return view_; }
  bool HasSurface() const { return surfaceReady_; }

  // Makes sure a surface for frames of this size and type exists on window
  // (made again when windowResized): 0 when it does afterwards, -1 when
  // none does. By the claim's holder.
  int32_t EnsureSurface(PlayWindow window, bool windowResized, int32_t width, int32_t height,
                        int32_t frameType);

 private:
  explicit ZoomView(DRAW_View view) : view_(view) {}
  void ReleaseSurface();

  DRAW_View const view_;
  int32_t surfaceWidth_ = 0;
  int32_t surfaceHeight_ = 0;
  int32_t surfaceType_ = 0;
  bool surfaceReady_ = false;
  PlayWindow surfaceWindow_ = nullptr;  // the window the surface was made on
};
