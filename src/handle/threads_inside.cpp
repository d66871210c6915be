#include "handle/threads_inside.h"

#include "outside/zpx.h"
#include "platform/os.h"

namespace {
constexpr uint32_t kPollMs = 1;
}  // namespace

ThreadsInside::Slot* ThreadsInside::OwnSlot() const noexcept {
  const uint32_t self = os::CurrentThreadId();
  for (Slot& slot : slots_) {
    if (slot.thread.load(std::memory_order_relaxed) == self) {
      return &slot;
    }
  }
  return nullptr;
}

ThreadsInside::Slot& ThreadsInside::ClaimSlot() noexcept {
  const uint32_t self = os::CurrentThreadId();
  for (;;) {
    // One pass: the thread's own slot, or the first free one to take.
    Slot* free = nullptr;
    for (Slot& slot : slots_) {
      const uint32_t thread = slot.thread.load(std::memory_order_relaxed);
      if (thread == self) {
        return slot;
      }
      if (thread == 0 && free == nullptr) {
        free = &slot;
      }
    }
    uint32_t expected = 0;
    if (free != nullptr &&
        free->thread.compare_exchange_strong(expected, self, std::memory_order_acquire)) {
      return *free;
    }
    if (free == nullptr) {
      ZPX_Sleep(kPollMs);
    }
  }
}

// The counts of a slot are written by its own thread only: plain loads and
// stores, no read-modify-write on the per-frame path.
void ThreadsInside::Enter(Kind kind) noexcept {
  Slot& slot = ClaimSlot();
  slot.depth.store(slot.depth.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  if (kind == Kind::kCallback) {
    slot.callbacks.store(slot.callbacks.load(std::memory_order_relaxed) + 1,
                         std::memory_order_relaxed);
  }
}

void ThreadsInside::Leave(Kind kind) noexcept {
  Slot* slot = OwnSlot();
  if (slot == nullptr) {
    return;
  }
  if (kind == Kind::kCallback) {
    slot->callbacks.store(slot->callbacks.load(std::memory_order_relaxed) - 1,
                          std::memory_order_relaxed);
  }
  const int32_t depth = slot->depth.load(std::memory_order_relaxed) - 1;
  slot->depth.store(depth, std::memory_order_relaxed);
  if (depth == 0) {
    // The thread's last access to the handle: afterwards the record may go.
    slot->thread.store(0, std::memory_order_release);
  }
}

bool ThreadsInside::Empty() const noexcept {
  for (const Slot& slot : slots_) {
    if (slot.thread.load(std::memory_order_acquire) != 0) {
      return false;
    }
  }
  return true;
}

bool ThreadsInside::CallerInside() const noexcept { return OwnSlot() != nullptr; }

bool ThreadsInside::CallerInCallback() const noexcept {
  const Slot* slot = OwnSlot();
  return slot != nullptr && slot->callbacks.load(std::memory_order_relaxed) > 0;
}

void ThreadsInside::WaitUntilEmpty() const noexcept {
  while (!Empty()) {
    ZPX_Sleep(kPollMs);
  }
}
