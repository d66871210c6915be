// Shows planar 4:2:0 pictures in an X11 window: scales them to the window's
// size with libswscale, converts them (rgb32_conversion.h, or libswscale for
// other visuals) and puts them through MIT-SHM, or a plain XPutImage where
// shared memory cannot be used. Once the window size and
// the picture size settle, presenting allocates nothing (but for what Xlib
// allocates for the reply of its one round trip a frame).
//
// The window's attributes are asked once; from then on its size and its end
// come as StructureNotify events on the presenter's connection. The display
// lock is held only for X requests, never while converting. Two shared
// images take turns: the server copies one while the next picture is
// converted into the other, and each put is waited for just before the next
// one is sent, not at once.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "x11_display.h"

struct SwsContext;

namespace x11 {

struct WatchedWindow;

// Results of the presenter (0 is success).
enum PresentResult : int32_t {
  kPresented = 0,
  kBadArgument = 5,
  kWindowLost = 3,
  kDisplayLost = 4,  // the connection's server went away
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

  // Whether Present keeps a copy of the picture for Repaint, or the caller
  // keeps the picture and presents it again to repaint.
  enum class Keep { kCopy, kNone };
  // Shows the picture (Y, U, V planes with their strides), cropped, scaled
  // to the window. kWindowLost while the window does not exist; every later
  // call tries again. On return the requests are sent (flushed), not yet
  // done by the server. A window that goes after the server was last asked,
  // just before the put, fails the put itself: that is reported by the next
  // call, one picture late.
  int32_t Present(const uint8_t* const planes[3], const int32_t strides[3], int32_t width,
                  int32_t height, const Crop& crop, Keep keep = Keep::kCopy);
  // Shows the last picture kept again, at the window's size now (a resize
  // the server has done before the call is seen); kNothingToShow when none
  // was kept.
  int32_t Repaint();
  // Both give kDisplayLost, sending nothing, once the connection is lost.
  bool Lost() const { return lost_ != nullptr && lost_->load() && DisplayLost(display_); }
  // The picture and crop that lost showed, for a presenter on a new
  // connection to repaint.
  void TakePictureOf(Presenter& lost);
  // Only while the crop is unset the whole picture is shown.
  void SetCrop(const Crop& crop) { crop_ = crop; }

  const DrawTarget& Target() const { return target_; }

 private:
  int32_t ShowUnlessLost();
  int32_t Show();
  bool ImagesFitWindow() const;
  int32_t Prepare(ErrorTrap& trap);
  int32_t CatchUp(ErrorTrap& trap, unsigned long firstAfterCall);
  // Under the display lock: reads the window once and watches it.
  int32_t LearnWindow(ErrorTrap& trap);
  void ForgetWindow();
  // Takes the window's events (size, end) from the queue, without waiting.
  void FollowWindow();
  bool EnsureGc(ErrorTrap& trap);
  int32_t EnsureImages(int32_t width, int32_t height);
  bool MakeSharedImages(int32_t width, int32_t height);
  void DropImages();
  // Outside the display lock.
  bool Convert(XImage* image);
  int32_t Put();
  void KeepPicture(const uint8_t* const planes[3], const int32_t strides[3], int32_t width,
                   int32_t height);

  Display* display_;
  const std::atomic<bool>* lost_;  // of display_'s connection, read per frame
  Window window_;
  GC gc_ = nullptr;
  DrawTarget target_;
  bool shmAvailable_ = false;

  // The window as this presenter's connection follows it; null until it was
  // read, and again once it went.
  std::shared_ptr<WatchedWindow> watched_;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  int32_t windowWidth_ = 0;
  int32_t windowHeight_ = 0;

  // The picture as last kept, I420 in one block.
  std::vector<uint8_t> picture_;
  int32_t pictureWidth_ = 0;
  int32_t pictureHeight_ = 0;
  Crop crop_;
  // What is shown now: picture_, or the caller's planes during a Present
  // that keeps nothing.
  struct Source {
    const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int32_t strides[3] = {0, 0, 0};
  } source_;
  // Sets source_ to picture_.
  void ShowKept();

  // The window-sized images (two in one shared segment, or one plain) and
  // the conversion into them. images_[next_] is the one to write: the server
  // is done with it. Their rows are padded (presenter.cpp says why):
  // imageWidth_ of them is shown.
  XImage* images_[2] = {nullptr, nullptr};
  int imageCount_ = 0;
  int32_t imageWidth_ = 0;
  int32_t imageHeight_ = 0;
  int next_ = 0;
  int format_ = -1;  // the AVPixelFormat that writes pixels as the visual reads them
  XShmSegmentInfo shm_{};
  bool usingShm_ = false;
  std::vector<uint8_t> plainPixels_;
  // The picture scaled to the image's size (I420, as picture_), then
  // converted into the image.
  std::vector<uint8_t> scaled_;
  SwsContext* scaler_ = nullptr;
  SwsContext* converter_ = nullptr;
  // The last put, waited for before the next one.
  LateErrors lastPut_;
  bool putPending_ = false;
};

}  // namespace x11
