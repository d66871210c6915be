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
  if (Slot* own = OwnSlot()) {
    return *own;
  }
  const uint32_t self = os::CurrentThreadId();
  for (;;) {
    for (Slot& slot : slots_) {
      uint32_t free = 0;
      if (slot.thread.load(std::memory_order_relaxed) == 0 &&
          slot.thread.compare_exchange_strong(free, self, std::memory_order_acquire)) {
        return slot;
      }
    }
    ZPX_Sleep(kPollMs);
  }
}

void ThreadsInside::Enter(Kind kind) noexcept {
  Slot& slot = ClaimSlot();
  slot.depth.fetch_add(1, std::memory_order_relaxed);
  if (kind == Kind::kCallback) {
    slot.callbacks.fetch_add(1, std::memory_order_relaxed);
  }
  inside_.fetch_add(1, std::memory_order_acq_rel);
}

void ThreadsInside::Leave(Kind kind) noexcept {
  Slot* slot = OwnSlot();
  if (slot == nullptr) {
    return;
  }
  if (kind == Kind::kCallback) {
    slot->callbacks.fetch_sub(1, std::memory_order_relaxed);
  }
  if (slot->depth.fetch_sub(1, std::memory_order_relaxed) == 1) {
    slot->thread.store(0, std::memory_order_release);
  }
  // The last access to the handle by this thread: afterwards the record may go.
  inside_.fetch_sub(1, std::memory_order_acq_rel);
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
