#include "handle/lifetime.h"

#include "handle/play_handle.h"

namespace {
// The innermost scope of the calling thread, of any handle.
thread_local const InsideScope* t_innermost = nullptr;
}  // namespace

// The count reaches 0 only once the host's reference has gone: then a
// release may be waiting. The mutex is held while waking it, so the record
// is not destroyed before this thread has let go of it.
void Lifetime::Leave() noexcept {
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    const ZPX_Guard lock(mutex_);
    noneLeft_.WakeAll();
  }
}

void Lifetime::AwaitNoneLeft() noexcept {
  const ZPX_Guard lock(mutex_);
  while (references_.load(std::memory_order_acquire) != 0) {
    noneLeft_.Wait(mutex_);
  }
}

InsideScope::InsideScope(PlayHandle* handle, Lifetime::Kind kind) noexcept
    : handle_(handle), kind_(kind), outer_(t_innermost) {
  if (handle_ != nullptr) {
    handle_->life.Enter();
    t_innermost = this;
  }
}

InsideScope::~InsideScope() {
  if (handle_ != nullptr) {
    t_innermost = outer_;
    handle_->life.Leave();  // the last access to the record
  }
}

bool InsideScope::CallerInside(const PlayHandle& handle) noexcept {
  for (const InsideScope* scope = t_innermost; scope != nullptr; scope = scope->outer_) {
    if (scope->handle_ == &handle) {
      return true;
    }
  }
  return false;
}

bool InsideScope::CallerInCallback(const PlayHandle& handle) noexcept {
  for (const InsideScope* scope = t_innermost; scope != nullptr; scope = scope->outer_) {
    if (scope->handle_ == &handle && scope->kind_ == Lifetime::Kind::kCallback) {
      return true;
    }
  }
  return false;
}
