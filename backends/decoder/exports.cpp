// The QS71_Vexo_* operations on the ports, their streams and files,
// playback and its queries. A failing operation returns 0 and leaves its
// error number for QS71_Vexo_GetLastError(port).
#include "outside/decoder.h"
#include "port_ops.h"
#include "ports.h"
#include "qs71_linux.h"

namespace {

using qs71::Port;
using qs71::ops::Answer;
using qs71::ops::Ask;
using qs71::ops::kDone;
using qs71::ops::kFailed;
using qs71::ops::OnPort;

}  // namespace

extern "C" {

// Writes *port only on success, so a failed call leaves the caller's variable as it was.
QS71_API int32_t QS71_CALL QS71_Vexo_GetPort(int32_t* port) {
  if (port == nullptr) {
    return kFailed;
  }
  // Starting from -1 lets an exception take the same failure path as a refusal, and no exception
  // crosses the C boundary.
  int32_t taken = -1;
  try {
    taken = qs71::TakePort();
  } catch (...) {  // no memory for a port: none is taken, the table unchanged
  }
  if (taken < 0) {
    return kFailed;
  }
  *port = taken;
  return kDone;
}

QS71_API int32_t QS71_CALL QS71_Vexo_FreePort(int32_t port) {
  // Holding the shared_ptr keeps the Port alive until this call returns, even if it leaves the
  // table meanwhile.
  std::shared_ptr<Port> found = qs71::FindPort(port);
  if (found == nullptr) {
    return kFailed;
  }
  // True on the player's decoding, display and index threads, so also in callbacks made there.
  // Closing joins those threads, and a thread cannot join itself.
  if (found->player.OnOwnThread()) {  // the port cannot go while its thread calls
    found->lastError.store(QS71_ERR_WRONG_ORDER, std::memory_order_relaxed);
    return kFailed;
  }
  return qs71::FreePort(port) ? kDone : kFailed;
}

// Returns the error number itself, not done or failed. Reading does not clear it, and an unknown
// port gets its own number since it has no place to store one.
QS71_API int32_t QS71_CALL QS71_Vexo_GetLastError(int32_t port) {
  std::shared_ptr<Port> found = qs71::FindPort(port);
  return found == nullptr ? QS71_ERR_NO_SUCH_PORT
                          : found->lastError.load(std::memory_order_relaxed);
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetStreamOpenMode(int32_t port, uint32_t mode) {
  return OnPort(port, [mode](Port& p) {
    // Only stored here: a stream already open keeps its pacing, and the next OpenStream reads the
    // value.
    p.streamOpenMode = mode;
    return QS71_OK;
  });
}

QS71_API int32_t QS71_CALL QS71_Vexo_OpenStream(int32_t port, const uint8_t* /*header*/,
                                                uint32_t /*headerSize*/, uint32_t bufferSize) {
  return OnPort(port, [bufferSize](Port& p) {
    // Mode 1 opens the stream paced by the clock; any other value opens it unpaced.
    return p.player.OpenStream(bufferSize, p.streamOpenMode == 1);
  });
}

QS71_API int32_t QS71_CALL QS71_Vexo_OpenFile(int32_t port, const char* fileName) {
  return OnPort(port, [fileName](Port& p) {
    // The null check must come first, because Open takes a std::string and building one from null
    // is undefined.
    return fileName == nullptr ? QS71_ERR_BAD_ARGUMENT : p.player.Open(fileName);
  });
}

QS71_API int32_t QS71_CALL QS71_Vexo_CloseStream(int32_t port) {
  return OnPort(port, [](Port& p) { return p.player.CloseStream(); });
}

QS71_API int32_t QS71_CALL QS71_Vexo_CloseFile(int32_t port) {
  return OnPort(port, [](Port& p) {
    // Close() returns nothing and would run with nothing open as well, so the wrong order has to
    // be caught here.
    if (!p.player.IsOpen()) {
      return QS71_ERR_WRONG_ORDER;
    }
    p.player.Close();
    return QS71_OK;
  });
}

QS71_API int32_t QS71_CALL QS71_Vexo_InputData(int32_t port, const uint8_t* data, uint32_t length) {
  return OnPort(port, [=](Port& p) { return p.player.Input(data, length); });
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetDisplayBuf(int32_t port, uint32_t count) {
  return OnPort(port, [count](Port& p) {
    // Zero is refused before the player is touched, so the earlier setting stays.
    if (count == 0) {
      return QS71_ERR_BAD_ARGUMENT;
    }
    p.player.SetDisplayBuffers(count);
    return QS71_OK;
  });
}

QS71_API uint32_t QS71_CALL QS71_Vexo_GetSourceBufferRemain(int32_t port) {
  return Ask(port, [](Port& p) { return p.player.SourceWaiting(); });
}
QS71_API uint32_t QS71_CALL QS71_Vexo_GetSpecialData(int32_t port) {
  return Ask(port, [](Port& p) { return p.player.PlayedMilliseconds(); });
}
QS71_API uint32_t QS71_CALL QS71_Vexo_GetBufferValue(int32_t port, uint32_t type) {
  return Ask(port, [type](Port& p) {
    switch (type) {
      case QS71_BUFFER_SOURCE_BYTES:
        return p.player.SourceWaiting();
      case QS71_BUFFER_DECODED_FRAMES:
        return p.player.FramesWaiting();
      default:
        // An unknown type reads the same as an empty buffer. The u suffix is needed, as all
        // returns of the lambda must deduce one type.
        return 0u;
    }
  });
}

// Also resumes a paused port and turns reverse play forward: with frame 40 shown and the index
// ready, it seeks to frame 41. The window is set before the other checks, so a refused call may
// already have changed it.
QS71_API int32_t QS71_CALL QS71_Vexo_Play(int32_t port, void* window) {
  return OnPort(port, [window](Port& p) { return p.player.Play(window); });
}

QS71_API int32_t QS71_CALL QS71_Vexo_Pause(int32_t port, uint8_t pause) {
  return OnPort(port, [pause](Port& p) { return p.player.Pause(pause != 0); });
}

// A file is queued to restart from its first time stamp. When called from a player callback, that
// thread cannot be joined yet, so a Play from the same callback fails with the wrong-order error.
QS71_API int32_t QS71_CALL QS71_Vexo_Stop(int32_t port) {
  return OnPort(port, [](Port& p) { return p.player.Stop(); });
}

QS71_API int32_t QS71_CALL QS71_Vexo_Fast(int32_t port) {
  return OnPort(port, [](Port& p) { return p.player.ChangeSpeed(+1); });
}

QS71_API int32_t QS71_CALL QS71_Vexo_Slow(int32_t port) {
  return OnPort(port, [](Port& p) { return p.player.ChangeSpeed(-1); });
}

// Pauses first, then lets one picture through. In reverse play with a ready index it seeks to the
// frame after the one shown instead.
QS71_API int32_t QS71_CALL QS71_Vexo_OneByOne(int32_t port) {
  return OnPort(port, [](Port& p) { return p.player.StepForward(); });
}

// Needs the file's index, which is built on its own thread after opening, so an early call can
// fail as not ready. From frame 120 it seeks to 119; at frame 0 it fails.
QS71_API int32_t QS71_CALL QS71_Vexo_OneByOneBack(int32_t port) {
  return OnPort(port, [](Port& p) { return p.player.StepBack(); });
}

// Starts one frame before the one shown or, with none shown, from the last: frame 249 of 250.
QS71_API int32_t QS71_CALL QS71_Vexo_ReversePlay(int32_t port) {
  return OnPort(port, [](Port& p) { return p.player.PlayBackward(); });
}

// Paints and lets the host draw on this thread: without the port's turn, so
// that the host's draw callback may call any control of the port.
QS71_API int32_t QS71_CALL QS71_Vexo_RefreshPlay(int32_t port) {
  return Answer(port, [](Port& p) { return p.player.Refresh(); });
}

// Takes 0 to 1 and refuses NaN. The fraction is turned into milliseconds of the duration: 0.25 of
// 80 s seeks to 20000 ms.
QS71_API int32_t QS71_CALL QS71_Vexo_SetPlayPos(int32_t port, float pos) {
  return OnPort(port, [pos](Port& p) { return p.player.SeekToFraction(pos); });
}

QS71_API float QS71_CALL QS71_Vexo_GetPlayPos(int32_t port) {
  return Ask(port, [](Port& p) { return p.player.Position(); });
}

// Frames count from 0 in presentation order, so 250 frames allow 0 to 249. Without a ready index
// the call fails.
QS71_API int32_t QS71_CALL QS71_Vexo_SetCurrentFrameNum(int32_t port, uint32_t frame) {
  return OnPort(port, [frame](Port& p) { return p.player.SeekToFrame(frame); });
}

// On a stream only 0 is accepted, and it clears the stream. In a file with time base 1/90000, 1500
// ms becomes 135000 plus the start stamp, then moves to the last frame at or before it once the
// index is ready.
QS71_API int32_t QS71_CALL QS71_Vexo_SetPlayedTimeEx(int32_t port, uint32_t timeMs) {
  return OnPort(port, [timeMs](Port& p) { return p.player.SeekToMilliseconds(timeMs); });
}

QS71_API uint32_t QS71_CALL QS71_Vexo_GetFileTime(int32_t port) {
  return Ask(port, [](Port& p) { return p.player.FileSeconds(); });
}
QS71_API uint32_t QS71_CALL QS71_Vexo_GetFileTotalFrames(int32_t port) {
  return Ask(port, [](Port& p) { return p.player.TotalFrames(); });
}
QS71_API uint32_t QS71_CALL QS71_Vexo_GetPlayedFrames(int32_t port) {
  return Ask(port, [](Port& p) { return p.player.PlayedFrames(); });
}
QS71_API uint32_t QS71_CALL QS71_Vexo_GetPlayedTime(int32_t port) {
  return Ask(port, [](Port& p) { return p.player.PlayedMilliseconds(); });
}
QS71_API uint32_t QS71_CALL QS71_Vexo_GetCurrentFrameNum(int32_t port) {
  return Ask(port, [](Port& p) { return p.player.CurrentFrame(); });
}
QS71_API uint32_t QS71_CALL QS71_Vexo_GetCurrentFrameRate(int32_t port) {
  return Ask(port, [](Port& p) { return p.player.FrameRate(); });
}

QS71_API int32_t QS71_CALL QS71_Vexo_GetPictureSize(int32_t port, int32_t* width, int32_t* height) {
  return Answer(port, [=](Port& p) {
    // Both pointers are checked before the player is asked, so neither is written when one is
    // null.
    return width == nullptr || height == nullptr ? QS71_ERR_BAD_ARGUMENT
                                                 : p.player.PictureSize(width, height);
  });
}

}  // extern "C"
