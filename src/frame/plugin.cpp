// Plugin-wide exports: start, stop, last error, abilities, and the fisheye
// operations this plugin does not support.
#include "frame/call_frame.h"
#include "frame/error_registry.h"
#include "handle/release.h"
#include "outside/render.h"
#include "playplugin.h"

namespace {

// Index of the one flag that Play_GetPluginAbility leaves as the caller had it.
constexpr int kUntouchedAbilityFlag = 6;

int32_t NotSupported() noexcept {
  frame::Record(frame::kErrNotSupported);
  return frame::kFailed;
}

}  // namespace

extern "C" {

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_Init(void) {
  int32_t reserved = 0;
  const int32_t started = DRAW_Init(&reserved);
  if (started != 0) {
    // Nothing is recorded (this always succeeds); the line says why zoom
    // windows may stay blank (on Linux: no X display).
    ZPX_OutputDebug("DRAW_Init err:%d", started);
  }
  return frame::kOk;
}

// Pending releases are completed first, while the error registry and the drawing library still
// exist. No other thread may be using the registry by now, because DestroyInstance deletes it.
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_Fini(void) {
  CompletePendingReleases();
  // GetInstance makes a registry when there is none, so this may create one just to clear it. An
  // error recorded after the stop builds a new registry with a full code table.
  if (CPlaySDKError* registry = CPlaySDKError::GetInstance()) {
    registry->ClearAll();
  }
  CPlaySDKError::DestroyInstance();
  DRAW_Release();
  return frame::kOk;
}

// The handle is only tested for null: the error belongs to the calling thread, whichever handle
// caused it. Reading resets it, so after one 8034 a second call gives 0. A null handle gives -1
// and leaves the stored error unread.
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_GetLastError(PlayHandle* handle) {
  if (handle == nullptr) {
    return frame::kFailed;
  }
  CPlaySDKError* registry = CPlaySDKError::GetInstance();
  return registry == nullptr ? 0 : registry->TakeError();
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_GetPluginAbility(PluginAbility* ability) {
  if (ability == nullptr) {
    frame::Record(frame::kErrArgument);
    return frame::kFailed;
  }
  for (int i = 0; i < PLAY_ABILITY_FLAGS; ++i) {
    // The skipped flag is not written at all, so the caller reads back whatever it held before the
    // call.
    if (i != kUntouchedAbilityFlag) {
      ability->flag[i] = 1;
    }
  }
  return frame::kOk;
}

// The fisheye exports ignore the handle, so a null one also records the unsupported code, unlike
// exports that go through the call frame.
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_FEC_Enable(PlayHandle* /*handle*/) {
  return NotSupported();
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_FEC_Disable(PlayHandle* /*handle*/) {
  return NotSupported();
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_FEC_SetCallBack(PlayHandle* /*handle*/, intptr_t,
                                                            intptr_t, intptr_t) {
  return NotSupported();
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_FEC_GetSubPort(PlayHandle* /*handle*/, intptr_t,
                                                           intptr_t, intptr_t) {
  return NotSupported();
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_FEC_DelSubPort(PlayHandle* /*handle*/, intptr_t) {
  return NotSupported();
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_FEC_SetParam(PlayHandle* /*handle*/, intptr_t,
                                                         intptr_t) {
  return NotSupported();
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_FEC_SetWnd(PlayHandle* /*handle*/, intptr_t, intptr_t) {
  return NotSupported();
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_FEC_GetParam(PlayHandle* /*handle*/, intptr_t,
                                                         intptr_t) {
  return NotSupported();
}

}  // extern "C"
