// Play_SetDisplayZoom: a region given outright, relative to the one shown
// now, or by factors that widen or narrow it, checked and handed to the
// decoder as a pixel rectangle of the picture.
#include "zoom/display_region.h"

#include <cmath>
#include <limits>
#include <optional>

#include "frame/call_frame.h"
#include "outside/decoder.h"

namespace {

DisplayZoomParam WholePicture() {
  DisplayZoomParam region{};
  region.left = 0.0f;
  region.top = 0.0f;
  region.width = 1.0f;
  region.height = 1.0f;
  region.relative = 1;
  region.absolute = 0;
  return region;
}

DisplayZoomParam Current(const PlayHandle& handle) {
  DisplayZoomParam region{};
  region.left = handle.zoomLeft;
  region.top = handle.zoomTop;
  region.width = handle.zoomWidth;
  region.height = handle.zoomHeight;
  region.relative = handle.zoomRelative;
  region.absolute = handle.zoomAbsolute;
  return region;
}

void Store(PlayHandle& handle, const DisplayZoomParam& region) {
  handle.zoomLeft = region.left;
  handle.zoomTop = region.top;
  handle.zoomWidth = region.width;
  handle.zoomHeight = region.height;
  handle.zoomRelative = region.relative;
  handle.zoomAbsolute = region.absolute;
}

// The requested region; every value is worked out in double precision and
// rounded to a float once.
DisplayZoomParam Requested(const DisplayZoomParam& cur, const DisplayZoomParam& p) {
  if (p.absolute != 0) {
    return p;
  }
  DisplayZoomParam next = WholePicture();
  if (p.relative != 0) {
    next.left = static_cast<float>(double{cur.left} + double{p.left} * cur.width);
    next.top = static_cast<float>(double{cur.top} + double{p.top} * cur.height);
    next.width = static_cast<float>(double{p.width} * cur.width);
    next.height = static_cast<float>(double{p.height} * cur.height);
    return next;
  }
  // By factors: the width and height are divisors of the current ones.
  const double width = double{cur.width} / p.width;
  const double height = double{cur.height} / p.height;
  next.width = static_cast<float>(width);
  next.left = static_cast<float>(cur.left - width);
  next.height = static_cast<float>(height);
  next.top = static_cast<float>(cur.top - height);
  next.left = next.left < 0.0f ? 0.0f : next.left;
  next.width = next.width > 1.0f ? 1.0f : next.width;
  next.top = next.top < 0.0f ? 0.0f : next.top;
  next.height = next.height > 1.0f ? 1.0f : next.height;
  return next;
}

bool InsidePicture(const DisplayZoomParam& r) {
  const bool finite = std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.width) &&
                      std::isfinite(r.height);
  return finite && r.left >= 0.0f && r.left <= 1.0f && r.top >= 0.0f && r.top <= 1.0f &&
         double{r.left} + r.width <= 1.0 && double{r.top} + r.height <= 1.0;
}

// The product rounded to a float, plus 0.5, truncated; nothing when it does
// not fit a 32-bit integer.
std::optional<int64_t> Pixels(float size, float fraction) {
  const float product = size * fraction;
  const double value = static_cast<double>(product) + 0.5;
  if (!(value > std::numeric_limits<int32_t>::min() - 1.0 &&
        value < std::numeric_limits<int32_t>::max() + 1.0)) {
    return std::nullopt;
  }
  return static_cast<int64_t>(static_cast<int32_t>(value));
}

// The pixel rectangle of a region of a w x h picture, or nothing when it
// is empty or does not fit.
std::optional<QS71_Rect> PixelRect(const DisplayZoomParam& region, int32_t w, int32_t h) {
  const auto width = static_cast<float>(w);
  const auto height = static_cast<float>(h);
  const auto x = Pixels(width, region.left);
  const auto y = Pixels(height, region.top);
  const auto pw = Pixels(width, region.width);
  const auto ph = Pixels(height, region.height);
  if (!x || !y || !pw || !ph || *pw <= 0 || *ph <= 0) {
    return std::nullopt;
  }
  const int64_t right = *x + *pw;
  const int64_t bottom = *y + *ph;
  if (right > std::numeric_limits<int32_t>::max() || bottom > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return QS71_Rect{static_cast<int32_t>(*x), static_cast<int32_t>(*y), static_cast<int32_t>(right),
                   static_cast<int32_t>(bottom)};
}

}  // namespace

void ResetDisplayZoom(PlayHandle& handle) { Store(handle, WholePicture()); }

extern "C" {

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetDisplayZoom(PlayHandle* handle,
                                                           const DisplayZoomParam* param) {
  // The record is tested where it is first read, after the port and state.
  return frame::Call(handle, -1)
      .Port()
      .Guard(IsPlaying)
      .Require(param != nullptr)
      .Run([param](PlayHandle& h) {
        const DisplayZoomParam next = Requested(Current(h), *param);
        if (!InsidePicture(next)) {
          return frame::kFailed;
        }
        const int32_t port = h.port.load(std::memory_order_relaxed);
        int32_t width = 0;
        int32_t height = 0;
        if (QS71_Vexo_GetPictureSize(port, &width, &height) != 1) {
          return frame::kFailed;
        }
        const std::optional<QS71_Rect> rect = PixelRect(next, width, height);
        if (!rect) {
          return frame::kFailed;
        }
        if (QS71_Vexo_SetDisplayRegion(port, 0, &*rect, h.hPlayWnd, 1) != 1) {
          frame::RecordDecoderError(h.port.load(std::memory_order_relaxed));
          return frame::kFailed;
        }
        Store(h, next);
        return frame::kOk;
      });
}

}  // extern "C"
