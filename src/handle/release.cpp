#include "handle/release.h"

#include <utility>
#include <vector>

#include "frame/call_frame.h"
#include "handle/play_handle.h"
#include "outside/decoder.h"
#include "snapshot/snapshot_jobs.h"
#include "zoom/digital_zoom.h"

namespace {

struct PendingRelease {
  PlayHandle* handle = nullptr;
  ZPX_Thread thread = nullptr;  // null: the thread could not be made
  bool done = false;            // the record is past its last use
};

// The releases under way. Besides the error registry the only record of the
// plugin's own that outlives a call: Play_Fini must find them.
class PendingReleases {
 public:
  // Hands the release of handle to a thread of its own.
  void Start(PlayHandle* handle) noexcept;
  void MarkDone(PlayHandle* handle) noexcept;
  // Takes out the releases that the calling thread may complete or wait for.
  std::vector<PendingRelease> TakeWaitable() noexcept;

 private:
  ZPX_Mutex lock_;
  std::vector<PendingRelease> pending_;
};

// Never destroyed: a release thread still running while the process exits
// finds it in place.
PendingReleases& Pending() {
  static auto* const releases = new PendingReleases;
  return *releases;
}

void DestroyRecord(PlayHandle* handle) {
  ZPX_CloseEvent(handle->hSnapEvent);
  handle->hSnapEvent = nullptr;
  delete handle;
}

// Everything of the release up to the record itself: the snapshot job
// ended and waited for, the port freed (the decoder runs no callback of it
// afterwards), a zoom view the host left in place freed, and every other
// thread gone from the handle.
void Quiesce(PlayHandle* handle) {
  StopSnapshots(*handle);
  const int32_t port = handle->port.load(std::memory_order_relaxed);
  if (port >= 0) {
    QS71_Vexo_FreePort(port);
    handle->port.store(-1, std::memory_order_relaxed);
  }
  ReleaseZoomView(*handle);
  handle->threads.WaitUntilEmpty();
}

uint32_t ReleaseThread(void* argument) {
  auto* handle = static_cast<PlayHandle*>(argument);
  Quiesce(handle);
  Pending().MarkDone(handle);
  DestroyRecord(handle);
  return 0;
}

void PendingReleases::Start(PlayHandle* handle) noexcept {
  std::vector<PendingRelease> finished;
  {
    const ZPX_Guard lock(lock_);
    try {
      pending_.push_back(PendingRelease{handle, nullptr, false});
    } catch (...) {
      return;  // no memory: the record stays, as after a lost free
    }
    pending_.back().thread = ZPX_Thread_Create(ReleaseThread, handle);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->done) {
        finished.push_back(*it);
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const PendingRelease& release : finished) {
    ZPX_Thread_Wait(release.thread);  // past the record already: a short wait
  }
}

void PendingReleases::MarkDone(PlayHandle* handle) noexcept {
  const ZPX_Guard lock(lock_);
  for (PendingRelease& release : pending_) {
    if (release.handle == handle && !release.done) {
      release.done = true;
      return;
    }
  }
}

std::vector<PendingRelease> PendingReleases::TakeWaitable() noexcept {
  std::vector<PendingRelease> taken;
  const ZPX_Guard lock(lock_);
  for (auto it = pending_.begin(); it != pending_.end();) {
    // A record not done is alive while the lock is held: its thread marks
    // it done under the lock before it goes.
    if (it->done || !it->handle->threads.CallerInside()) {
      taken.push_back(*it);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

}  // namespace

void CompletePendingReleases() noexcept {
  for (const PendingRelease& release : Pending().TakeWaitable()) {
    if (release.thread != nullptr) {
      ZPX_Thread_Wait(release.thread);
    } else if (!release.done) {
      Quiesce(release.handle);
      DestroyRecord(release.handle);
    }
  }
}

extern "C" {

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_FreePlayHandle(PlayHandle* handle) {
  if (handle == nullptr) {
    return frame::kOk;
  }
  if (handle->released.exchange(true, std::memory_order_acq_rel)) {
    return frame::kOk;  // freed before from inside a callback: under way
  }
  if (handle->threads.CallerInside()) {
    StopSnapshots(*handle);  // what needs no wait, at once
    Pending().Start(handle);
    return frame::kOk;
  }
  Quiesce(handle);
  DestroyRecord(handle);
  return frame::kOk;
}

}  // extern "C"
