// The digital zoom window: every displayed frame is also drawn, whole, into
// a second window through the render library while zoom is active.
//
// The render library draws on the calling thread and calls the host's zoom
// draw callback from inside DRAW_Display and DRAW_RefreshBackSurface. Those
// two run outside zoomLock, by the thread that claimed the view
// (zoomDrawer); whoever replaces or leaves the view meanwhile leaves its
// release to that thread, and a host thread outside callbacks first waits
// for the drawing to end.
#pragma once

#include <cstdint>

#include "handle/play_handle.h"
#include "outside/render.h"
#include "platform/os.h"

// Draws one displayed frame into the zoom view while zoom is active.
void RenderZoomFrame(PlayHandle* handle, const uint8_t* frame, int32_t width, int32_t height,
                     int32_t frameType);

// Makes sure a surface for frames of this size and type exists on the zoom
// view, on the zoom window: 0 when it does afterwards, -1 when none does.
// zoomLock held.
int32_t EnsureSurface(PlayHandle* handle, int32_t width, int32_t height, int32_t frameType);

// Repaints the zoom view from its back surface (Play_RefreshPlay).
void RefreshZoomView(PlayHandle& handle);

// A new medium starts without zoom drawing; the view stays.
void SwitchOffZoom(PlayHandle& handle);

// False while the calling thread draws the handle's zoom view: from the
// zoom draw callback the view cannot be repainted within its own drawing.
inline bool OutsideZoomDrawing(const PlayHandle& handle) noexcept {
  return handle.zoomDrawer.load(std::memory_order_relaxed) != os::CurrentThreadId();
}

// The draw function registered with the render library for the zoom view.
void DRAW_CALL OnZoomDraw(DRAW_View first, void* drawValue, void* user);
