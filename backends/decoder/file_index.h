// The index of a recorded file: every video frame's time stamp in
// presentation order and the key frames, built on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct AVPacket;

namespace qs71 {

// While true, every index build fails at its first growth as when memory
// runs out (std::bad_alloc). For tests.
void FailIndexAllocations(bool fail);
// How many index builds have failed so. For tests.
int FailedIndexAllocations();

class FileIndex {
 public:
  // Where frames without time stamps are placed, as the player stamps them:
  // at start, one frame duration apart in decoding order.
  struct Untimed {
    int64_t start = 0;
    int64_t frameDuration = 1;
  };
  // Reads the whole file and indexes its stream number stream, the one the
  // player plays; false when it cannot be read, that stream has no frame or
  // memory runs out (the index then never becomes ready and holds nothing).
  bool Build(const std::string& name, int stream, Untimed untimed);
  // Ends a Build in progress soon, from another thread; it then fails.
  void Cancel() { cancelled_.store(true, std::memory_order_release); }

  bool Ready() const { return ready_.load(std::memory_order_acquire); }
  // Valid once Ready().
  int64_t Frames() const { return static_cast<int64_t>(pts_.size()); }
  // The time stamp of frame, a number outside the index taken as its
  // nearest end.
  int64_t PtsOf(int64_t frame) const;
  // The number of the frame with this time stamp (the last one before it).
  int64_t FrameOf(int64_t pts) const;
  struct Key {
    int64_t pts;
    int64_t position;  // byte position of its packet, -1 when unknown
  };
  // The key frame at or before pts.
  Key KeyAtOrBefore(int64_t pts) const;
  double Duration() const { return duration_; }

 private:
  bool Read(const std::string& name, int stream, Untimed untimed);
  void Forget() noexcept;
  void AddUntimed(const AVPacket* packet, int64_t pts, bool hevc, Untimed untimed);

  std::vector<int64_t> pts_;  // sorted: presentation order
  std::vector<Key> keys_;     // sorted by pts
  double duration_ = 0;
  std::atomic<bool> ready_{false};
  std::atomic<bool> cancelled_{false};
  bool followingKey_ = false;  // within the leading pictures of the last key
};

}  // namespace qs71
