/*
 * Hands each displayed frame first to the zoom window, while zoom is active, and then to the
 * mode-2 capture, when one is armed; the zoom guard's block ends before the snapshot guard is
 * made, so one callback never holds both.
 */
#include "zoom/display_callback.h"

#include "handle/play_handle.h"
#include "snapshot/snap_lock.h"
#include "snapshot/snapshot_jobs.h"
#include "zoom/digital_zoom.h"
#include "zoom/zoom_lock.h"

void QS71_CALL OnDisplay(const DisplayInfo* info) {
  if (info == nullptr || info->user == nullptr) {
    return;
  }
  auto* handle = static_cast<PlayHandle*>(info->user);
  {
    ZoomLockGuard zoom(*handle);
    if (handle->zoomActive != 0) {
      RenderZoomFrame(handle, info->frame, info->width, info->height, info->frameType);
      ZPX_OutputDebug("DisplayZoomLocation, %d, %d, %d", info->frameType, info->width,
                      info->height);
    }
  }
  SnapLockGuard snap(*handle);
  if (handle->captureArmed != 0) {
    CaptureDisplayedFrame(handle, info->frame, info->frameSize, info->width, info->height,
                          info->frameType);
  }
}
