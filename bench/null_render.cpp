// A render library that draws nothing and logs nothing, so that the
// benchmarks of the display path measure the plugin alone.
#include <atomic>
#include <cstdint>

#include "outside/render.h"

namespace {
std::atomic<uintptr_t> g_nextView{0x1000};
}  // namespace

extern "C" {

DRAW_API int32_t DRAW_CALL DRAW_Init(int32_t* /*reserved*/) { return 0; }
DRAW_API int32_t DRAW_CALL DRAW_Release(void) { return 0; }
DRAW_API int32_t DRAW_CALL DRAW_AllocView(int32_t /*port*/, DRAW_View* view) {
  *view = reinterpret_cast<DRAW_View>(g_nextView.fetch_add(0x1000));
  return 0;
}
DRAW_API int32_t DRAW_CALL DRAW_FreeView(DRAW_View /*view*/) { return 0; }
DRAW_API int32_t DRAW_CALL DRAW_RegisterDrawFun(DRAW_View /*view*/, DRAW_DrawFun /*fun*/,
                                                void* /*user*/) {
  return 0;
}
DRAW_API int32_t DRAW_CALL DRAW_CreateSurface(DRAW_View /*view*/, void* /*window*/,
                                              int32_t /*surfaceCount*/, const SurfaceDesc* /*desc*/,
                                              int32_t /*descCount*/, int32_t /*flags*/) {
  return 0;
}
DRAW_API int32_t DRAW_CALL DRAW_ReleaseSurface(DRAW_View /*view*/) { return 0; }
DRAW_API int32_t DRAW_CALL DRAW_Display(DRAW_View /*view*/, const uint8_t* const* /*planes*/,
                                        int32_t /*frameCount*/) {
  return 0;
}
DRAW_API int32_t DRAW_CALL DRAW_RefreshBackSurface(DRAW_View /*view*/) { return 0; }

}  // extern "C"
