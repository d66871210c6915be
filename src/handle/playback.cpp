// Starting, stopping and steering playback.
#include "frame/call_frame.h"
#include "handle/play_handle.h"
#include "outside/decoder.h"
#include "outside/render.h"
#include "zoom/digital_zoom.h"

namespace {

// isFile records what the last opening was, and a port must be closed by the function that matches
// it. Any value other than 1 is closed as a stream. The close result is dropped here, which suits
// a start that has already failed.
void CloseMedia(const PlayHandle& handle, int32_t port) {
  if (handle.isFile == 1) {
    QS71_Vexo_CloseFile(port);
  } else {
    QS71_Vexo_CloseStream(port);
  }
}

// Records the decoder's error when result is not 1.
void RecordUnlessDone(int32_t result, int32_t port) {
  // For Stop and both Close functions only 1 means success, so any other value counts as a
  // failure, not just 0.
  if (result != 1) {
    frame::RecordDecoderError(port);
  }
}

// Stepping back needs a file whose index is built, so a stream never passes. The decoder's
// indexing thread reports the index, hence the atomic load; relaxed order is enough because the
// flag guards no other data.
bool CanStepBack(const PlayHandle& handle) noexcept {
  return IsPlaying(handle) && handle.fileIndexReady.load(std::memory_order_relaxed) != 0 &&
         handle.isFile == 1;
}

}  // namespace

extern "C" {

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_Play(PlayHandle* handle, PlayWindow hWnd) {
  // The window is stored ahead of the port step, so it is kept even when the start fails.
  // Play_Pause uses it again when it resumes.
  return frame::Call(handle, -1)
      .Do([hWnd](PlayHandle& h) { h.hPlayWnd = hWnd; })
      .Port()
      .Run([hWnd](PlayHandle& h) {
        const int32_t port = h.port.load(std::memory_order_relaxed);
        if (QS71_Vexo_Play(port, hWnd) == 1) {
          // Set only after the decoder accepted the start, because the guards of the other exports
          // let calls through on this flag.
          h.playing.store(1, std::memory_order_relaxed);
          return frame::kOk;
        }
        // A failed start gives up the opened medium but keeps the port bound, so the host has to
        // open again before the next try.
        CloseMedia(h, port);
        frame::RecordDecoderError(port);
        return frame::kFailed;
      });
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_Stop(PlayHandle* handle) {
  return frame::Call(handle, -1).Port().Run([](PlayHandle& h) {
    // Stopping twice is harmless: the second call finds playing at 0 and succeeds without touching
    // the decoder.
    if (h.playing.load(std::memory_order_relaxed) == 0) {
      return frame::kOk;
    }
    // Cleared before the decoder calls, so exports guarded by IsPlaying are refused from here on,
    // even if the decoder then fails to stop.
    h.playing.store(0, std::memory_order_relaxed);
    const int32_t port = h.port.load(std::memory_order_relaxed);
    // The display callback goes before the decoder stops.
    QS71_Vexo_SetDisplayCallBackEx(port, nullptr, nullptr);
    // Each result is checked before the next decoder call, so a failed stop and a failed close are
    // both recorded.
    RecordUnlessDone(QS71_Vexo_Stop(port), port);
    RecordUnlessDone(h.isFile == 1 ? QS71_Vexo_CloseFile(port) : QS71_Vexo_CloseStream(port), port);
    // Stopping is the teardown step: it is done whatever the decoder said.
    return frame::kOk;
  });
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_Pause(PlayHandle* handle, int32_t pause) {
  // The decoder takes the flag as one byte, so only the low 8 bits count: 1 stays 1, -1 becomes
  // 255, and 256 becomes 0, which resumes.
  const auto flag = static_cast<uint8_t>(pause);
  return frame::Call(handle, -1)
      .Port()
      .Guard(IsPlaying)
      .DecoderThen(
          [flag](PlayHandle& h) {
            h.paused.store(flag, std::memory_order_relaxed);
            if (flag == 0) {
              // Resuming plays into the window last given to Play_Play.
              QS71_Vexo_Play(h.port.load(std::memory_order_relaxed), h.hPlayWnd);
            }
          },
          QS71_Vexo_Pause, flag);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_Fast(PlayHandle* handle) {
  return frame::Call(handle, -1).Port().Guard(IsPlaying).Decoder(QS71_Vexo_Fast);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_Slow(PlayHandle* handle) {
  return frame::Call(handle, -1).Port().Guard(IsPlaying).Decoder(QS71_Vexo_Slow);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_OneByOne(PlayHandle* handle) {
  return frame::Call(handle, -1).Port().Guard(IsPlaying).Decoder(QS71_Vexo_OneByOne);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_FileOneByOneBack(PlayHandle* handle) {
  return frame::Call(handle, -1).Port().Guard(CanStepBack).Decoder(QS71_Vexo_OneByOneBack);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_ReversePlay(PlayHandle* handle) {
  return frame::Call(handle, -1).Port().Guard(IsPlaying).Decoder(QS71_Vexo_ReversePlay);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_RefreshPlay(PlayHandle* handle) {
  // The decoder may run the draw callback on this same thread while it repaints, so host code can
  // be entered before this call returns. The zoom view is refreshed only after the decoder has
  // accepted.
  return frame::Call(handle, -1)
      .Port()
      .Guard(IsPlaying)
      .Guard(OutsideZoomDrawing)
      .DecoderThen(RefreshZoomView, QS71_Vexo_RefreshPlay);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetFilePlayPos(PlayHandle* handle, float pos) {
  return frame::Call(handle, -1).Port().Guard(IsPlayingFile).Decoder(QS71_Vexo_SetPlayPos, pos);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetFileCurrentFrame(PlayHandle* handle, int64_t frame) {
  // The decoder counts frames in 32 bits, so only the low half of the host's number is sent:
  // 4294967297 arrives as 1.
  return frame::Call(handle, -1)
      .Port()
      .Guard(IsPlayingFile)
      .Decoder(QS71_Vexo_SetCurrentFrameNum, frame::Low32(frame));
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetPlayedTimeEx(PlayHandle* handle, int64_t time) {
  // The guard admits streams as well as files because time 0 on a stream is the decoder's stream
  // reset. The decoder refuses other times on a stream itself.
  return frame::Call(handle, -1)
      .Port()
      .Guard(IsPlaying)
      .Decoder(QS71_Vexo_SetPlayedTimeEx, frame::Low32(time));
}

}  // extern "C"
