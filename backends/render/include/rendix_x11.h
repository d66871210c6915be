/*
 * The render library on X11: what its draw function hands to the host, and
 * its error codes.
 *
 * Windows are X11 window ids cast to the library's window type. After each
 * presented frame (and each repaint) the view's draw function gets, as its
 * drawing value, a pointer to a RendixDrawInfo valid during the call: the
 * host may draw on the picture with Xlib through it.
 */
#ifndef RENDIX_X11_H
#define RENDIX_X11_H

#include <X11/Xlib.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RendixDrawInfo {
  Display *display;  /* the library's connection */
  Drawable drawable; /* the window drawn into */
  GC gc;             /* a graphics context for that window */
  int width;         /* the window's size as drawn */
  int height;
} RendixDrawInfo;

#define RENDIX_OK 0
#define RENDIX_ERR_BAD_VIEW 1    /* not a view of this library, or freed */
#define RENDIX_ERR_NO_SURFACE 2  /* no surface: DRAW_CreateSurface first */
#define RENDIX_ERR_WINDOW_LOST 3 /* the window no longer exists */
#define RENDIX_ERR_NO_DISPLAY \
  4 /* no X display could be opened, or it was lost */
#define RENDIX_ERR_BAD_ARGUMENT 5 /* a null or impossible argument */
#define RENDIX_ERR_UNSUPPORTED 6  /* render format or visual not handled */
#define RENDIX_ERR_NO_MEMORY 7
#define RENDIX_ERR_NOTHING_SHOWN 8 /* a repaint before any frame */
/* DRAW_Display or DRAW_RefreshBackSurface on a view from inside that view's
 * own draw function */
#define RENDIX_ERR_BUSY 9

/* An extension of this library: where its log lines go (about X displays
 * and windows), with FFmpeg's level numbers (16 error, 24 warning, up to 40
 * verbose). The sink is called on the thread that logs; a null sink removes it,
 * and once this returns the previous one is no longer called. Without a sink,
 * errors go to stderr and the rest nowhere. Returns nonzero. */
typedef void (*RendixLogSink)(int level, const char *line, void *context);
int DRAW_Linux_SetLogSink(RendixLogSink sink, void *context);

#ifdef __cplusplus
}
#endif

#endif /* RENDIX_X11_H */
