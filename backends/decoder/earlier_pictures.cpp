/*
 * Collects the pictures decoded between a seek's key frame and its target in one list while the
 * list from an earlier seek stays searchable, and swaps the two once the target is reached. Begin
 * opens a collection, Offer fills it, and Reached or Abandon ends it. Buffers that are not kept
 * leave through giveBack_ instead of being freed here.
 */
#include "earlier_pictures.h"

#include <algorithm>

namespace qs71 {

size_t EarlierPictures::CountFor(size_t pictureBytes) {
  // Four 1080p pictures; one at the largest sizes.
  constexpr size_t kMost = 4;
  constexpr size_t kBytes = size_t{16} << 20;
  if (pictureBytes == 0) {
    return 0;
  }
  // A 2560x1440 picture takes 5529600 bytes, so 16777216 divided by it gives 3.
  return std::clamp<size_t>(kBytes / pictureBytes, 1, kMost);
}

void EarlierPictures::Begin(int64_t collectFrom, int64_t keyPts, int64_t target) {
  Abandon();
  // Pictures before the key frame in time (leading pictures of an open
  // group) decode from references that were not decoded: never kept.
  collectFrom_ = std::max(collectFrom, keyPts);
  target_ = target;
  collecting_ = collectFrom_ < target;
}

int64_t EarlierPictures::WantedFrom(int64_t target) const {
  return collecting_ ? collectFrom_ : target;
}

void EarlierPictures::Offer(Picture picture) {
  const size_t count = CountFor(picture.yv12.size());
  if (!collecting_ || count == 0 || picture.pts < collectFrom_ || picture.pts >= target_) {
    giveBack_(std::move(picture.yv12));
    return;
  }
  collected_.push_back(std::move(picture));
  if (collected_.size() > count) {
    giveBack_(std::move(collected_.front().yv12));
    collected_.erase(collected_.begin());
  }
}

void EarlierPictures::Reached() {
  if (!collecting_) {
    return;
  }
  collecting_ = false;
  GiveBackAll(kept_);
  // kept_ is empty by now, so the swap also leaves collected_ empty for the next Begin.
  kept_.swap(collected_);
}

void EarlierPictures::Abandon() {
  collecting_ = false;
  GiveBackAll(collected_);
}

void EarlierPictures::Clear() {
  Abandon();
  GiveBackAll(kept_);
}

// The pointer holds only until the next Reached or Clear, which give the kept buffers away.
const Picture* EarlierPictures::Find(int64_t pts) const {
  const auto found =
      std::find_if(kept_.begin(), kept_.end(), [pts](const Picture& p) { return p.pts == pts; });
  return found == kept_.end() ? nullptr : &*found;
}

void EarlierPictures::GiveBackAll(std::vector<Picture>& pictures) {
  for (Picture& picture : pictures) {
    giveBack_(std::move(picture.yv12));
  }
  pictures.clear();
}

}  // namespace qs71
