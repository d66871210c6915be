#include "source_buffer.h"

#include <algorithm>

namespace qs71 {

bool SourceBuffer::Push(const uint8_t* data, size_t size) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || size > capacity_ - bytes_.size()) {
      return false;
    }
    bytes_.insert(bytes_.end(), data, data + size);
  }
  arrived_.notify_all();
  return true;
}

size_t SourceBuffer::Read(uint8_t* out, size_t size) {
  bool idled = false;
  return ReadWithin(out, size, std::chrono::milliseconds::max(), &idled);
}

size_t SourceBuffer::ReadWithin(uint8_t* out, size_t size, std::chrono::milliseconds idle,
                                bool* idled) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto ready = [this] { return closed_ || !bytes_.empty(); };
  if (idle == std::chrono::milliseconds::max()) {
    arrived_.wait(lock, ready);
  } else if (!arrived_.wait_for(lock, idle, ready)) {
    *idled = true;
    return 0;
  }
  const size_t taken = std::min(size, bytes_.size());
  std::copy_n(bytes_.begin(), taken, out);
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(taken));
  return taken;
}

void SourceBuffer::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  bytes_.clear();
}

void SourceBuffer::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  arrived_.notify_all();
}

size_t SourceBuffer::Waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_.size();
}

}  // namespace qs71
