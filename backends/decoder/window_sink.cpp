// Paints a port's pictures into an X11 window through a presenter on the
// process's shared display connection.
//
// Locks: mutex_ is held for painting and for the sink's fields, never while
// the host's draw callback runs. What the host draws through (the
// presenter's target and GC, and the display reference under them) is shared
// by each draw in progress, so a presenter dropped meanwhile lives on until
// the last of those draws returned, and goes on that thread. Neither Release
// nor SetWindow waits for a draw: they run inside the port's controls, and a
// draw callback may itself be waiting for the port's turn. A Repaint from
// inside a draw through the sink is refused.
//
// A window needs a display: without one a play into it is refused and a
// refresh reports the display error. Once the connection is lost pictures
// are not painted; the next play or refresh paints on a new connection if a
// server can be reached.
#include <memory>
#include <mutex>

#include "log_lines.h"
#include "outside/yv12_layout.h"
#include "picture_sink.h"
#include "presenter.h"
#include "qs71_linux.h"
#include "x11_display.h"

namespace qs71 {
namespace {

struct ReleaseDisplayRef {
  void operator()(Display* display) const { x11::ReleaseDisplay(display); }
};

// A presenter and the reference on the shared display it needs; the
// presenter goes first.
struct Painter {
  std::unique_ptr<Display, ReleaseDisplayRef> display;
  std::unique_ptr<x11::Presenter> presenter;
};

// Null when there is no display.
std::shared_ptr<Painter> MakePainter(void* window, const x11::Crop& crop) {
  auto painter = std::make_shared<Painter>();
  painter->display.reset(x11::AcquireDisplay());
  if (painter->display == nullptr) {
    return nullptr;
  }
  painter->presenter = std::make_unique<x11::Presenter>(
      painter->display.get(), static_cast<Window>(reinterpret_cast<uintptr_t>(window)));
  painter->presenter->SetCrop(crop);
  return painter;
}

// The sinks the calling thread is drawing through, innermost first: a draw
// callback may refresh another port.
class DrawingThrough {
 public:
  explicit DrawingThrough(const PictureSink* sink) : sink_(sink), outer_(innermost) {
    innermost = this;
  }
  ~DrawingThrough() { innermost = outer_; }
  DrawingThrough(const DrawingThrough&) = delete;
  DrawingThrough& operator=(const DrawingThrough&) = delete;

  static bool Here(const PictureSink* sink) {
    for (const DrawingThrough* frame = innermost; frame != nullptr; frame = frame->outer_) {
      if (frame->sink_ == sink) {
        return true;
      }
    }
    return false;
  }

 private:
  static thread_local const DrawingThrough* innermost;
  const PictureSink* const sink_;
  const DrawingThrough* const outer_;
};

thread_local const DrawingThrough* DrawingThrough::innermost = nullptr;

class WindowSink final : public PictureSink {
 public:
  WindowSink(int32_t port, Callbacks& callbacks, ShownPicture shown)
      : port_(port), callbacks_(callbacks), shown_(std::move(shown)) {}
  ~WindowSink() override { Release(); }
  WindowSink(const WindowSink&) = delete;
  WindowSink& operator=(const WindowSink&) = delete;

  int32_t SetWindow(void* window) override;
  int32_t SetRegion(const QS71_Rect* region) override;
  void Paint(const Picture& picture) override;
  int32_t Repaint() override;
  void Release() override;

 private:
  void Forget();  // mutex_ held
  // A painter for window_ on a connection that is not lost, keeping what
  // a lost one showed; false when no display can be reached. mutex_ held.
  bool EnsurePainter();
  void NoteNoDisplay();
  // Lets the host draw on what was presented; unlocks paint.
  void HostDraws(std::unique_lock<std::mutex>& paint);
  // Under mutex_, after each painting.
  void NotePainted(int32_t result);

  // Presents the picture; the presenter keeps no copy: a repaint presents
  // the picture shown again. mutex_ held.
  int32_t Present(const Picture& picture);

  const int32_t port_;
  Callbacks& callbacks_;
  const ShownPicture shown_;
  std::mutex mutex_;  // guards every field below
  void* window_ = nullptr;
  std::shared_ptr<Painter> painter_;  // shared with the draws in progress
  x11::Crop crop_;
  bool windowMissing_ = false;   // the window did not exist when last painted
  bool displayMissing_ = false;  // said since a painter was last made
};

void WindowSink::Forget() {
  painter_.reset();
  window_ = nullptr;
  windowMissing_ = false;
  displayMissing_ = false;
}

bool WindowSink::EnsurePainter() {
  if (painter_ != nullptr && !painter_->presenter->Lost()) {
    return true;
  }
  std::shared_ptr<Painter> made = MakePainter(window_, crop_);
  if (made == nullptr) {
    NoteNoDisplay();
    return false;
  }
  if (painter_ != nullptr) {
    made->presenter->TakePictureOf(*painter_->presenter);
  }
  painter_ = std::move(made);
  displayMissing_ = false;
  return true;
}

void WindowSink::NoteNoDisplay() {
  if (displayMissing_) {
    return;
  }
  displayMissing_ = true;
  const char* name = XDisplayName(nullptr);
  log_lines::Say(log_lines::kWarning,
                 "qs71: port %d: window %#lx cannot be painted: no X display can be opened (%s%s)",
                 static_cast<int>(port_),
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window_)),
                 *name == '\0' ? "DISPLAY is not set" : "DISPLAY=", name);
}

int32_t WindowSink::SetWindow(void* window) {
  std::lock_guard<std::mutex> paint(mutex_);
  if (window != window_) {
    Forget();
    window_ = window;
  }
  if (window_ == nullptr || EnsurePainter()) {
    return QS71_OK;
  }
  return QS71_ERR_DISPLAY;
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
  if (window_ != nullptr && (painter_ == nullptr || painter_->presenter->Lost())) {
    return QS71_ERR_DISPLAY;  // the region stays as it was
  }
  crop_ = crop;
  if (painter_ != nullptr) {
    painter_->presenter->SetCrop(crop_);
  }
  return QS71_OK;
}

int32_t WindowSink::Present(const Picture& picture) {
  const yv12::Layout layout = yv12::Of(picture.width, picture.height);
  const uint8_t* planes[3] = {picture.yv12.data(), picture.yv12.data() + layout.uOffset,
                              picture.yv12.data() + layout.vOffset};
  const int32_t strides[3] = {picture.width, layout.chromaWidth, layout.chromaWidth};
  return painter_->presenter->Present(planes, strides, picture.width, picture.height, crop_,
                                      x11::Presenter::Keep::kNone);
}

void WindowSink::Paint(const Picture& picture) {
  std::unique_lock<std::mutex> paint(mutex_);
  if (painter_ == nullptr) {
    return;
  }
  const int32_t presented = Present(picture);
  NotePainted(presented);
  if (presented == x11::kPresented) {
    HostDraws(paint);
  }
}

int32_t WindowSink::Repaint() {
  if (DrawingThrough::Here(this)) {
    return QS71_ERR_WRONG_ORDER;  // a refresh from the host's drawing, not recursed into
  }
  // A copy, taken before the sink's lock: the display thread shows the next
  // picture meanwhile, and paints it after this one.
  Picture shown;
  const bool any = shown_(&shown);
  std::unique_lock<std::mutex> paint(mutex_);
  if (window_ == nullptr) {
    return QS71_OK;  // nothing is painted without a window
  }
  if (!EnsurePainter()) {
    return QS71_ERR_DISPLAY;
  }
  if (!any) {
    return QS71_ERR_NO_PICTURE;
  }
  const int32_t repainted = Present(shown);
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
  std::shared_ptr<Painter> drawnOn = painter_;
  x11::DrawTarget target = drawnOn->presenter->Target();  // the host's copy
  paint.unlock();
  {
    const DrawingThrough here(this);
    set.draw(port_, &target, set.drawUser);
  }
  paint.lock();
  drawnOn.reset();  // the last holder destroys it here, under the lock as Forget does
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
    log_lines::Say(
        log_lines::kWarning,
        "qs71: port %d: window %#lx cannot be painted, it does not exist; painting goes on "
        "once it does",
        static_cast<int>(port_), static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window_)));
  }
}

}  // namespace

std::unique_ptr<PictureSink> MakeWindowSink(int32_t port, Callbacks& callbacks,
                                            ShownPicture shown) {
  return std::make_unique<WindowSink>(port, callbacks, std::move(shown));
}

}  // namespace qs71
