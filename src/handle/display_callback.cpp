#include "handle/display_callback.h"

#include "handle/play_handle.h"
#include "snapshot/snapshot_jobs.h"
#include "zoom/digital_zoom.h"

void QS71_CALL OnDisplay(const DisplayInfo* info) {
  if (info == nullptr || info->user == nullptr) {
    return;
  }
  auto* handle = static_cast<PlayHandle*>(info->user);
  const CallbackScope scope(*handle);
  if (!scope.Live()) {
    return;
  }
  RenderZoomFrame(handle, info->frame, info->width, info->height, info->frameType);
  CaptureDisplayedFrame(handle, info->frame, info->frameSize, info->width, info->height,
                        info->frameType);
}
