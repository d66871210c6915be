// Which threads are running the plugin's code for one handle right now: an
// export called on it, or a callback that a library or the snapshot worker
// runs for it (nested calls count once per level). Lock-free and without
// allocation, for the per-frame callbacks.
//
// Two questions are answered from it:
//   - may the handle's record go now? Only once no thread is inside;
//   - may the calling thread wait for another thread of the handle? Not
//     while it runs one of the handle's callbacks: the thread it would wait
//     for may itself be waiting for this callback to return.
#pragma once

#include <atomic>
#include <cstdint>

class ThreadsInside {
 public:
  enum class Kind { kCall, kCallback };

  void Enter(Kind kind) noexcept;
  void Leave(Kind kind) noexcept;

  // The calling thread has any frame of the handle on its stack.
  bool CallerInside() const noexcept;
  // The calling thread runs one of the handle's callbacks.
  bool CallerInCallback() const noexcept;
  // No thread is inside.
  bool Empty() const noexcept;
  // Polls until no thread is inside.
  void WaitUntilEmpty() const noexcept;

 private:
  // More threads than these are never inside one handle at once (display,
  // decoding, index, worker, a few host threads); a thread that finds every
  // slot taken waits for one to free.
  static constexpr int kSlots = 16;
  struct Slot {
    std::atomic<uint32_t> thread{0};
    std::atomic<int32_t> depth{0};      // written by the owning thread only
    std::atomic<int32_t> callbacks{0};  // the same
  };

  Slot* OwnSlot() const noexcept;
  Slot& ClaimSlot() noexcept;

  mutable Slot slots_[kSlots];
};

// Marks the calling thread inside the handle for the scope (nothing for a
// null one).
class InsideScope {
 public:
  InsideScope(ThreadsInside* threads, ThreadsInside::Kind kind) noexcept
      : threads_(threads), kind_(kind) {
    if (threads_ != nullptr) {
      threads_->Enter(kind_);
    }
  }
  ~InsideScope() {
    if (threads_ != nullptr) {
      threads_->Leave(kind_);
    }
  }
  InsideScope(const InsideScope&) = delete;
  InsideScope& operator=(const InsideScope&) = delete;

 private:
  ThreadsInside* threads_;
  ThreadsInside::Kind kind_;
};
