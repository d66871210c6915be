/*
 * Keeps the picture on screen and its counts behind one mutex: Show swaps each new picture in, and
 * Now and Copy give other threads a consistent snapshot.
 */
#include "on_screen.h"

#include <limits>
#include <utility>

namespace qs71 {

void OnScreen::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  shown_ = false;
  frame_ = 0;
  played_ = 0;
  sequence_ = 0;
}

void OnScreen::Forget() {
  std::lock_guard<std::mutex> lock(mutex_);
  shown_ = false;
}

void OnScreen::ClearPlayed() {
  std::lock_guard<std::mutex> lock(mutex_);
  played_ = 0;
}

const Picture& OnScreen::Show(Picture* picture, const FileIndex* index) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Swapped, not copied, so no pixels are moved while the lock is held.
  std::swap(picture_, *picture);
  shown_ = true;
  // Stays at 4294967295 instead of wrapping to 0.
  if (played_ < std::numeric_limits<uint32_t>::max()) {
    ++played_;
  }
  // sequence_ is raised only afterwards, so the first picture is frame 0.
  frame_ = index != nullptr && index->Ready() ? index->FrameOf(picture_.pts) : sequence_;
  ++sequence_;
  return picture_;
}

OnScreen::Summary OnScreen::Now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return Summary{shown_, picture_.pts, picture_.width, picture_.height, frame_, played_};
}

bool OnScreen::Copy(Picture* picture) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!shown_) {
    return false;
  }
  *picture = picture_;
  return true;
}

}  // namespace qs71
