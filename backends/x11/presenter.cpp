#include "presenter.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "x11_display.h"

namespace x11 {
namespace {

// The swscale format that writes pixels as this visual reads them, or
// AV_PIX_FMT_NONE.
AVPixelFormat FormatOf(const Visual* visual, int bitsPerPixel) {
  if (bitsPerPixel == 32 && visual->red_mask == 0xFF0000 && visual->blue_mask == 0xFF) {
    return AV_PIX_FMT_BGR0;
  }
  if (bitsPerPixel == 32 && visual->red_mask == 0xFF && visual->blue_mask == 0xFF0000) {
    return AV_PIX_FMT_RGB0;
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

// Where the planes of the kept copy lie: I420 in one block, Y, U, V. Its
// chroma planes round up, as libswscale reads a 4:2:0 picture, because
// Present takes pictures of any size; the frame layout (yv12_layout.h) rounds
// down and holds V first: it describes the decoder's even frames, not this.
struct KeptLayout {
  int32_t chromaWidth;
  int32_t chromaHeight;
  size_t uOffset;
  size_t vOffset;
  size_t size;
};

KeptLayout KeptLayoutOf(int32_t width, int32_t height) {
  const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
  const int32_t chromaWidth = (width + 1) / 2;
  const int32_t chromaHeight = (height + 1) / 2;
  const size_t chroma = static_cast<size_t>(chromaWidth) * static_cast<size_t>(chromaHeight);
  return KeptLayout{chromaWidth, chromaHeight, luma, luma + chroma, luma + 2 * chroma};
}

}  // namespace

Presenter::Presenter(Display* display, Window window) : display_(display), window_(window) {
  ErrorTrap trap(display_);
  shmAvailable_ = XShmQueryExtension(display_) == True;
  target_ = DrawTarget{display_, window_, nullptr, 0, 0};
}

Presenter::~Presenter() {
  {
    ErrorTrap trap(display_);
    DropImage();
    if (gc_ != nullptr) {
      XFreeGC(display_, gc_);
    }
    trap.Sync();
  }
  sws_freeContext(scaler_);
}

void Presenter::KeepPicture(const uint8_t* const planes[3], const int32_t strides[3], int32_t width,
                            int32_t height) {
  const KeptLayout layout = KeptLayoutOf(width, height);
  picture_.resize(layout.size);
  pictureWidth_ = width;
  pictureHeight_ = height;
  uint8_t* out = picture_.data();
  for (int32_t row = 0; row < height; ++row, out += width) {
    std::memcpy(out, planes[0] + static_cast<ptrdiff_t>(row) * strides[0], width);
  }
  for (int plane = 1; plane < 3; ++plane) {
    for (int32_t row = 0; row < layout.chromaHeight; ++row, out += layout.chromaWidth) {
      std::memcpy(out, planes[plane] + static_cast<ptrdiff_t>(row) * strides[plane],
                  layout.chromaWidth);
    }
  }
}

int32_t Presenter::Present(const uint8_t* const planes[3], const int32_t strides[3], int32_t width,
                           int32_t height, const Crop& crop) {
  if (planes == nullptr || planes[0] == nullptr || planes[1] == nullptr || planes[2] == nullptr ||
      width <= 0 || height <= 0) {
    return kBadArgument;
  }
  KeepPicture(planes, strides, width, height);
  crop_ = crop;
  return Show();
}

int32_t Presenter::Repaint() { return picture_.empty() ? kNothingToShow : Show(); }

int32_t Presenter::EnsureImage(int32_t width, int32_t height, const Visual* visual, int depth) {
  if (image_ != nullptr && image_->width == width && image_->height == height) {
    return kPresented;
  }
  DropImage();
  if (shmAvailable_) {
    image_ = XShmCreateImage(display_, const_cast<Visual*>(visual), static_cast<unsigned>(depth),
                             ZPixmap, nullptr, &shm_, static_cast<unsigned>(width),
                             static_cast<unsigned>(height));
    if (image_ != nullptr) {
      shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * height,
                          IPC_CREAT | 0600);
      shm_.shmaddr = shm_.shmid < 0 ? reinterpret_cast<char*>(-1)
                                    : static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
      if (shm_.shmaddr != reinterpret_cast<char*>(-1)) {
        image_->data = shm_.shmaddr;
        shm_.readOnly = False;
        ErrorTrap trap(display_);
        XShmAttach(display_, &shm_);
        trap.Sync();
        // Marked for removal now: it goes once both sides have detached.
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        if (!trap.Failed()) {
          usingShm_ = true;
          return kPresented;
        }
        shmdt(shm_.shmaddr);
      } else if (shm_.shmid >= 0) {
        shmctl(shm_.shmid, IPC_RMID, nullptr);
      }
      image_->data = nullptr;
      XDestroyImage(image_);
      image_ = nullptr;
    }
    shmAvailable_ = false;  // a display that refused once will refuse again
  }
  image_ =
      XCreateImage(display_, const_cast<Visual*>(visual), static_cast<unsigned>(depth), ZPixmap, 0,
                   nullptr, static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
  if (image_ == nullptr) {
    return kNoMemory;
  }
  plainPixels_.resize(static_cast<size_t>(image_->bytes_per_line) * height);
  image_->data = reinterpret_cast<char*>(plainPixels_.data());
  return kPresented;
}

void Presenter::DropImage() {
  if (image_ == nullptr) {
    return;
  }
  if (usingShm_) {
    XShmDetach(display_, &shm_);
    XSync(display_, False);
    shmdt(shm_.shmaddr);
    usingShm_ = false;
  }
  image_->data = nullptr;  // not Xlib's to free
  XDestroyImage(image_);
  image_ = nullptr;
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

int32_t Presenter::Show() {
  ErrorTrap trap(display_);
  XWindowAttributes attributes{};
  const Status known = XGetWindowAttributes(display_, window_, &attributes);
  trap.Sync();
  if (known == 0 || trap.Failed() || !EnsureGc(trap)) {
    return kWindowLost;
  }
  target_.width = attributes.width;
  target_.height = attributes.height;
  if (attributes.width <= 0 || attributes.height <= 0) {
    return kPresented;
  }
  const int32_t made =
      EnsureImage(attributes.width, attributes.height, attributes.visual, attributes.depth);
  if (made != kPresented) {
    return made;
  }
  const AVPixelFormat format = FormatOf(attributes.visual, image_->bits_per_pixel);
  if (format == AV_PIX_FMT_NONE) {
    return kUnsupportedVisual;
  }
  const Crop crop = Clamped(crop_, pictureWidth_, pictureHeight_);
  scaler_ =
      sws_getCachedContext(scaler_, crop.width, crop.height, AV_PIX_FMT_YUV420P, attributes.width,
                           attributes.height, format, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (scaler_ == nullptr) {
    return kNoMemory;
  }
  const KeptLayout layout = KeptLayoutOf(pictureWidth_, pictureHeight_);
  const size_t chromaCorner = static_cast<size_t>(crop.y / 2) * layout.chromaWidth + crop.x / 2;
  const uint8_t* source[4] = {
      picture_.data() + static_cast<size_t>(crop.y) * pictureWidth_ + crop.x,
      picture_.data() + layout.uOffset + chromaCorner,
      picture_.data() + layout.vOffset + chromaCorner, nullptr};
  const int sourceStrides[4] = {pictureWidth_, layout.chromaWidth, layout.chromaWidth, 0};
  uint8_t* destination[4] = {reinterpret_cast<uint8_t*>(image_->data), nullptr, nullptr, nullptr};
  const int destinationStrides[4] = {image_->bytes_per_line, 0, 0, 0};
  sws_scale(scaler_, source, sourceStrides, 0, crop.height, destination, destinationStrides);
  if (usingShm_) {
    XShmPutImage(display_, window_, gc_, image_, 0, 0, 0, 0, static_cast<unsigned>(image_->width),
                 static_cast<unsigned>(image_->height), False);
  } else {
    XPutImage(display_, window_, gc_, image_, 0, 0, 0, 0, static_cast<unsigned>(image_->width),
              static_cast<unsigned>(image_->height));
  }
  trap.Sync();  // the image may be written again only once the server is done
  return trap.Failed() ? kWindowLost : kPresented;
}

}  // namespace x11
