// Opening streams and files on the handle's port, feeding stream data, and
// the source-buffer queries.
#include "frame/call_frame.h"
#include "handle/display_callback.h"
#include "handle/forwarding.h"
#include "handle/play_handle.h"
#include "outside/decoder.h"
#include "snapshot/snapshot_jobs.h"
#include "zoom/digital_zoom.h"

namespace {

// A new medium starts without zoom drawing and display-driven capture.
void SwitchOffZoomAndCapture(PlayHandle& handle) {
  SwitchOffZoom(handle);
  DisarmCapture(handle);
}

// The handle's address is the user value of both callbacks, so the handle must outlive their
// registration on the port.
void RegisterDrawAndDisplay(PlayHandle& handle, int32_t port) {
  QS71_Vexo_RegisterDrawFun(port, OnDraw, &handle);
  QS71_Vexo_SetDisplayCallBackEx(port, OnDisplay, &handle);
}

bool IsStream(const PlayHandle& handle) noexcept { return handle.isFile == 0; }

}  // namespace

extern "C" {

// Only stores the mode. AcquirePort applies it at the next stream opening, so a stream already
// open keeps the mode it was opened with.
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetStreamOpenMode(PlayHandle* handle, int32_t mode) {
  return frame::Call(handle, -1).Run([mode](PlayHandle& h) {
    h.streamOpenMode = mode;
    return frame::kOk;
  });
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetDisplayBuf(PlayHandle* handle, int32_t count) {
  // The count is stored before the port test, so a call without a port returns -1 with 8034 yet
  // still sets the count that the next opening applies.
  return frame::Call(handle, -1)
      .Do([count](PlayHandle& h) { h.displayBuf = count; })
      .Port()
      .Decoder(QS71_Vexo_SetDisplayBuf, static_cast<uint32_t>(count));
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_OpenStream(PlayHandle* handle, void* /*reserved1*/,
                                                       int32_t /*reserved2*/, int64_t bufferSize) {
  return frame::Call(handle, -1)
      .Do([bufferSize](PlayHandle& h) {
        // isFile must be set before AcquirePort, which uses it to choose between stream mode and
        // file index setup. If no port can be had, the port is left at -1 and the next step
        // records 8034.
        h.isFile = 0;
        h.streamBufSize = bufferSize;
        AcquirePort(&h);
      })
      .Port()
      .Run([](PlayHandle& h) {
        const int32_t port = h.port.load(std::memory_order_relaxed);
        // Only the low 32 bits of the size reach the decoder: 4294968320 (2^32 + 1024) arrives as
        // 1024.
        if (QS71_Vexo_OpenStream(port, nullptr, 0, frame::Low32(h.streamBufSize)) == 0) {
          // The error is read before the close, so that it is the one left by the failed open. The
          // port stays bound, and a later opening uses it again.
          frame::RecordDecoderError(port);
          QS71_Vexo_CloseStream(port);
          return frame::kFailed;
        }
        // Runs only after a successful open and before the display callback is registered, so the
        // new medium's callbacks start with zoom and capture off.
        SwitchOffZoomAndCapture(h);
        RegisterDrawAndDisplay(h, port);
        QS71_Vexo_SetDisplayBuf(port, static_cast<uint32_t>(h.displayBuf));
        return frame::kOk;
      });
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_OpenFile(PlayHandle* handle, const char* fileName) {
  return frame::Call(handle, -1)
      .Do([](PlayHandle& h) {
        h.isFile = 1;
        AcquirePort(&h);
        // Cleared before the file is opened: AcquirePort has already registered OnFileRefDone, and
        // clearing later could wipe out a 1 that it set during the open.
        h.fileIndexReady.store(0, std::memory_order_relaxed);
      })
      .Port()
      .Run([fileName](PlayHandle& h) {
        const int32_t port = h.port.load(std::memory_order_relaxed);
        if (QS71_Vexo_OpenFile(port, fileName) != 1) {
          frame::RecordDecoderError(port);
          QS71_Vexo_CloseFile(port);
          return frame::kFailed;
        }
        QS71_Vexo_SetDisplayBuf(port, static_cast<uint32_t>(h.displayBuf));
        // Registered at each file opening, so a host callback set earlier also works on a newly
        // acquired port.
        QS71_Vexo_SetFileEndCallback(port, OnFileEnd, &h);
        SwitchOffZoomAndCapture(h);
        RegisterDrawAndDisplay(h, port);
        // Set last, after the callbacks are in place. Play_OpenStream does not touch this flag.
        h.playing.store(1, std::memory_order_relaxed);
        return frame::kOk;
      });
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_InputStreamData(PlayHandle* handle, const void* data,
                                                            int64_t length) {
  // Any nonzero decoder result counts as success here, not just 1. The length loses its high half,
  // as the buffer size does in Play_OpenStream.
  return frame::Call(handle, -1)
      .Port()
      .Guard(IsPlaying)
      .Decoder<frame::Success::kNonzero>(QS71_Vexo_InputData, static_cast<const uint8_t*>(data),
                                         frame::Low32(length));
}

PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL Play_GetSourceBufferRemain(PlayHandle* handle) {
  // No state guard, so a bound port is enough. A 0 may be a refusal or the decoder's own value;
  // only the missing port records an error.
  return frame::Call(handle, uint64_t{0}).Port().Query(QS71_Vexo_GetSourceBufferRemain);
}

PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL Play_GetBufferValue(PlayHandle* handle, int32_t type) {
  return frame::Call(handle, uint64_t{0})
      .Port()
      .Query(QS71_Vexo_GetBufferValue, static_cast<uint32_t>(type));
}

PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL Play_GetSpecialData(PlayHandle* handle) {
  return frame::Call(handle, uint64_t{0}).Port().Query(QS71_Vexo_GetSpecialData);
}

PLAYPLUGIN_API uint64_t PLAYPLUGIN_CALL Play_GetSpecialDataEx(PlayHandle* handle) {
  return Play_GetSpecialData(handle);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_ResetSourceBuffer(PlayHandle* handle) {
  // A handle opened for a file is refused with -1 and nothing recorded. For a stream, the reset is
  // done by setting the played time to 0.
  return frame::Call(handle, -1)
      .Port()
      .Guard(IsStream)
      .Decoder(QS71_Vexo_SetPlayedTimeEx, uint32_t{0});
}

}  // extern "C"
