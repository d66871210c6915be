#include "handle/release.h"

#include <new>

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
  PendingRelease* next = nullptr;
};

// The releases under way, a list of their own nodes. Besides the error
// registry the only record of the plugin's own that outlives a call:
// Play_Fini must find them. Constant-initialised and holding no memory
// once they are complete, so the library can be unloaded after Play_Fini.
class PendingReleases {
 public:
  // Hands the release of handle to a thread of its own.
  void Start(PlayHandle* handle) noexcept;
  void MarkDone(PlayHandle* handle) noexcept;
  // Takes out the releases that the calling thread may complete or wait
  // for (all done ones when onlyDone); the caller deletes the nodes.
  PendingRelease* Take(bool onlyDone) noexcept;

 private:
  ZPX_Mutex lock_;
  PendingRelease* head_ = nullptr;
};

constinit PendingReleases g_pending;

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
  g_pending.MarkDone(handle);
  DestroyRecord(handle);
  return 0;
}

// Completes (or waits for) the releases in the list and deletes its nodes.
void Complete(PendingRelease* release) {
  while (release != nullptr) {
    if (release->thread != nullptr) {
      ZPX_Thread_Wait(release->thread);
    } else if (!release->done) {
      Quiesce(release->handle);
      DestroyRecord(release->handle);
    }
    PendingRelease* next = release->next;
    delete release;
    release = next;
  }
}

void PendingReleases::Start(PlayHandle* handle) noexcept {
  Complete(Take(true));  // threads past their record already: a short wait
  auto* release = new (std::nothrow) PendingRelease;
  if (release == nullptr) {
    return;  // no memory: the record stays, as after a lost free
  }
  release->handle = handle;
  const ZPX_Guard lock(lock_);
  release->next = head_;
  head_ = release;
  release->thread = ZPX_Thread_Create(ReleaseThread, handle);
}

void PendingReleases::MarkDone(PlayHandle* handle) noexcept {
  const ZPX_Guard lock(lock_);
  for (PendingRelease* release = head_; release != nullptr; release = release->next) {
    if (release->handle == handle && !release->done) {
      release->done = true;
      return;
    }
  }
}

PendingRelease* PendingReleases::Take(bool onlyDone) noexcept {
  PendingRelease* taken = nullptr;
  const ZPX_Guard lock(lock_);
  PendingRelease** link = &head_;
  while (*link != nullptr) {
    PendingRelease* release = *link;
    // A record not done is alive while the lock is held: its thread marks
    // it done under the lock before it goes.
    const bool waitable = release->done || (!onlyDone && !release->handle->threads.CallerInside());
    if (waitable) {
      *link = release->next;
      release->next = taken;
      taken = release;
    } else {
      link = &release->next;
    }
  }
  return taken;
}

}  // namespace

void CompletePendingReleases() noexcept { Complete(g_pending.Take(false)); }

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
    g_pending.Start(handle);
    return frame::kOk;
  }
  Quiesce(handle);
  DestroyRecord(handle);
  return frame::kOk;
}

}  // extern "C"
