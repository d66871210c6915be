#include "handle/release.h"

#include "frame/call_frame.h"
#include "handle/play_handle.h"
#include "outside/decoder.h"
#include "snapshot/snapshot_jobs.h"
#include "zoom/digital_zoom.h"

namespace {

void DestroyRecord(PlayHandle* handle) {
  ZPX_CloseEvent(handle->hSnapEvent);
  handle->hSnapEvent = nullptr;
  delete handle;
}

// The release after Play_FreePlayHandle, on a thread outside the handle:
// the snapshot job ended and waited for; every scope of the handle ended
// (no host callback of it runs any more), and only then the port freed,
// since a decoder may free what a callback is reading at once; a zoom view
// the host left in place freed; the callbacks that came in meanwhile (they
// reach no host any more) waited for; the record destroyed.
void CompleteRelease(PlayHandle* handle) {
  StopSnapshots(*handle);
  handle->life.AwaitNoneLeft();
  const int32_t port = handle->port.load(std::memory_order_relaxed);
  if (port >= 0) {
    QS71_Vexo_FreePort(port);
    handle->port.store(-1, std::memory_order_relaxed);
  }
  ReleaseZoomView(*handle);
  handle->life.AwaitNoneLeft();
  DestroyRecord(handle);
}

// Releases asked for from inside their handle, completed one after another
// by one thread of the plugin. The thread is made when a release is queued
// and none runs, and ends once the queue is empty, so that no thread of the
// plugin outlives its work (a host may unload it). Besides the error
// registry the only record of the plugin's own that outlives a call:
// Play_Fini must find them. Constant-initialised and holding nothing once
// empty.
class ReleaseQueue {
 public:
  // Queues the release; without a thread for it, Play_Fini completes it.
  void Post(PlayHandle* handle) noexcept;
  // Completes every queued release and waits for the thread to end.
  void Drain() noexcept;

 private:
  static uint32_t Run(void* queue);
  void Serve() noexcept;
  PlayHandle* TakeOne() noexcept;  // lock_ held

  ZPX_Mutex lock_;
  PlayHandle* head_ = nullptr;  // linked through nextRelease, oldest first
  PlayHandle* tail_ = nullptr;
  ZPX_Thread thread_ = nullptr;  // the last one made, until joined
  bool serving_ = false;         // thread_ takes from the queue
};

constinit ReleaseQueue g_releases;

void ReleaseQueue::Post(PlayHandle* handle) noexcept {
  ZPX_Thread ended = nullptr;
  {
    const ZPX_Guard lock(lock_);
    handle->nextRelease = nullptr;
    (tail_ != nullptr ? tail_->nextRelease : head_) = handle;
    tail_ = handle;
    if (!serving_) {
      ended = thread_;  // past its last release, if any
      thread_ = ZPX_Thread_Create(Run, this);
      serving_ = thread_ != nullptr;
    }
  }
  ZPX_Thread_Wait(ended);
}

PlayHandle* ReleaseQueue::TakeOne() noexcept {
  PlayHandle* handle = head_;
  if (handle != nullptr) {
    head_ = handle->nextRelease;
    if (head_ == nullptr) {
      tail_ = nullptr;
    }
  }
  return handle;
}

uint32_t ReleaseQueue::Run(void* queue) {
  static_cast<ReleaseQueue*>(queue)->Serve();
  return 0;
}

void ReleaseQueue::Serve() noexcept {
  const ZPX_Guard lock(lock_);
  while (PlayHandle* handle = TakeOne()) {
    lock_.Unlock();
    CompleteRelease(handle);
    lock_.Lock();
  }
  serving_ = false;
}

void ReleaseQueue::Drain() noexcept {
  ZPX_Thread thread = nullptr;
  {
    const ZPX_Guard lock(lock_);
    thread = thread_;
    thread_ = nullptr;
  }
  ZPX_Thread_Wait(thread);  // it completes what is queued, then ends
  for (;;) {
    PlayHandle* left = nullptr;
    {
      const ZPX_Guard lock(lock_);
      left = TakeOne();
    }
    if (left == nullptr) {
      return;
    }
    CompleteRelease(left);  // queued while no thread could be made
  }
}

}  // namespace

void CompletePendingReleases() noexcept { g_releases.Drain(); }

extern "C" {

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_FreePlayHandle(PlayHandle* handle) {
  if (handle == nullptr) {
    return frame::kOk;
  }
  if (handle->released.exchange(true, std::memory_order_acq_rel)) {
    return frame::kOk;  // freed before from inside a callback: under way
  }
  handle->life.DropHostReference();
  if (InsideScope::CallerInside(*handle)) {
    StopSnapshots(*handle);  // what needs no wait, at once
    g_releases.Post(handle);
    return frame::kOk;
  }
  CompleteRelease(handle);
  return frame::kOk;
}

}  // extern "C"
