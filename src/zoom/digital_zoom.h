// The digital zoom window: every displayed frame is also drawn, whole, into
// a second window through the render library while zoom is active.
#pragma once

#include <cstdint>

#include "handle/play_handle.h"
#include "outside/render.h"

// Draws one frame into the zoom view. Called with zoomLock held.
void RenderZoomFrame(PlayHandle* handle, const uint8_t* frame, int32_t width, int32_t height,
                     int32_t frameType);

// Makes sure a surface for frames of this size and type exists on the zoom
// view: 0 when it does afterwards, -1 when none does. viewLock held.
int32_t EnsureSurface(PlayHandle* handle, int32_t width, int32_t height, int32_t frameType);

// The draw function registered with the render library for the zoom view.
void DRAW_CALL OnZoomDraw(DRAW_View first, void* drawValue, void* user);
