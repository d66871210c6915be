// The digital zoom window: every displayed frame is also drawn, whole, into
// a second window through the render library while zoom is active.
//
// The render library draws on the calling thread and calls the host's zoom
// draw callback from inside DRAW_Display and DRAW_RefreshBackSurface, and a
// render library may hold the view meanwhile. So no render call is made
// under zoomLock: the thread that holds the claim on the views (zoomDrawer)
// draws, holding the view it draws into. Whoever replaces or leaves a view
// drops the handle's reference to it, and its last holder frees it (a
// drawing in progress, when it ends); a host thread outside callbacks first
// waits for the claim to be given back.
#pragma once

#include <cstdint>

#include "handle/play_handle.h"
#include "outside/render.h"
#include "platform/os.h"

// Draws one displayed frame into the zoom view while zoom is active.
void RenderZoomFrame(PlayHandle* handle, const uint8_t* frame, int32_t width, int32_t height,
                     int32_t frameType);

// Repaints the zoom view from its back surface (Play_RefreshPlay).
void RefreshZoomView(PlayHandle& handle);

// A new medium starts without zoom drawing; the view stays.
void SwitchOffZoom(PlayHandle& handle);

// Switches zoom off and frees the view (now, or by the thread drawing into
// it when it has drawn): the release of a handle whose host left zoom on.
void ReleaseZoomView(PlayHandle& handle);

// False while the calling thread draws the handle's zoom view: from the
// zoom draw callback the view cannot be repainted within its own drawing.
inline bool OutsideZoomDrawing(const PlayHandle& handle) noexcept {
  return handle.zoomDrawer.load(std::memory_order_relaxed) != os::CurrentThreadId();
}

// The draw function registered with the render library for the zoom view.
void DRAW_CALL OnZoomDraw(DRAW_View first, void* drawValue, void* user);
