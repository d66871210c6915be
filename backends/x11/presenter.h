// Shows planar 4:2:0 pictures in an X11 window: converts and scales them to
// the window's size with libswscale and puts them through MIT-SHM, or a plain
// XPutImage where shared memory cannot be used. Once the window size and
// the picture size settle, presenting allocates nothing.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <vector>

struct SwsContext;

namespace x11 {

class ErrorTrap;

// Results of the presenter (0 is success).
enum PresentResult : int32_t {
  kPresented = 0,
  kBadArgument = 5,
  kWindowLost = 3,
  kUnsupportedVisual = 6,
  kNoMemory = 7,
  kNothingToShow = 8,
};

// The part of the source picture to show, in picture pixels.
struct Crop {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;  // 0: the whole picture
  int32_t height = 0;
};

// What a host needs to draw on the picture after it was presented.
struct DrawTarget {
  Display* display = nullptr;
  unsigned long drawable = 0;
  GC gc = nullptr;
  int32_t width = 0;
  int32_t height = 0;
};

class Presenter {
 public:
  // display must stay open for the presenter's lifetime.
  Presenter(Display* display, Window window);
  ~Presenter();
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  // Shows the picture (Y, U, V planes with their strides), cropped, scaled
  // to the window. The picture is kept for Repaint. kWindowLost while the
  // window does not exist; every later call tries again.
  int32_t Present(const uint8_t* const planes[3], const int32_t strides[3], int32_t width,
                  int32_t height, const Crop& crop);
  // Shows the last picture again, at the window's size now.
  int32_t Repaint();
  // Only while the crop is unset the whole picture is shown.
  void SetCrop(const Crop& crop) { crop_ = crop; }

  const DrawTarget& Target() const { return target_; }

 private:
  int32_t Show();
  bool EnsureGc(ErrorTrap& trap);
  int32_t EnsureImage(int32_t width, int32_t height, const Visual* visual, int depth);
  void DropImage();
  void KeepPicture(const uint8_t* const planes[3], const int32_t strides[3], int32_t width,
                   int32_t height);

  Display* display_;
  Window window_;
  GC gc_ = nullptr;
  DrawTarget target_;
  bool shmAvailable_ = false;

  // The picture as last given, I420 in one block.
  std::vector<uint8_t> picture_;
  int32_t pictureWidth_ = 0;
  int32_t pictureHeight_ = 0;
  Crop crop_;

  // The window-sized image and the conversion into it.
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
  bool usingShm_ = false;
  std::vector<uint8_t> plainPixels_;
  SwsContext* scaler_ = nullptr;
};

}  // namespace x11
