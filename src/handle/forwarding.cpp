// The host's draw, file-end, encoding-change and decoded-data callbacks.
#include "handle/forwarding.h"

#include <atomic>

#include "frame/call_frame.h"
#include "handle/play_handle.h"

namespace {

// Stores the callback first and the user value second; both stay stored
// whatever the decoder answers afterwards.
template <class Callback>
void Store(std::atomic<Callback>& callbackField, std::atomic<void*>& userField, Callback callback,
           void* user) {
  callbackField.store(callback, std::memory_order_relaxed);
  userField.store(user, std::memory_order_relaxed);
}

// Forwards a (port, user) event: the callback is read first, the user value
// second, each once.
template <class Callback>
void ForwardPortEvent(void* user, std::atomic<Callback> PlayHandle::*callbackField,
                      std::atomic<void*> PlayHandle::*userField) {
  auto* handle = static_cast<PlayHandle*>(user);
  if (handle == nullptr) {
    return;
  }
  Callback callback = (handle->*callbackField).load(std::memory_order_relaxed);
  if (callback != nullptr) {
    callback(0, (handle->*userField).load(std::memory_order_relaxed));
  }
}

}  // namespace

void QS71_CALL OnDraw(int32_t /*port*/, void* drawValue, void* user) {
  auto* handle = static_cast<PlayHandle*>(user);
  if (handle == nullptr) {
    return;
  }
  PlayDrawCallback callback = handle->drawCallback.load(std::memory_order_relaxed);
  if (callback != nullptr) {
    callback(0, drawValue, handle->drawUser.load(std::memory_order_relaxed));
  }
}

void QS71_CALL OnFileEnd(int32_t /*port*/, void* user) {
  ForwardPortEvent(user, &PlayHandle::fileEndCallback, &PlayHandle::fileEndUser);
}

void QS71_CALL OnEncTypeChange(int32_t /*port*/, void* user) {
  ForwardPortEvent(user, &PlayHandle::encChangeCallback, &PlayHandle::encChangeUser);
}

void QS71_CALL OnDecodeData(int32_t /*port*/, const uint8_t* data, int32_t size,
                            const QS71_FrameInfo* frameInfo, void* user, int32_t /*reserved*/) {
  auto* handle = static_cast<PlayHandle*>(user);
  if (frameInfo == nullptr || handle == nullptr) {
    return;
  }
  PlayDecodeDataCallback callback = handle->decodeCallback.load(std::memory_order_relaxed);
  if (callback == nullptr) {
    return;
  }
  // The host gets its own copy of the first four words, valid for the call.
  const DecodeFrameInfo info{frameInfo->width, frameInfo->height, frameInfo->stamp,
                             frameInfo->frameType};
  callback(0, data, size, &info, handle->decodeUser.load(std::memory_order_relaxed));
}

extern "C" {

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetDrawCallback(PlayHandle* handle,
                                                            PlayDrawCallback callback, void* user) {
  // OnDraw itself is registered by every opening.
  return frame::Call(handle, -1).Require(callback != nullptr).Run([&](PlayHandle& h) {
    Store(h.drawCallback, h.drawUser, callback, user);
    return frame::kOk;
  });
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetFileEndCallback(PlayHandle* handle,
                                                               PlayFileEndCallback callback,
                                                               void* user) {
  return frame::Call(handle, -1)
      .Require(callback != nullptr)
      .Do([&](PlayHandle& h) { Store(h.fileEndCallback, h.fileEndUser, callback, user); })
      .Decoder(QS71_Vexo_SetFileEndCallback, OnFileEnd, static_cast<void*>(handle));
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL
Play_SetEncTypeChangeCallBack(PlayHandle* handle, PlayEncTypeChangeCallback callback, void* user) {
  return frame::Call(handle, -1)
      .Require(callback != nullptr)
      .Do([&](PlayHandle& h) { Store(h.encChangeCallback, h.encChangeUser, callback, user); })
      .Decoder(QS71_Vexo_SetEncTypeChangeCallBack, OnEncTypeChange, static_cast<void*>(handle));
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetDecodeDataCallBack(PlayHandle* handle,
                                                                  PlayDecodeDataCallback callback,
                                                                  void* user) {
  return frame::Call(handle, -1)
      .Require(callback != nullptr)
      .Do([&](PlayHandle& h) { Store(h.decodeCallback, h.decodeUser, callback, user); })
      .Decoder(QS71_Vexo_SetDecCallBackExMend, OnDecodeData, static_cast<uint8_t*>(nullptr),
               uint32_t{0}, static_cast<void*>(handle));
}

}  // extern "C"
