#include "zoom/display_callback.h"

#include "handle/play_handle.h"

void QS71_CALL OnDisplay(const DisplayInfo* info) {
  if (info == nullptr || info->user == nullptr) {
    return;
  }
  auto* handle = static_cast<PlayHandle*>(info->user);
  {
    ZPX_Guard zoom(handle->zoomLock);
    // The zoom view is drawn here while zoomActive is set.
  }
  {
    ZPX_Guard snap(handle->snapLock);
    // Display-driven snapshots are taken here while captureArmed is set.
  }
}
