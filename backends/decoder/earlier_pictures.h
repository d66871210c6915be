// The last few pictures before a seek's target, decoded on the way from its
// key frame anyway: kept, a step back to one of them is shown at once
// instead of decoding the group again. Only the decoding thread uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "video_file.h"

namespace qs71 {

class EarlierPictures {
 public:
  using Buffer = PictureBytes;
  // giveBack takes buffers no longer kept (into the picture queue's spares).
  explicit EarlierPictures(std::function<void(Buffer)> giveBack) : giveBack_(std::move(giveBack)) {}

  // How many are kept of pictures of this many bytes.
  static size_t CountFor(size_t pictureBytes);

  // A seek to target from the key frame at keyPts begins: the pictures from
  // collectFrom on are collected. What was kept before stays until the
  // target is reached. A collection under way is dropped.
  void Begin(int64_t collectFrom, int64_t keyPts, int64_t target);
  // The time stamp from which pictures on the way are wanted whole
  // (converted); the target's while nothing is collected.
  int64_t WantedFrom(int64_t target) const;
  // A picture decoded on the way to the target: collected when wanted (the
  // oldest goes beyond CountFor its size), its buffer given back otherwise.
  void Offer(Picture picture);
  // The target was reached: what was collected is now what is kept.
  void Reached();
  // Drops the collection under way (decoding went another way).
  void Abandon();
  // Drops everything (another file, or the end of a run).
  void Clear();

  // The kept picture with this time stamp, or null.
  const Picture* Find(int64_t pts) const;

 private:
  void GiveBackAll(std::vector<Picture>& pictures);

  std::function<void(Buffer)> giveBack_;
  std::vector<Picture> kept_;       // by time stamp
  std::vector<Picture> collected_;  // by time stamp
  bool collecting_ = false;
  int64_t collectFrom_ = 0;
  int64_t target_ = 0;
};

}  // namespace qs71
