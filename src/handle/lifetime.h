// How long a handle's record lives: counted references. The host holds one
// from Play_GetPlayHandle to Play_FreePlayHandle; every thread running the
// plugin's code for the handle holds one for that scope (an export called on
// it, or a callback that a library or the snapshot worker runs for it,
// nested ones too). The release waits on a condition until the count is 0.
//
// Which scopes the calling thread is in is kept on that thread, a chain of
// the scopes on its stack, so that two questions need no shared table:
//   - may this thread complete a release? Not while it is inside the handle;
//   - may it wait for another thread of the handle? Not while it runs one of
//     the handle's callbacks: the thread it would wait for may itself be
//     waiting for this callback to return.
// Entering and leaving are one atomic step each and allocate nothing, for
// the per-frame callbacks.
#pragma once

#include <atomic>
#include <cstdint>

#include "outside/zpx.h"

struct PlayHandle;

class Lifetime {
 public:
  enum class Kind { kCall, kCallback };

  void Enter() noexcept { references_.fetch_add(1, std::memory_order_relaxed); }
  void Leave() noexcept;
  // The host's reference goes (once, by the release).
  void DropHostReference() noexcept { Leave(); }
  // Waits until no reference is left: every scope has ended.
  void AwaitNoneLeft() noexcept;

 private:
  std::atomic<int32_t> references_{1};  // the host's
  ZPX_Mutex mutex_;                     // for the wait only
  ZPX_Condition noneLeft_;
};

// Marks the calling thread inside the handle for the scope, holding a
// reference (nothing for a null handle).
class InsideScope {
 public:
  InsideScope(PlayHandle* handle, Lifetime::Kind kind) noexcept;
  ~InsideScope();
  InsideScope(const InsideScope&) = delete;
  InsideScope& operator=(const InsideScope&) = delete;

  // The calling thread has any scope of handle on its stack.
  static bool CallerInside(const PlayHandle& handle) noexcept;
  // The calling thread runs one of handle's callbacks.
  static bool CallerInCallback(const PlayHandle& handle) noexcept;

 private:
  PlayHandle* const handle_;
  const Lifetime::Kind kind_;
  const InsideScope* const outer_;
};
