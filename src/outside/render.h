/*
 * The render library (module Rendix): draws planar frames into a window
 * through a view and a surface. Where a result is tested, 0 is success.
 * Calls on one view come from one thread at a time: under the handle's
 * zoomLock, or by the thread that claimed the view to draw into it. The
 * library may call the registered draw function from inside DRAW_Display
 * and DRAW_RefreshBackSurface, on the calling thread.
 */
#ifndef PLAYPLUGIN_OUTSIDE_RENDER_H
#define PLAYPLUGIN_OUTSIDE_RENDER_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define DRAW_CALL __stdcall
#else
#define DRAW_CALL
#endif

#if defined(DRAW_BUILD_DLL) && defined(_WIN32)
#define DRAW_API __declspec(dllexport)
#elif defined(DRAW_BUILD_DLL) && defined(__GNUC__)
#define DRAW_API __attribute__((visibility("default")))
#else
#define DRAW_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void *DRAW_View;

/* What a surface is made for: six 32-bit words. */
typedef struct SurfaceDesc {
  uint32_t width;
  uint32_t height;
  uint32_t reserved1;    /* (3 * width) / 2 */
  uint32_t reserved2;    /* (3 * width) / 4 */
  uint32_t renderFormat; /* 3 for frame type 1, 2 for frame type 3 */
  uint32_t reserved3;    /* always 3 */
} SurfaceDesc;

/* Called after each drawn frame with the view and a drawing value. */
typedef void(DRAW_CALL *DRAW_DrawFun)(DRAW_View view, void *drawValue,
                                      void *user);

DRAW_API int32_t DRAW_CALL DRAW_Init(int32_t *reserved);
DRAW_API int32_t DRAW_CALL DRAW_Release(void);
DRAW_API int32_t DRAW_CALL DRAW_AllocView(int32_t port, DRAW_View *view);
DRAW_API int32_t DRAW_CALL DRAW_FreeView(DRAW_View view);
DRAW_API int32_t DRAW_CALL DRAW_RegisterDrawFun(DRAW_View view,
                                                DRAW_DrawFun fun, void *user);
DRAW_API int32_t DRAW_CALL DRAW_CreateSurface(DRAW_View view, void *window,
                                              int32_t surfaceCount,
                                              const SurfaceDesc *desc,
                                              int32_t descCount, int32_t flags);
DRAW_API int32_t DRAW_CALL DRAW_ReleaseSurface(DRAW_View view);
/* planes: three pointers, Y, U, V. */
DRAW_API int32_t DRAW_CALL DRAW_Display(DRAW_View view,
                                        const uint8_t *const *planes,
                                        int32_t frameCount);
DRAW_API int32_t DRAW_CALL DRAW_RefreshBackSurface(DRAW_View view);

#ifdef __cplusplus
}
static_assert(sizeof(SurfaceDesc) == 24, "SurfaceDesc is six words");
static_assert(offsetof(SurfaceDesc, renderFormat) == 16,
              "SurfaceDesc.renderFormat");
#endif

#endif /* PLAYPLUGIN_OUTSIDE_RENDER_H */
