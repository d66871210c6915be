// A scriptable fake of the render library. Every DRAW_* call is logged.
// Views are handed out from a script (default 0x1000, 0x2000, ...).
//
// It refuses what the Linux library refuses, with that library's error
// numbers (render_errors.h), and a refused call does nothing else:
//   any call on a view not allocated, or freed: RENDIX_ERR_BAD_VIEW;
//   AllocView into a null view: RENDIX_ERR_BAD_ARGUMENT;
//   CreateSurface on a null window or desc, or of zero width or height:
//     RENDIX_ERR_BAD_ARGUMENT; of a renderFormat other than 2 and 3:
//     RENDIX_ERR_UNSUPPORTED (both keep the old surface);
//   Display and RefreshBackSurface on a view without a surface:
//     RENDIX_ERR_NO_SURFACE;
//   Display with null planes, a null plane, or on a surface under 2 pixels
//     wide or high: RENDIX_ERR_BAD_ARGUMENT;
//   RefreshBackSurface before the surface's first frame:
//     RENDIX_ERR_NOTHING_SHOWN.
// A view has at most one surface: CreateSurface gives it a new one with
// nothing shown, ReleaseSurface and FreeView drop it.
//
// A call not refused answers its scripted result, or 0 (success); the script
// counts only those calls. A scripted failure is as the library's own
// failures past its checks: CreateSurface has dropped the old surface,
// Display has kept the frame for RefreshBackSurface, FreeView has freed the
// view, and the others have changed nothing.
#pragma once

#include <chrono>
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
// fails with -2 (a number the real library has not: it never returns).
// Tests check this count, which a misuse cannot hide from.
int SelfBlockedCalls();
// Waits until count calls are waiting for a call on their view to end, for
// at most limit; false when they are not by then.
bool AwaitWaitingCalls(int count, std::chrono::milliseconds limit);

// Calls that named a view which was not allocated, or already freed
// (including one freed while the call waited for it).
int MisusedViews();
// Views allocated and not freed yet.
int LiveViews();

// Calls the draw function registered for view; false when there is none.
bool FireDraw(DRAW_View view, void* drawValue);

}  // namespace doubles::render
