// Position, time and frame queries; the decoder's values are passed on.
#include "frame/call_frame.h"
#include "handle/play_handle.h"
#include "outside/decoder.h"

namespace {

// Shared path of the 64-bit file queries. A null handle or a failed IsPlayingFile gives 0 with
// nothing recorded; an unbound port gives 0 and records 8034. The decoder may answer 0 as well, so
// the value alone does not tell a refusal from a result.
template <class Fn>
uint64_t FileQuery(PlayHandle* handle, Fn query) noexcept {
  return frame::Call(handle, uint64_t{0}).Port().Guard(IsPlayingFile).Query(query);
}

}  // namespace

extern "C" {

// Refusals differ here: a null handle gives -1.0, while a missing port or a failed guard gives
// 0.0.
PLAYPLUGIN_API float PLAYPLUGIN_CALL Play_GetFilePlayPos(PlayHandle* handle) {
  return frame::Call(handle, -1.0f, 0.0f).Port().Guard(IsPlayingFile).Query(QS71_Vexo_GetPlayPos);
}

PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL Play_GetFileTime(PlayHandle* handle) {
  return FileQuery(handle, QS71_Vexo_GetFileTime);
}

PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL Play_GetFileTotalFrames(PlayHandle* handle) {
  return FileQuery(handle, QS71_Vexo_GetFileTotalFrames);
}

PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL Play_GetFilePlayedFrames(PlayHandle* handle) {
  return FileQuery(handle, QS71_Vexo_GetPlayedFrames);
}

PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL Play_GetFilePlayedTime(PlayHandle* handle) {
  return FileQuery(handle, QS71_Vexo_GetPlayedTime);
}

PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL Play_GetFileCurrentFrame(PlayHandle* handle) {
  return FileQuery(handle, QS71_Vexo_GetCurrentFrameNum);
}

// Uses the guard that Play_InputStreamData uses, not the file guard, so streams can be queried
// too.
PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL Play_GetCurrentFrameRate(PlayHandle* handle) {
  return frame::Call(handle, uint64_t{0})
      .Port()
      .Guard(IsPlaying)
      .Query(QS71_Vexo_GetCurrentFrameRate);
}

}  // extern "C"
