/*
 * The render library (module Rendix): draws planar 4:2:0 frames into a
 * window through a view and the view's surface. 0 is success, anything else
 * a refusal; the plugin only tests for 0. The refusals named below are the
 * Linux library's (backends/render/rendix.cpp), its error numbers those of
 * rendix_x11.h.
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

/* A view: what frames are drawn through; it has at most one surface. Every
 * call on a view not allocated, or freed, is refused: RENDIX_ERR_BAD_VIEW.
 *
 * Calls on one view do not overlap: a call on it from another thread waits
 * for the one in progress, its draw function included. A call on a view from
 * inside that view's draw function does not wait (see DRAW_DrawFun). A draw
 * function may call on other views, allocate and free them. The plugin makes
 * no render call under a lock of its own: the calls on a view it has
 * published come from the thread holding the handle's claim on its views
 * (src/zoom/digital_zoom.h), those on a view not yet published from the
 * thread making it. */
typedef void *DRAW_View;

/* What a surface is made for: six 32-bit words, as the plugin writes them.
 * The Linux library reads width, height and renderFormat only. */
typedef struct SurfaceDesc {
  uint32_t width;        /* of the frames DRAW_Display gets, in pixels */
  uint32_t height;       /* (even, from the plugin) */
  uint32_t reserved1;    /* (3 * width) / 2 */
  uint32_t reserved2;    /* (3 * width) / 4 */
  uint32_t renderFormat; /* 3 for frame type 1, 2 for frame type 3 */
  uint32_t reserved3;    /* always 3 */
} SurfaceDesc;

/* The draw function of a view runs after each DRAW_Display and
 * DRAW_RefreshBackSurface on it that succeeds, and only then: from inside
 * that call, on the caller's thread, before it returns. view is the view
 * drawn and user the registration's; drawValue is the implementation's (the
 * Linux library's: a RendixDrawInfo of rendix_x11.h, valid during the call),
 * which the plugin hands to the host unchanged.
 * No lock of the Linux library is held while a draw function runs, and what
 * it draws on stays alive until it returns. From inside it, DRAW_FreeView,
 * DRAW_ReleaseSurface, DRAW_CreateSurface and DRAW_RegisterDrawFun of its own
 * view do their work at once (a surface dropped is destroyed after the draw
 * function returns); DRAW_Display and DRAW_RefreshBackSurface of its own
 * view are refused with RENDIX_ERR_BUSY. */
typedef void(DRAW_CALL *DRAW_DrawFun)(DRAW_View view, void *drawValue,
                                      void *user);

/* Init keeps the display connection open until the matching Release;
 * refused with RENDIX_ERR_NO_DISPLAY when none can be opened. reserved is
 * not read. Release undoes one Init (with none outstanding it does nothing)
 * and answers 0. It leaves live views alone: they keep their surfaces and
 * draw functions and go on working (a surface holds the display open itself)
 * until DRAW_FreeView. Views and surfaces do not need an Init. The plugin
 * calls them from Play_Init and Play_Fini and ignores their results. */
DRAW_API int32_t DRAW_CALL DRAW_Init(int32_t *reserved);
DRAW_API int32_t DRAW_CALL DRAW_Release(void);

/* AllocView makes a view for a decoder port (not used by the Linux
 * library) into *view; refused: RENDIX_ERR_BAD_ARGUMENT for a null view,
 * RENDIX_ERR_NO_MEMORY. FreeView waits for a call in progress on the view,
 * then drops its surface and frees it. */
DRAW_API int32_t DRAW_CALL DRAW_AllocView(int32_t port, DRAW_View *view);
DRAW_API int32_t DRAW_CALL DRAW_FreeView(DRAW_View view);
/* Replaces the view's draw function and user value; a null fun sets none. */
DRAW_API int32_t DRAW_CALL DRAW_RegisterDrawFun(DRAW_View view,
                                                DRAW_DrawFun fun, void *user);

/* CreateSurface gives the view a new surface, with nothing shown yet, for
 * frames of desc's size on window (on X11 a window id cast to a pointer).
 * Refused, keeping the old surface: RENDIX_ERR_BAD_ARGUMENT for a null window
 * or desc or a zero width or height, RENDIX_ERR_UNSUPPORTED for a
 * renderFormat other than 2 and 3 (both drawn alike). Refused after dropping
 * the old one: RENDIX_ERR_NO_DISPLAY, RENDIX_ERR_NO_MEMORY. surfaceCount,
 * descCount and flags are not read; the plugin passes 1, 1, 0.
 * ReleaseSurface drops the view's surface, if any, and answers 0. */
DRAW_API int32_t DRAW_CALL DRAW_CreateSurface(DRAW_View view, void *window,
                                              int32_t surfaceCount,
                                              const SurfaceDesc *desc,
                                              int32_t descCount, int32_t flags);
DRAW_API int32_t DRAW_CALL DRAW_ReleaseSurface(DRAW_View view);

/* Display puts one frame into the surface's window, scaled to the window's
 * size, synchronously (the Linux library waits for the X server), then runs
 * the draw function. planes: three pointers, in the order Y, U, V, to packed
 * planes of the surface's size: Y width by height bytes, U and V width / 2
 * by height / 2; of an odd size only the even part is shown. That is the
 * frame layout of outside/yv12_layout.h, where V comes before U: the plugin
 * points planes[1] at a frame's uOffset and planes[2] at its vOffset. They
 * are read during the call only (the Linux library keeps a copy for
 * RefreshBackSurface). frameCount is not read; the plugin passes 1.
 * Refused: RENDIX_ERR_NO_SURFACE while the view has no surface,
 * RENDIX_ERR_BAD_ARGUMENT for null planes, a null plane or a surface under
 * 2 pixels wide or high, RENDIX_ERR_WINDOW_LOST while the window does not
 * exist, RENDIX_ERR_UNSUPPORTED for a window visual it cannot write,
 * RENDIX_ERR_NO_MEMORY, and RENDIX_ERR_NO_DISPLAY once the connection to the
 * X server was lost (the server went away): nothing is painted then. */
DRAW_API int32_t DRAW_CALL DRAW_Display(DRAW_View view,
                                        const uint8_t *const *planes,
                                        int32_t frameCount);
/* Puts the surface's last frame into the window again, at the window's size
 * now, then runs the draw function. Refused as Display is, but never with
 * RENDIX_ERR_BAD_ARGUMENT, and with RENDIX_ERR_NOTHING_SHOWN before the
 * surface's first frame. After a lost connection it paints on a new one
 * when a server can be reached (RENDIX_ERR_NO_DISPLAY when none can). */
DRAW_API int32_t DRAW_CALL DRAW_RefreshBackSurface(DRAW_View view);

#ifdef __cplusplus
}
static_assert(sizeof(SurfaceDesc) == 24, "SurfaceDesc is six words");
static_assert(offsetof(SurfaceDesc, renderFormat) == 16,
              "SurfaceDesc.renderFormat");
#endif

#endif /* PLAYPLUGIN_OUTSIDE_RENDER_H */
