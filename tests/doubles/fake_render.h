// A scriptable fake of the render library. Every DRAW_* call is logged; its
// result is the scripted one or 0 (success). Views are handed out from a
// script (default 0x1000, 0x2000, ...).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outside/render.h"

namespace doubles::render {

void Reset();
void Returns(const std::string& op, double value);
void ReturnsOnCall(const std::string& op, int nth, double value);
int CallCount(const std::string& op);

void SetViews(const std::vector<DRAW_View>& views);

// As the real library does, every DRAW_Display and DRAW_RefreshBackSurface
// that succeeds calls the view's registered draw function with drawValue on
// the caller's thread before it returns (on by default, drawValue null).
void DrawOnPresent(bool enabled, void* drawValue = nullptr);

// One call per view at a time, as the real library's per-view lock: a call
// on a view that another thread is in waits for it. A call on a view made
// from inside a call on it by the same thread (from its draw function),
// which the real library would never return from, is counted here and
// fails with -2.
int SelfBlockedCalls();

// Calls that named a view which was not allocated, or already freed. Such a
// call fails with -1 and does nothing else.
int MisusedViews();
// Views allocated and not freed yet.
int LiveViews();

// Calls the draw function registered for view; false when there is none.
bool FireDraw(DRAW_View view, void* drawValue);

}  // namespace doubles::render
