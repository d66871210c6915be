/*
 * Passes decoded pictures from a decoding thread to a display thread and the used buffers back
 * again, with all state under one mutex. The decoder asks NextWork for a generation and room,
 * fills a buffer and pushes it; the display thread looks with WaitForFront, may sleep in
 * WaitUntil, then takes the picture with Pop. The lock is dropped between those calls, so each
 * later call compares the generation or run number it is handed with the current one. Both threads
 * wait on the same condition variable, hence notify_all.
 */
#include "picture_queue.h"

#include <algorithm>
#include <utility>

#include "qs71_linux.h"

namespace qs71 {

// Takes the buffer by reference: one that is not kept stays with the caller, so GiveBack can free
// it outside the lock.
void PictureQueue::Keep(PictureBytes& buffer) {
  // Every picture queued, the one shown and the one being decoded may come
  // back at once when the queue drains; kept, they are what a refill takes.
  // A live stream's queue is near empty but for a burst: two spares serve
  // it, and what a burst took goes back.
  const size_t kept = cap_ == 0 ? DepthLocked() + 2 : kLiveSpares;
  // A buffer without memory would fill a slot and save no allocation later.
  if (spare_.size() < kept && buffer.capacity() > 0) {
    spare_.push_back(std::move(buffer));
  }
}

PictureBytes PictureQueue::TakeBuffer() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (spare_.empty()) {
    return {};
  }
  // The buffer keeps the size and bytes of its last use; the caller has to set both.
  PictureBytes buffer = std::move(spare_.back());
  spare_.pop_back();
  return buffer;
}

void PictureQueue::GiveBack(PictureBytes buffer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Keep(buffer);
  }
  changed_.notify_all();
}  // a buffer not kept is freed here, after the lock

void PictureQueue::NextGeneration() {
  // The callback runs last, when the queue is already empty and the number raised. It must not
  // call back into this queue: mutex_ is held and not recursive.
  pictures_.clear([this](QueuedPicture dropped) { Keep(dropped.picture.yv12); });
  ++generation_;
  ended_ = false;
  newGeneration_(generation_);
}

void PictureQueue::Start(const Restart& restart) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    NextGeneration();
    // A restart not taken yet is replaced, but a flush is still owed.
    const bool flush = pending_.flushDecoder || restart.flushDecoder;
    pending_ = restart;
    pending_.flushDecoder = flush;
    // Unlike the seek and the flush, direction and position are not used up by NextWork;
    // PushBackward moves the position on. A backward restart with neither seek nor flush still
    // wakes the decoder, because NextGeneration emptied the queue and cleared ended_.
    backward_ = restart.backward;
    backwardNext_ = restart.backwardFrom;
  }
  changed_.notify_all();
}

void PictureQueue::Reset() {
  std::vector<PictureBytes> spare;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    NextGeneration();
    pending_ = Restart{};
    backward_ = false;
    backwardNext_ = -1;
    // Size and cap belong to the old source, so SetPictureSize and CapDepth take effect only when
    // called after Reset. The depth set by SetDepth stays.
    lastBytes_ = 0;
    pictureBytes_ = 0;
    cap_ = 0;
    spare.swap(spare_);  // a closed port keeps no pictures; freed after the lock
    spare_.reserve(kRoom);
  }
  changed_.notify_all();
}

void PictureQueue::SetDepth(size_t count) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // At least one, or the decoder would never find room; the upper bound is what kRoom is
    // reckoned from.
    depth_ = std::clamp<size_t>(count, 1, QS71_MAX_DISPLAY_BUFFERS);
  }
  changed_.notify_all();
}

void PictureQueue::SetPictureSize(int32_t width, int32_t height) {
  std::lock_guard<std::mutex> lock(mutex_);
  pictureBytes_ = static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2;
}

void PictureQueue::CapDepth(size_t pictures) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cap_ = pictures;
  }
  changed_.notify_all();
}

size_t PictureQueue::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pictures_.size();
}

uint64_t PictureQueue::BeginRun() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ++run_;
}

void PictureQueue::EndRun() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Raising the number is enough to end the run: if run 1 is current, run_ becomes 2, its waits
    // see a mismatch, and the next BeginRun returns 3.
    ++run_;
  }
  changed_.notify_all();
}

bool PictureQueue::RunOver(uint64_t run) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return Over(run);
}

void PictureQueue::Wake() {
  // Taking the lock orders the change made elsewhere before a waiter's next
  // look at it: the waiter either sees it or is waiting when notified.
  { std::lock_guard<std::mutex> lock(mutex_); }
  changed_.notify_all();
}

size_t PictureQueue::DepthLocked() const {
  // The larger of the announced size and the last one queued counts, so a stream whose pictures
  // grow still meets the byte cap. With depth 20 and cap 4, at most 4 are queued; if the bytes
  // allow only 2, then 2; if not even one fits, still 1, so that playback goes on.
  const size_t picture = std::max(lastBytes_, pictureBytes_);
  const size_t depth = cap_ == 0 ? depth_ : std::min(depth_, cap_);
  const size_t fitting = picture == 0 ? depth : QS71_MAX_QUEUED_BYTES / picture;
  return std::clamp<size_t>(fitting, 1, depth);
}

size_t PictureQueue::Depth() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return DepthLocked();
}

std::optional<DecodeWork> PictureQueue::NextWork(uint64_t run) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] {
    return Over(run) || pending_.seekPts.has_value() || pending_.flushDecoder ||
           (!ended_ && pictures_.size() < DepthLocked());
  });
  if (Over(run)) {
    return std::nullopt;
  }
  DecodeWork work;
  work.generation = generation_;
  // Exchanged, not copied, so that a seek or flush is carried out once and the next round simply
  // decodes on.
  work.seekPts = std::exchange(pending_.seekPts, std::nullopt);
  work.flushDecoder = std::exchange(pending_.flushDecoder, false);
  work.backward = backward_;
  work.backwardFrom = backwardNext_;
  work.depth = DepthLocked();
  return work;
}

bool PictureQueue::Push(QueuedPicture picture, uint64_t run) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Over(run) || picture.generation != generation_) {
      return false;
    }
    // An end marker has no bytes and must not overwrite the size the byte cap is worked out from.
    if (picture.end) {
      ended_ = true;
    } else {
      lastBytes_ = picture.picture.yv12.size();
    }
    pictures_.push_back(std::move(picture));
  }
  changed_.notify_all();
  return true;
}

bool PictureQueue::PushBackward(std::deque<Picture> newestLast, uint64_t generation, int64_t next,
                                uint64_t run) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Over(run) || generation != generation_ || !backward_) {
      return false;
    }
    // Stored in the same locked step as the pictures, so the next NextWork cannot hand out the
    // range just decoded.
    backwardNext_ = next;
    // Frames decoded as 10, 11, 12 are queued as 12, 11, 10. The whole group goes in even beyond
    // the depth; NextWork then waits until enough were shown.
    for (auto each = newestLast.rbegin(); each != newestLast.rend(); ++each) {
      pictures_.push_back(QueuedPicture{std::move(*each), generation, false});
    }
  }
  changed_.notify_all();
  return true;
}

void PictureQueue::End(uint64_t generation, bool marker) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation != generation_) {
      return;
    }
    // Keeps NextWork asleep despite free room until a new generation clears it.
    ended_ = true;
    if (marker) {
      pictures_.push_back(QueuedPicture{Picture(), generation, true});
    }
  }
  changed_.notify_all();
}

bool PictureQueue::Current(uint64_t generation) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return generation == generation_;
}

std::optional<FrontPicture> PictureQueue::WaitForFront(uint64_t run,
                                                       const std::function<bool()>& mayShow) {
  std::unique_lock<std::mutex> lock(mutex_);
  // mayShow is asked only when a picture is there. A change to what it reads elsewhere goes
  // unnoticed until Wake or another notification.
  changed_.wait(lock, [&] { return Over(run) || (!pictures_.empty() && mayShow()); });
  if (Over(run)) {
    return std::nullopt;
  }
  // Only the facts needed for timing are copied; the picture stays queued, so a restart can still
  // drop it before Pop.
  const QueuedPicture& front = pictures_.front();
  return FrontPicture{front.generation, front.end, front.picture.pts};
}

bool PictureQueue::WaitUntil(Clock::time_point due, uint64_t run, uint64_t generation,
                             const std::function<bool()>& interrupted) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Gives the predicate's last value: false means due was reached with nothing to interrupt it.
  return changed_.wait_until(
      lock, due, [&] { return Over(run) || generation != generation_ || interrupted(); });
}

std::optional<QueuedPicture> PictureQueue::Pop(uint64_t generation, bool bufferFollows) {
  std::optional<QueuedPicture> front;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A restart since WaitForFront may have emptied the queue or put a newer picture in front,
    // which must not be shown at the old one's time.
    if (pictures_.empty() || pictures_.front().generation != generation) {
      return std::nullopt;
    }
    front = pictures_.take_front();
  }
  if (!bufferFollows) {
    changed_.notify_all();  // room for the decoder
  }
  return front;
}

}  // namespace qs71
