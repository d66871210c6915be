// Paints a port's pictures into an X11 window through a presenter on the
// process's shared display connection.
#include <memory>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

#include "outside/yv12_layout.h"
#include "picture_sink.h"
#include "presenter.h"
#include "qs71_linux.h"
#include "x11_display.h"

namespace qs71 {
namespace {

class WindowSink final : public PictureSink {
 public:
  WindowSink(int32_t port, Callbacks& callbacks) : port_(port), callbacks_(callbacks) {}
  ~WindowSink() override { Release(); }
  WindowSink(const WindowSink&) = delete;
  WindowSink& operator=(const WindowSink&) = delete;

  void SetWindow(void* window) override;
  int32_t SetRegion(const QS71_Rect* region) override;
  void Paint(const Picture& picture) override;
  int32_t Repaint() override;
  void Release() override;

 private:
  void Forget();  // mutex_ held
  // Lets the host draw on what was presented; unlocks paint first.
  void HostDraws(std::unique_lock<std::mutex>& paint);
  // Under mutex_, after each painting.
  void NotePainted(int32_t result);

  const int32_t port_;
  Callbacks& callbacks_;
  std::mutex mutex_;
  void* window_ = nullptr;
  Display* display_ = nullptr;
  std::unique_ptr<x11::Presenter> presenter_;
  x11::Crop crop_;
  bool windowMissing_ = false;  // the window did not exist when last painted
};

void WindowSink::Forget() {
  presenter_.reset();
  if (display_ != nullptr) {
    x11::ReleaseDisplay();
    display_ = nullptr;
  }
  window_ = nullptr;
  windowMissing_ = false;
}

void WindowSink::SetWindow(void* window) {
  std::lock_guard<std::mutex> paint(mutex_);
  if (window == window_ && (window == nullptr || presenter_ != nullptr)) {
    return;
  }
  Forget();
  window_ = window;
  if (window_ == nullptr) {
    return;
  }
  display_ = x11::AcquireDisplay();
  if (display_ != nullptr) {
    presenter_ = std::make_unique<x11::Presenter>(
        display_, static_cast<Window>(reinterpret_cast<uintptr_t>(window_)));
    presenter_->SetCrop(crop_);
  }
}

void WindowSink::Release() {
  std::lock_guard<std::mutex> paint(mutex_);
  Forget();
}

int32_t WindowSink::SetRegion(const QS71_Rect* region) {
  x11::Crop crop;
  if (region != nullptr) {
    if (region->right <= region->left || region->bottom <= region->top || region->left < 0 ||
        region->top < 0) {
      return QS71_ERR_BAD_ARGUMENT;
    }
    crop = x11::Crop{region->left, region->top, region->right - region->left,
                     region->bottom - region->top};
  }
  std::lock_guard<std::mutex> paint(mutex_);
  crop_ = crop;
  if (presenter_ != nullptr) {
    presenter_->SetCrop(crop_);
  }
  return QS71_OK;
}

void WindowSink::Paint(const Picture& picture) {
  std::unique_lock<std::mutex> paint(mutex_);
  if (presenter_ == nullptr) {
    return;
  }
  const yv12::Layout layout = yv12::Of(picture.width, picture.height);
  const uint8_t* planes[3] = {picture.yv12.data(), picture.yv12.data() + layout.uOffset,
                              picture.yv12.data() + layout.vOffset};
  const int32_t strides[3] = {picture.width, layout.chromaWidth, layout.chromaWidth};
  const int32_t presented =
      presenter_->Present(planes, strides, picture.width, picture.height, crop_);
  NotePainted(presented);
  if (presented == x11::kPresented) {
    HostDraws(paint);
  }
}

int32_t WindowSink::Repaint() {
  std::unique_lock<std::mutex> paint(mutex_);
  if (presenter_ == nullptr) {
    return QS71_OK;  // nothing is painted without a window
  }
  const int32_t repainted = presenter_->Repaint();
  if (repainted == x11::kNothingToShow) {
    return QS71_ERR_NO_PICTURE;
  }
  NotePainted(repainted);
  if (repainted != x11::kPresented) {
    return QS71_ERR_DISPLAY;
  }
  HostDraws(paint);
  return QS71_OK;
}

void WindowSink::HostDraws(std::unique_lock<std::mutex>& paint) {
  const CallbackSet set = callbacks_.Snapshot();
  if (set.draw == nullptr) {
    return;
  }
  // The host draws through a copy of the target.
  x11::DrawTarget target = presenter_->Target();
  paint.unlock();
  set.draw(port_, &target, set.drawUser);
}

// A missing window is said once each time it goes missing; every picture
// tries it again, so that one made or mapped later is painted, and a
// refresh meanwhile reports the display error.
void WindowSink::NotePainted(int32_t result) {
  if (result != x11::kWindowLost) {
    windowMissing_ = false;
    return;
  }
  if (!windowMissing_) {
    windowMissing_ = true;
    av_log(nullptr, AV_LOG_WARNING,
           "qs71: port %d: window %#lx cannot be painted, it does not exist; painting goes on "
           "once it does\n",
           static_cast<int>(port_),
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window_)));
  }
}

}  // namespace

std::unique_ptr<PictureSink> MakeWindowSink(int32_t port, Callbacks& callbacks) {
  return std::make_unique<WindowSink>(port, callbacks);
}

}  // namespace qs71
