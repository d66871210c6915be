// A first-in first-out queue on one block that keeps its room: in steady
// state pushing and popping allocate nothing (unlike std::deque, which takes
// and frees a block every few elements). It grows when full.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace qs71 {

template <class T>
class Ring {
 public:
  explicit Ring(size_t room) : slots_(room == 0 ? 1 : room) {}

  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }
  T& front() { return slots_[head_]; }
  const T& front() const { return slots_[head_]; }

  void push_back(T value) {
    if (count_ == slots_.size()) {
      Grow();
    }
    slots_[(head_ + count_) % slots_.size()] = std::move(value);
    ++count_;
  }
  // The front element, moved out.
  T take_front() {
    T value = std::move(slots_[head_]);
    slots_[head_] = T();
    head_ = (head_ + 1) % slots_.size();
    --count_;
    return value;
  }
  // Hands each element, oldest first, to drop, and empties the ring.
  template <class Drop>
  void clear(Drop drop) {
    while (!empty()) {
      drop(take_front());
    }
    head_ = 0;
  }

 private:
  void Grow() {
    std::vector<T> larger(slots_.size() * 2);
    for (size_t i = 0; i < count_; ++i) {
      larger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
    }
    slots_ = std::move(larger);
    head_ = 0;
  }

  std::vector<T> slots_;
  size_t head_ = 0;
  size_t count_ = 0;
};

}  // namespace qs71
