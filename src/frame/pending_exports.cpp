// Exports whose operations are not built yet: each refuses a null handle as
// the call frame does and answers every other call with 8037, not supported.
#include "frame/call_frame.h"
#include "playplugin.h"

namespace {

template <class R>
R Pending(PlayHandle* handle, R nullRefusal, R failure) noexcept {
  return frame::Call(handle, nullRefusal, failure).Run([failure](PlayHandle&) {
    frame::Record(frame::kErrNotSupported);
    return failure;
  });
}

}  // namespace

extern "C" {

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_EnterDigitalZoom(PlayHandle* handle, PlayWindow,
                                                             PlayZoomDrawCallback, void*) {
  return Pending(handle, -1, -1);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_LeaveDigitalZoom(PlayHandle* handle) {
  return Pending(handle, -1, -1);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetDisplayZoom(PlayHandle* handle,
                                                           const DisplayZoomParam*) {
  return Pending(handle, -1, -1);
}

}  // extern "C"
