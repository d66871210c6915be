#include "presenter.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "immortal.h"
#include "rgb32_conversion.h"
#include "x11_display.h"

namespace x11 {

// What this process's connection knows of a window presenters show
// pictures in: read once, then followed by the StructureNotify events
// selected on it. The presenters of one window share it, as whichever of
// them looks first takes the window's events from the queue.
struct WatchedWindow {
  Display* display = nullptr;
  Window window = 0;
  Visual* visual = nullptr;
  int depth = 0;
  long maskBefore = 0;  // the connection's event mask on the window before
  int users = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool gone = false;
};

namespace {

// The watched windows of every connection. Its lock is never held while
// calling Xlib.
struct Watches {
  std::mutex mutex;
  std::vector<std::shared_ptr<WatchedWindow>> all;
};

// It holds no heap while no window is watched.
Watches& TheWatches() { return Immortal<Watches>(); }

// The swscale format that writes pixels as this visual reads them, or
// AV_PIX_FMT_NONE. The 32-bit formats with alpha have the byte layout of
// those with a pad byte (set to 0xFF, which a depth-24 visual ignores), and
// unlike those, sws_getCachedContext reuses a scaler made for them.
AVPixelFormat FormatOf(const Visual* visual, int bitsPerPixel) {
  if (bitsPerPixel == 32 && visual->red_mask == 0xFF0000 && visual->blue_mask == 0xFF) {
    return AV_PIX_FMT_BGRA;
  }
  if (bitsPerPixel == 32 && visual->red_mask == 0xFF && visual->blue_mask == 0xFF0000) {
    return AV_PIX_FMT_RGBA;
  }
  if (bitsPerPixel == 16 && visual->red_mask == 0xF800) {
    return AV_PIX_FMT_RGB565LE;
  }
  return AV_PIX_FMT_NONE;
}

// Even crop corners keep the chroma planes aligned with the luma plane.
Crop Clamped(const Crop& crop, int32_t width, int32_t height) {
  Crop c = crop;
  if (c.width <= 0 || c.height <= 0) {
    return Crop{0, 0, width, height};
  }
  c.x = std::clamp(c.x & ~1, 0, std::max(0, width - 2));
  c.y = std::clamp(c.y & ~1, 0, std::max(0, height - 2));
  c.width = std::clamp(c.width, 1, width - c.x);
  c.height = std::clamp(c.height, 1, height - c.y);
  return c;
}

// Where the planes of an I420 block lie (Y, U, V) whose rows are stride
// bytes long: the kept copy (rows as wide as the picture) and the scaled
// picture (padded rows, below). Its chroma planes round up, as libswscale
// reads a 4:2:0 picture, because Present takes pictures of any size; the
// frame layout (yv12_layout.h) rounds down and holds V first: it describes
// the decoder's even frames, not this.
struct PlaneLayout {
  int32_t chromaStride;
  int32_t chromaHeight;
  size_t uOffset;
  size_t vOffset;
  size_t size;
};

PlaneLayout PlanesOf(int32_t stride, int32_t height) {
  const size_t luma = static_cast<size_t>(stride) * static_cast<size_t>(height);
  const int32_t chromaStride = (stride + 1) / 2;
  const int32_t chromaHeight = (height + 1) / 2;
  const size_t chroma = static_cast<size_t>(chromaStride) * static_cast<size_t>(chromaHeight);
  return PlaneLayout{chromaStride, chromaHeight, luma, luma + chroma, luma + 2 * chroma};
}

// libswscale's fast conversion of 4:2:0 to RGB (the one without scaling)
// goes in groups of 16 pixels: a row narrower than its last group either
// keeps its last pixels unconverted or is written past its end. Images and
// the scaled picture have their rows padded to whole groups; only the
// window's width of them is shown. The scaled picture has some room after
// it for reads of a whole last group.
constexpr int32_t kConversionGroup = 16;
constexpr size_t kScaledSlack = 64;

int32_t PaddedWidth(int32_t width) {
  return (width + kConversionGroup - 1) / kConversionGroup * kConversionGroup;
}

}  // namespace

Presenter::Presenter(Display* display, Window window)
    : display_(display), lost_(LostFlag(display)), window_(window), lastPut_(display) {
  ErrorTrap trap(display_);
  shmAvailable_ = XShmQueryExtension(display_) == True;
  target_ = DrawTarget{display_, window_, nullptr, 0, 0};
}

Presenter::~Presenter() {
  {
    ErrorTrap trap(display_);
    DropImages();
    ForgetWindow();
    if (gc_ != nullptr) {
      XFreeGC(display_, gc_);
    }
    trap.Sync();
  }
  sws_freeContext(scaler_);
  sws_freeContext(converter_);
}

void Presenter::KeepPicture(const uint8_t* const planes[3], const int32_t strides[3], int32_t width,
                            int32_t height) {
  const PlaneLayout layout = PlanesOf(width, height);
  picture_.resize(layout.size);  // within the capacity once the size has been seen
  pictureWidth_ = width;
  pictureHeight_ = height;
  uint8_t* out = picture_.data();
  for (int32_t row = 0; row < height; ++row, out += width) {
    std::memcpy(out, planes[0] + static_cast<ptrdiff_t>(row) * strides[0], width);
  }
  for (int plane = 1; plane < 3; ++plane) {
    for (int32_t row = 0; row < layout.chromaHeight; ++row, out += layout.chromaStride) {
      std::memcpy(out, planes[plane] + static_cast<ptrdiff_t>(row) * strides[plane],
                  layout.chromaStride);
    }
  }
}

void Presenter::ShowKept() {
  const PlaneLayout layout = PlanesOf(pictureWidth_, pictureHeight_);
  source_ =
      Source{{picture_.data(), picture_.data() + layout.uOffset, picture_.data() + layout.vOffset},
             {pictureWidth_, layout.chromaStride, layout.chromaStride}};
}

int32_t Presenter::Present(const uint8_t* const planes[3], const int32_t strides[3], int32_t width,
                           int32_t height, const Crop& crop, Keep keep) {
  if (planes == nullptr || planes[0] == nullptr || planes[1] == nullptr || planes[2] == nullptr ||
      width <= 0 || height <= 0) {
    return kBadArgument;
  }
  crop_ = crop;
  if (keep == Keep::kCopy) {
    KeepPicture(planes, strides, width, height);
    ShowKept();
    return ShowUnlessLost();
  }
  std::vector<uint8_t>().swap(picture_);  // a copy kept before would repaint a stale picture
  pictureWidth_ = width;
  pictureHeight_ = height;
  source_ = Source{{planes[0], planes[1], planes[2]}, {strides[0], strides[1], strides[2]}};
  const int32_t shown = ShowUnlessLost();
  source_ = Source{};  // the caller's planes are valid during the call only
  return shown;
}

int32_t Presenter::Repaint() {
  if (picture_.empty()) {
    return kNothingToShow;
  }
  ShowKept();
  return ShowUnlessLost();
}

void Presenter::TakePictureOf(Presenter& lost) {
  picture_.swap(lost.picture_);
  pictureWidth_ = lost.pictureWidth_;
  pictureHeight_ = lost.pictureHeight_;
  crop_ = lost.crop_;
}

// What was sent when the connection broke meanwhile went nowhere.
int32_t Presenter::ShowUnlessLost() {
  if (Lost()) {
    return kDisplayLost;
  }
  const int32_t shown = Show();
  return Lost() ? kDisplayLost : shown;
}

// Another presenter of this connection may watch the window already; else
// its attributes are read, StructureNotify is added to the connection's
// mask on it, and they are read again, so that no change between the two is
// missed.
int32_t Presenter::LearnWindow(ErrorTrap& trap) {
  Watches& watches = TheWatches();
  {
    const std::lock_guard<std::mutex> lock(watches.mutex);
    for (const std::shared_ptr<WatchedWindow>& watched : watches.all) {
      if (watched->display == display_ && watched->window == window_ && !watched->gone) {
        ++watched->users;
        watched_ = watched;
        break;
      }
    }
  }
  if (watched_ != nullptr) {
    const std::lock_guard<std::mutex> lock(watches.mutex);
    visual_ = watched_->visual;
    depth_ = watched_->depth;
    windowWidth_ = watched_->width;
    windowHeight_ = watched_->height;
  } else {
    XWindowAttributes before{};
    if (XGetWindowAttributes(display_, window_, &before) == 0) {
      return kWindowLost;
    }
    XSelectInput(display_, window_, before.your_event_mask | StructureNotifyMask);
    XWindowAttributes now{};
    const Status known = XGetWindowAttributes(display_, window_, &now);
    trap.Sync();
    if (known == 0 || trap.Failed()) {
      return kWindowLost;
    }
    auto watched = std::make_shared<WatchedWindow>(WatchedWindow{display_, window_, now.visual,
                                                                 now.depth, before.your_event_mask,
                                                                 1, now.width, now.height, false});
    {
      const std::lock_guard<std::mutex> lock(watches.mutex);
      watches.all.push_back(watched);
    }
    watched_ = std::move(watched);
    visual_ = now.visual;
    depth_ = now.depth;
    windowWidth_ = now.width;
    windowHeight_ = now.height;
  }
  if (!EnsureGc(trap)) {
    ForgetWindow();
    return kWindowLost;
  }
  return kPresented;
}

// The last presenter to forget a window that is still there gives the
// connection's mask on it back; the window's events still queued go.
void Presenter::ForgetWindow() {
  if (watched_ == nullptr) {
    return;
  }
  bool last = false;
  bool gone = false;
  long maskBefore = 0;
  {
    Watches& watches = TheWatches();
    const std::lock_guard<std::mutex> lock(watches.mutex);
    last = --watched_->users == 0;
    gone = watched_->gone;
    maskBefore = watched_->maskBefore;
    if (last) {
      watches.all.erase(std::find(watches.all.begin(), watches.all.end(), watched_));
      if (watches.all.empty()) {
        std::vector<std::shared_ptr<WatchedWindow>>().swap(watches.all);
      }
    }
  }
  watched_.reset();
  if (!last) {
    return;
  }
  if (!gone) {
    XSelectInput(display_, window_, maskBefore);
    XSync(display_, False);  // an error (the window went meanwhile) goes to the caller's trap
  }
  XEvent event;
  while (XCheckWindowEvent(display_, window_, StructureNotifyMask, &event) == True) {
  }
}

void Presenter::FollowWindow() {
  if (watched_ == nullptr) {
    return;
  }
  Watches& watches = TheWatches();
  XEvent event;
  while (XCheckWindowEvent(display_, window_, StructureNotifyMask, &event) == True) {
    const std::lock_guard<std::mutex> lock(watches.mutex);
    if (event.type == ConfigureNotify && event.xconfigure.window == window_) {
      watched_->width = event.xconfigure.width;
      watched_->height = event.xconfigure.height;
    } else if (event.type == DestroyNotify && event.xdestroywindow.window == window_) {
      watched_->gone = true;
    }
  }
  bool gone = false;
  {
    const std::lock_guard<std::mutex> lock(watches.mutex);
    windowWidth_ = watched_->width;
    windowHeight_ = watched_->height;
    gone = watched_->gone;
  }
  if (gone) {
    ForgetWindow();
  }
}

int32_t Presenter::EnsureImages(int32_t width, int32_t height) {
  if (imageCount_ > 0 && imageWidth_ == width && imageHeight_ == height) {
    return kPresented;
  }
  DropImages();
  const int32_t padded = PaddedWidth(width);
  if (shmAvailable_ && !MakeSharedImages(padded, height)) {
    shmAvailable_ = false;  // a display that refused once will refuse again
  }
  if (!usingShm_) {
    images_[0] = XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0, nullptr,
                              static_cast<unsigned>(padded), static_cast<unsigned>(height), 32, 0);
    if (images_[0] == nullptr) {
      return kNoMemory;
    }
    plainPixels_.resize(static_cast<size_t>(images_[0]->bytes_per_line) * height);
    images_[0]->data = reinterpret_cast<char*>(plainPixels_.data());
    imageCount_ = 1;  // XPutImage copies it at the call: one is enough
  }
  imageWidth_ = width;
  imageHeight_ = height;
  format_ = FormatOf(visual_, images_[0]->bits_per_pixel);
  return kPresented;
}

// Two images in one segment, one after the other.
bool Presenter::MakeSharedImages(int32_t width, int32_t height) {
  XImage* made[2] = {nullptr, nullptr};
  for (XImage*& image : made) {
    image = XShmCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr,
                            &shm_, static_cast<unsigned>(width), static_cast<unsigned>(height));
  }
  const auto destroyMade = [&made] {
    for (XImage* image : made) {
      if (image != nullptr) {
        image->data = nullptr;
        XDestroyImage(image);
      }
    }
  };
  if (made[0] == nullptr || made[1] == nullptr) {
    destroyMade();
    return false;
  }
  const size_t bytes = static_cast<size_t>(made[0]->bytes_per_line) * height;
  shm_.shmid = shmget(IPC_PRIVATE, 2 * bytes, IPC_CREAT | 0600);
  shm_.shmaddr = shm_.shmid < 0 ? reinterpret_cast<char*>(-1)
                                : static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
  if (shm_.shmaddr == reinterpret_cast<char*>(-1)) {
    if (shm_.shmid >= 0) {
      shmctl(shm_.shmid, IPC_RMID, nullptr);
    }
    destroyMade();
    return false;
  }
  made[0]->data = shm_.shmaddr;
  made[1]->data = shm_.shmaddr + bytes;
  shm_.readOnly = False;
  ErrorTrap trap(display_);
  XShmAttach(display_, &shm_);
  trap.Sync();
  // Marked for removal now: it goes once both sides have detached.
  shmctl(shm_.shmid, IPC_RMID, nullptr);
  if (trap.Failed()) {
    shmdt(shm_.shmaddr);
    destroyMade();
    return false;
  }
  images_[0] = made[0];
  images_[1] = made[1];
  imageCount_ = 2;
  usingShm_ = true;
  return true;
}

void Presenter::DropImages() {
  if (imageCount_ == 0) {
    return;
  }
  if (usingShm_) {
    XShmDetach(display_, &shm_);
    XSync(display_, False);  // the server is done with the segment
    shmdt(shm_.shmaddr);
    usingShm_ = false;
  }
  for (XImage*& image : images_) {
    if (image != nullptr) {
      image->data = nullptr;  // not Xlib's to free
      XDestroyImage(image);
      image = nullptr;
    }
  }
  imageCount_ = 0;
  imageWidth_ = 0;
  imageHeight_ = 0;
  next_ = 0;
}

// The GC is made on the window, so only once the window exists: a window
// missing now may be made later, or the id may name one that is gone.
bool Presenter::EnsureGc(ErrorTrap& trap) {
  if (gc_ != nullptr) {
    return true;
  }
  gc_ = XCreateGC(display_, window_, 0, nullptr);
  trap.Sync();
  if (trap.Failed()) {
    XFreeGC(display_, gc_);
    trap.Sync();
    gc_ = nullptr;
    return false;
  }
  target_.gc = gc_;
  return true;
}

// Scaled while still 4:2:0 and converted after, at the window's size: a
// picture shown smaller than decoded (a grid of channels) is converted for
// the pixels shown only, and the conversion without scaling takes a fast
// path, our own for 32-bit visuals (rgb32_conversion.h), else libswscale's:
// for a grid of channels, about a quarter less time than scaling and
// converting in one pass.
bool Presenter::Convert(XImage* image) {
  const Crop crop = Clamped(crop_, pictureWidth_, pictureHeight_);
  const auto corner = [this, &crop](int plane) {
    const int32_t x = plane == 0 ? crop.x : crop.x / 2;
    const int32_t y = plane == 0 ? crop.y : crop.y / 2;
    return source_.planes[plane] + static_cast<ptrdiff_t>(y) * source_.strides[plane] + x;
  };
  const uint8_t* source[4] = {corner(0), corner(1), corner(2), nullptr};
  int sourceStrides[4] = {source_.strides[0], source_.strides[1], source_.strides[2], 0};
  const int32_t padded = PaddedWidth(imageWidth_);
  const bool own = (format_ == AV_PIX_FMT_BGRA || format_ == AV_PIX_FMT_RGBA) &&
                   WidestRgb32Path() != Rgb32Path::kPlain;
  // The picture's own rows serve when shown as they are (for libswscale's
  // conversion, in whole groups).
  if (crop.width != imageWidth_ || crop.height != imageHeight_ || (!own && padded != imageWidth_)) {
    const PlaneLayout scaled = PlanesOf(padded, imageHeight_);
    scaled_.resize(scaled.size + kScaledSlack);  // within the capacity once the size has been seen
    scaler_ = sws_getCachedContext(scaler_, crop.width, crop.height, AV_PIX_FMT_YUV420P,
                                   imageWidth_, imageHeight_, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
    if (scaler_ == nullptr) {
      return false;
    }
    uint8_t* into[4] = {scaled_.data(), scaled_.data() + scaled.uOffset,
                        scaled_.data() + scaled.vOffset, nullptr};
    const int intoStrides[4] = {padded, scaled.chromaStride, scaled.chromaStride, 0};
    sws_scale(scaler_, source, sourceStrides, 0, crop.height, into, intoStrides);
    for (int plane = 0; plane < 3; ++plane) {
      source[plane] = into[plane];
      sourceStrides[plane] = intoStrides[plane];
    }
  }
  if (own) {
    const Yuv420Planes planes{{source[0], source[1], source[2]},
                              {sourceStrides[0], sourceStrides[1], sourceStrides[2]}};
    ConvertToRgb32(planes, imageWidth_, imageHeight_, reinterpret_cast<uint8_t*>(image->data),
                   image->bytes_per_line,
                   format_ == AV_PIX_FMT_BGRA ? Rgb32Order::kBgra : Rgb32Order::kRgba);
    return true;
  }
  converter_ = sws_getCachedContext(converter_, padded, imageHeight_, AV_PIX_FMT_YUV420P, padded,
                                    imageHeight_, static_cast<AVPixelFormat>(format_), SWS_BILINEAR,
                                    nullptr, nullptr, nullptr);
  if (converter_ == nullptr) {
    return false;
  }
  uint8_t* destination[4] = {reinterpret_cast<uint8_t*>(image->data), nullptr, nullptr, nullptr};
  const int destinationStrides[4] = {image->bytes_per_line, 0, 0, 0};
  sws_scale(converter_, source, sourceStrides, 0, imageHeight_, destination, destinationStrides);
  return true;
}

// The display lock is taken twice: to note where the call begins among the
// connection's requests (and learn the window and make the images, when
// needed), and to put the converted image; converting goes on without it.
// Before the put the server is asked once, or is known to have been
// (CatchUp). A window resized meanwhile gets its picture converted again.
int32_t Presenter::Show() {
  unsigned long firstAfterCall = 0;
  constexpr int kAttempts = 3;  // then the picture goes at the size it was converted for
  for (int attempt = 1;; ++attempt) {
    {
      ErrorTrap trap(display_);
      if (attempt == 1) {
        firstAfterCall = NextRequest(display_);
      }
      const int32_t prepared = Prepare(trap);
      if (prepared != kPresented) {
        return prepared;
      }
    }
    if (imageCount_ == 0) {  // a window of no size: nothing to draw
      target_.width = windowWidth_;
      target_.height = windowHeight_;
      return kPresented;
    }
    if (format_ == AV_PIX_FMT_NONE) {
      ErrorTrap trap(display_);
      const int32_t caught = CatchUp(trap, firstAfterCall);
      return caught != kPresented ? caught : kUnsupportedVisual;
    }
    if (!Convert(images_[next_])) {
      return kNoMemory;
    }
    ErrorTrap trap(display_);
    const int32_t caught = CatchUp(trap, firstAfterCall);
    if (caught != kPresented) {
      return caught;
    }
    if (ImagesFitWindow() || attempt == kAttempts) {
      return Put();
    }
  }
}

bool Presenter::ImagesFitWindow() const {
  return imageCount_ > 0 && imageWidth_ == windowWidth_ && imageHeight_ == windowHeight_;
}

// Under the display lock: the window learnt if need be, and images of its
// size.
int32_t Presenter::Prepare(ErrorTrap& trap) {
  if (watched_ != nullptr && ImagesFitWindow()) {
    return kPresented;
  }
  if (watched_ == nullptr) {
    const int32_t learnt = LearnWindow(trap);
    if (learnt != kPresented) {
      return learnt;
    }
  }
  if (windowWidth_ <= 0 || windowHeight_ <= 0) {
    DropImages();
    return kPresented;
  }
  return EnsureImages(windowWidth_, windowHeight_);
}

// Under the display lock: makes sure the server has done a request sent
// after the call began (firstAfterCall or later), waiting for it unless some
// user of the connection already has, as presenters on other threads mostly
// have by then. The server is then done with the last put (the other image,
// or this one's copy of the data), the put's error is known, and so is every
// change to the window that the host made before the call.
int32_t Presenter::CatchUp(ErrorTrap& trap, unsigned long firstAfterCall) {
  if (LastKnownRequestProcessed(display_) < firstAfterCall) {
    trap.Sync();
  }
  const bool lastPutFailed = putPending_ && lastPut_.Take() != 0;
  putPending_ = false;
  FollowWindow();
  if (watched_ == nullptr || lastPutFailed) {
    ForgetWindow();  // learnt again by the next picture
    return kWindowLost;
  }
  return kPresented;
}

// Under the display lock. The request is sent before returning, for a host
// that reads the window back soon.
int32_t Presenter::Put() {
  XImage* image = images_[next_];
  lastPut_.Begin();
  if (usingShm_) {
    XShmPutImage(display_, window_, gc_, image, 0, 0, 0, 0, static_cast<unsigned>(imageWidth_),
                 static_cast<unsigned>(imageHeight_), False);
  } else {
    XPutImage(display_, window_, gc_, image, 0, 0, 0, 0, static_cast<unsigned>(imageWidth_),
              static_cast<unsigned>(imageHeight_));
  }
  lastPut_.End();
  putPending_ = true;
  XFlush(display_);
  target_.width = windowWidth_;
  target_.height = windowHeight_;
  next_ = (next_ + 1) % imageCount_;
  return kPresented;
}

}  // namespace x11
