// Where a port's shown pictures are painted: the play window given to Play.
// The player knows the window only as the host's handle; painting it, the
// display region and the host's drawing on it are the sink's. Results are
// error numbers of qs71_linux.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "callbacks.h"
#include "outside/decoder.h"
#include "video_file.h"

namespace qs71 {

class PictureSink {
 public:
  virtual ~PictureSink() = default;

  // Paints into window from now on; null paints nowhere. The same window
  // again changes nothing, unless its display connection was lost: then it
  // is painted on a new one. QS71_ERR_DISPLAY when no display can be
  // reached for the window (it is kept for a later refresh).
  virtual int32_t SetWindow(void* window) = 0;
  // The part of the picture shown (null: all of it); refused when empty or
  // outside the picture's first quadrant, and with QS71_ERR_DISPLAY while
  // the window has no display.
  virtual int32_t SetRegion(const QS71_Rect* region) = 0;
  // Paints a picture (the frame layout of the decoder's pictures), then
  // lets the host draw on it. Runs on the display thread.
  virtual void Paint(const Picture& picture) = 0;
  // Paints the picture shown now again, then lets the host draw on it. Refused
  // (QS71_ERR_WRONG_ORDER) from inside a draw through this sink;
  // QS71_ERR_DISPLAY while the window or its display cannot be reached.
  virtual int32_t Repaint() = 0;
  // Lets go of the window and what painting it holds.
  virtual void Release() = 0;
};

// The sink that paints X11 windows; the host draws through its draw
// callback, called without the sink's lock so that it may stop or close the
// port from there. What the host draws through lives until the draw returns:
// neither Release nor SetWindow waits for a draw, and a window let go
// meanwhile is dropped once the last of those draws returned. shown copies
// the picture shown now (false: none), which a repaint paints: the sink
// keeps no picture of its own.
using ShownPicture = std::function<bool(Picture*)>;
std::unique_ptr<PictureSink> MakeWindowSink(int32_t port, Callbacks& callbacks, ShownPicture shown);

}  // namespace qs71
