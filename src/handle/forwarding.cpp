// The host's draw, file-end, encoding-change and decoded-data callbacks.
#include "handle/forwarding.h"

#include "frame/call_frame.h"
#include "handle/play_handle.h"

namespace {

// A (port, user) event.
template <class Callback>
void ForwardPortEvent(void* user, HostCallback<Callback> PlayHandle::*field) {
  // The field is chosen by member pointer, so one body serves each event that carries only a port
  // and a user value. A null user value names no handle, and the event is dropped.
  if (user != nullptr) {
    CallHost(*static_cast<PlayHandle*>(user), field);
  }
}

}  // namespace

void QS71_CALL OnDraw(int32_t /*port*/, void* drawValue, void* user) {
  if (user != nullptr) {
    CallHost(*static_cast<PlayHandle*>(user), &PlayHandle::drawCallback, drawValue);
  }
}

void QS71_CALL OnFileEnd(int32_t /*port*/, void* user) {
  ForwardPortEvent(user, &PlayHandle::fileEndCallback);
}

void QS71_CALL OnEncTypeChange(int32_t /*port*/, void* user) {
  ForwardPortEvent(user, &PlayHandle::encChangeCallback);
}

void QS71_CALL OnDecodeData(int32_t /*port*/, const uint8_t* data, int32_t size,
                            const QS71_FrameInfo* frameInfo, void* user, int32_t /*reserved*/) {
  // The frame's fields are read before the host is called, so a frame without them is dropped. The
  // data pointer and size are passed on as they came, without a copy.
  if (frameInfo == nullptr || user == nullptr) {
    return;
  }
  // The host gets its own copy of the first four words, valid for the call.
  const DecodeFrameInfo info{frameInfo->width, frameInfo->height, frameInfo->stamp,
                             frameInfo->frameType};
  CallHost(*static_cast<PlayHandle*>(user), &PlayHandle::decodeCallback, data, size, &info);
}

extern "C" {

// Needs no port and makes no decoder call, so the host may set the callback before opening
// anything. A null callback is refused with 8001 and the earlier one stays.
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetDrawCallback(PlayHandle* handle,
                                                            PlayDrawCallback callback, void* user) {
  // OnDraw itself is registered by every opening.
  return frame::Call(handle, -1).Require(callback != nullptr).Run([&](PlayHandle& h) {
    h.drawCallback.Set(callback, user);
    return frame::kOk;
  });
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetFileEndCallback(PlayHandle* handle,
                                                               PlayFileEndCallback callback,
                                                               void* user) {
  // The host's pair is stored before OnFileEnd is registered, so an event that arrives at once
  // already finds it. If the decoder then refuses, -1 is returned but the pair stays stored, and
  // Play_OpenFile registers OnFileEnd again on its port.
  return frame::Call(handle, -1)
      .Require(callback != nullptr)
      .Do([&](PlayHandle& h) { h.fileEndCallback.Set(callback, user); })
      .Decoder(QS71_Vexo_SetFileEndCallback, OnFileEnd, static_cast<void*>(handle));
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL
Play_SetEncTypeChangeCallBack(PlayHandle* handle, PlayEncTypeChangeCallback callback, void* user) {
  // There is no port test: an unbound port reaches the decoder as its negative value, and a
  // failure is recorded as the decoder's error, not as 8034. The two openings do not register
  // OnEncTypeChange.
  return frame::Call(handle, -1)
      .Require(callback != nullptr)
      .Do([&](PlayHandle& h) { h.encChangeCallback.Set(callback, user); })
      .Decoder(QS71_Vexo_SetEncTypeChangeCallBack, OnEncTypeChange, static_cast<void*>(handle));
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetDecodeDataCallBack(PlayHandle* handle,
                                                                  PlayDecodeDataCallback callback,
                                                                  void* user) {
  // The handle itself is the decoder's user value, which is how OnDecodeData finds it; the host's
  // own user value stays in decodeCallback.
  return frame::Call(handle, -1)
      .Require(callback != nullptr)
      .Do([&](PlayHandle& h) { h.decodeCallback.Set(callback, user); })
      .Decoder(QS71_Vexo_SetDecCallBackExMend, OnDecodeData, static_cast<uint8_t*>(nullptr),
               uint32_t{0}, static_cast<void*>(handle));
}

}  // extern "C"
