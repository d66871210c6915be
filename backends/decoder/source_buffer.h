// The bounded buffer a pushed stream arrives in: a block is taken whole or
// refused whole, without waiting; the demuxer reads from it, waiting for
// data until the stream is closed. Each block keeps the time it arrived, so
// that a live stream knows how long its bytes waited.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace qs71 {

class SourceBuffer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SourceBuffer(size_t capacity) : capacity_(capacity) {}

  // False when the block does not fit in the room left.
  bool Push(const uint8_t* data, size_t size);
  // Up to size bytes of one block (the rest of the oldest); waits for data.
  // 0 once the buffer is closed and empty. arrived, when given, gets the
  // time the block arrived.
  size_t Read(uint8_t* out, size_t size, Clock::time_point* arrived = nullptr);
  // As Read, waiting at most for idle: 0 with *idled set when no byte came
  // meanwhile.
  size_t ReadWithin(uint8_t* out, size_t size, std::chrono::milliseconds idle, bool* idled,
                    Clock::time_point* arrived = nullptr);
  // Drops everything waiting.
  void Clear();
  // Wakes and ends every read.
  void Close();
  size_t Waiting() const;
  // When the oldest byte waiting arrived; empty when none waits.
  std::optional<Clock::time_point> OldestArrival() const;
  size_t Capacity() const { return capacity_; }

 private:
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<uint8_t> bytes_;
  struct Block {
    size_t left;  // bytes not read yet
    Clock::time_point arrived;
  };
  std::deque<Block> blocks_;  // of bytes_, oldest first
  bool closed_ = false;
};

}  // namespace qs71
