#include "zoom/display_callback.h"

#include "handle/play_handle.h"
#include "snapshot/snap_lock.h"
#include "snapshot/snapshot_jobs.h"

void QS71_CALL OnDisplay(const DisplayInfo* info) {
  if (info == nullptr || info->user == nullptr) {
    return;
  }
  auto* handle = static_cast<PlayHandle*>(info->user);
  {
    ZPX_Guard zoom(handle->zoomLock);
    // The zoom view is drawn here while zoomActive is set.
  }
  SnapLockGuard snap(*handle);
  if (handle->captureArmed != 0) {
    CaptureDisplayedFrame(handle, info->frame, info->frameSize, info->width, info->height,
                          info->frameType);
  }
}
