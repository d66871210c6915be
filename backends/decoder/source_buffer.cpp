/*
 * Bytes and block records sit in two queues under one mutex, and the record lengths always add up
 * to the bytes waiting, so both queues run empty together. A push adds to both and wakes the
 * readers. After closing, pushes are refused but reads still drain what is left.
 */
#include "source_buffer.h"

#include <algorithm>

namespace qs71 {

bool SourceBuffer::Push(const uint8_t* data, size_t size) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The subtraction cannot wrap, as bytes_ never outgrows capacity_: with 100 of room and 60
    // waiting, 40 fit and 41 are refused.
    if (closed_ || size > capacity_ - bytes_.size()) {
      return false;
    }
    // An empty block gets no record: reading it would return 0, which means the end.
    if (size == 0) {
      return true;
    }
    bytes_.insert(bytes_.end(), data, data + size);
    blocks_.push_back(Block{size, Clock::now()});
  }
  arrived_.notify_all();
  return true;
}

size_t SourceBuffer::Read(uint8_t* out, size_t size, Clock::time_point* arrived) {
  bool idled = false;
  return ReadWithin(out, size, std::chrono::milliseconds::max(), &idled, arrived);
}

size_t SourceBuffer::ReadWithin(uint8_t* out, size_t size, std::chrono::milliseconds idle,
                                bool* idled, Clock::time_point* arrived) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto ready = [this] { return closed_ || !bytes_.empty(); };
  // Waited for without a deadline, since adding the largest duration to the clock's time would
  // overflow.
  if (idle == std::chrono::milliseconds::max()) {
    arrived_.wait(lock, ready);
  } else if (!arrived_.wait_for(lock, idle, ready)) {
    *idled = true;
    return 0;
  }
  if (blocks_.empty()) {
    return 0;  // closed and empty
  }
  Block& oldest = blocks_.front();
  // Never past one block, so that a single arrival time holds for every byte returned.
  const size_t taken = std::min(size, oldest.left);
  std::copy_n(bytes_.begin(), taken, out);
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(taken));
  if (arrived != nullptr) {
    *arrived = oldest.arrived;
  }
  oldest.left -= taken;
  if (oldest.left == 0) {
    blocks_.pop_front();
  }
  return taken;
}

void SourceBuffer::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  bytes_.clear();
  blocks_.clear();
}

void SourceBuffer::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  arrived_.notify_all();
}

std::optional<SourceBuffer::Clock::time_point> SourceBuffer::OldestArrival() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (blocks_.empty()) {
    return std::nullopt;
  }
  return blocks_.front().arrived;
}

size_t SourceBuffer::Waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_.size();
}

}  // namespace qs71
