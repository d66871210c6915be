// A host callback and its user value, published together: a reader never
// sees a new callback with the old user value. A sequence lock: the setter
// makes the count odd while it writes, a reader retries when the count was
// odd or changed. The values are stored with release and read with acquire
// order, so a reader that sees a value of a write also sees that write's
// count. Readers take no lock and allocate nothing.
#pragma once

#include <atomic>
#include <cstdint>

template <class Fn>
class HostCallback {
 public:
  struct Pair {
    Fn callback = nullptr;
    void* user = nullptr;
  };

  void Set(Fn callback, void* user) noexcept {
    uint32_t seq = seq_.load(std::memory_order_relaxed);
    // One writer at a time: the one that turns the count odd.
    while ((seq & 1U) != 0 || !seq_.compare_exchange_weak(seq, seq + 1, std::memory_order_acquire,
                                                          std::memory_order_relaxed)) {
      seq = seq_.load(std::memory_order_relaxed);
    }
    callback_.store(callback, std::memory_order_release);
    user_.store(user, std::memory_order_release);
    seq_.store(seq + 2, std::memory_order_release);
  }

  Pair Read() const noexcept {
    for (;;) {
      const uint32_t before = seq_.load(std::memory_order_acquire);
      const Pair pair{callback_.load(std::memory_order_acquire),
                      user_.load(std::memory_order_acquire)};
      if ((before & 1U) == 0 && seq_.load(std::memory_order_relaxed) == before) {
        return pair;
      }
    }
  }

 private:
  std::atomic<uint32_t> seq_{0};
  std::atomic<Fn> callback_{nullptr};
  std::atomic<void*> user_{nullptr};
};
