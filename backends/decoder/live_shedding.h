// How much of a live stream's work is shed while the channel runs behind:
// a channel that cannot keep up sheds in steps, as a decoder can without
// breaking the picture, so that what it shows stays current. Behind is how
// long the bytes after the picture being decoded have waited since they
// arrived (real time), or how late a picture is for its time (paced). Each
// step starts at a share of the bound, once two looks in a row are past
// it and the channel is not catching up, and once the stream has settled
// (it was current once, or a second's pictures passed since it opened);
// below a quarter of it the channel is back at full rate, and from key
// frames only once a key frame came after catching up (the pictures after
// it refer to nothing that was skipped).
//
// The decoding thread is the only writer; the display thread reads the step.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qs71 {

class LiveShedding {
 public:
  enum class Step : int {
    kNone = 0,
    kLatePictures = 1,   // every other late picture is neither converted nor shown
    kNonReference = 2,   // and frames no other refers to are not decoded
    kKeyFramesOnly = 3,  // only key frames are decoded, until caught up
  };

  // A live play (or its next part) of frameRate frames per second: full rate.
  void Begin(double frameRate);
  // A new stream: none shed yet.
  void ResetCount() { shed_ = 0; }
  // Not a live play: nothing is shed.
  void Off();
  bool On() const { return on_.load(std::memory_order_relaxed); }

  // How far behind the channel runs, in seconds, as last seen.
  void Behind(double seconds);
  // A picture came out of the decoder; key: a key frame.
  void Decoded(bool key);
  // Whether the picture that came out is shed: not converted, not shown.
  // Counted as shed when it is.
  bool ShedPicture();
  // A picture not decoded, or not shown, for the steps.
  void CountShed() { shed_.fetch_add(1, std::memory_order_relaxed); }
  // Pictures shed since the play began.
  uint32_t Shed() const { return shed_.load(std::memory_order_relaxed); }

  Step Now() const { return step_.load(std::memory_order_relaxed); }
  // The most a live channel of frameRate is to fall behind, in seconds.
  static double BoundFor(double frameRate);
  // The pictures that fit in that time, and one more.
  static size_t PicturesWithin(double frameRate);

 private:
  std::atomic<bool> on_{false};
  std::atomic<Step> step_{Step::kNone};
  std::atomic<uint32_t> shed_{0};
  double bound_ = 0.16;
  // The step how far behind asks for, seen alone.
  Step Wanted(double seconds) const;

  Step lastWanted_ = Step::kNone;  // at the look before
  double lastSeconds_ = 0;
  int unsettledLooks_ = 0;  // while above 0, the stream is still settling
  bool caughtUp_ = false;   // behind no more, waiting for a key frame
  bool shedLast_ = false;   // the picture before was shed
};

}  // namespace qs71
