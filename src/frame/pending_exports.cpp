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

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_GetPictureSize(PlayHandle* handle, int32_t*, int32_t*) {
  return Pending(handle, -1, -1);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_GetColorParam(PlayHandle* handle, int32_t*, int32_t*,
                                                          int32_t*, int32_t*) {
  return Pending(handle, -1, -1);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetColorParam(PlayHandle* handle, int32_t, int32_t,
                                                          int32_t, int32_t) {
  return Pending(handle, -1, -1);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_ThrowBFrameNum(PlayHandle* handle, int32_t) {
  return Pending(handle, -1, -1);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_PlaySound(PlayHandle* handle) {
  return Pending(handle, -1, -1);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_StopSound(PlayHandle* handle) {
  return Pending(handle, -1, -1);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_PlaySoundShare(PlayHandle* handle) {
  return Pending(handle, -1, -1);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_StopSoundShare(PlayHandle* handle) {
  return Pending(handle, -1, -1);
}

PLAYPLUGIN_API unsigned char PLAYPLUGIN_CALL Play_GetSoundStatus(PlayHandle* handle) {
  return Pending(handle, static_cast<unsigned char>(0), static_cast<unsigned char>(0));
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_GetVolume(PlayHandle* handle) {
  return Pending(handle, -1, -1);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetVolume(PlayHandle* handle, int32_t) {
  return Pending(handle, -1, -1);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_AdjustWaveAudio(PlayHandle* handle, int32_t) {
  return Pending(handle, -1, -1);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetDDrawDevice(PlayHandle* handle, int32_t) {
  return Pending(handle, -1, -1);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetSecretKey(PlayHandle* handle, int32_t, const char*,
                                                         int32_t) {
  return Pending(handle, -1, -1);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetDecodeFrameType(PlayHandle* handle, int32_t) {
  return Pending(handle, -1, -1);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetDrawCallback(PlayHandle* handle, PlayDrawCallback,
                                                            void*) {
  return Pending(handle, -1, -1);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetFileEndCallback(PlayHandle* handle,
                                                               PlayFileEndCallback, void*) {
  return Pending(handle, -1, -1);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetEncTypeChangeCallBack(PlayHandle* handle,
                                                                     PlayEncTypeChangeCallback,
                                                                     void*) {
  return Pending(handle, -1, -1);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetDecodeDataCallBack(PlayHandle* handle,
                                                                  PlayDecodeDataCallback, void*) {
  return Pending(handle, -1, -1);
}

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

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_StartSnapShot(PlayHandle* handle, const SnapShotParam*,
                                                          PlaySnapShotCallback, void*) {
  return Pending(handle, -1, -1);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_StopSnapShot(PlayHandle* handle) {
  return Pending(handle, -1, -1);
}

}  // extern "C"
