// The QS71_Vexo_* operations on the ports. A failing operation returns 0 and
// leaves its error number for QS71_Vexo_GetLastError(port); a failing
// picture conversion, for the port on whose thread it was made.
#include <algorithm>

#include "audio_output.h"
#include "outside/decoder.h"
#include "pictures.h"
#include "ports.h"
#include "qs71_linux.h"

namespace {

using qs71::Port;

constexpr int32_t kDone = 1;
constexpr int32_t kFailed = 0;

// Runs op(port) under the port's control lock: its error number, 0 on
// success, becomes the result 1 or 0 and the port's last error.
template <class Op>
int32_t OnPort(int32_t id, Op op) {
  std::shared_ptr<Port> port = qs71::FindPort(id);
  if (port == nullptr) {
    return kFailed;
  }
  std::lock_guard<std::mutex> lock(port->control);
  const int32_t error = op(*port);
  if (error != QS71_OK) {
    port->lastError.store(error, std::memory_order_relaxed);
    return kFailed;
  }
  return kDone;
}

// A query's value, 0 without such a port.
template <class Query>
auto Ask(int32_t id, Query query) -> decltype(query(std::declval<Port&>())) {
  std::shared_ptr<Port> port = qs71::FindPort(id);
  return port == nullptr ? decltype(query(*port)){} : query(*port);
}

int32_t NotSupported(Port&) { return QS71_ERR_NOT_SUPPORTED; }

int32_t Deliver(const std::vector<uint8_t>& bytes, uint8_t* buffer, uint32_t size,
                uint32_t* length) {
  if (buffer == nullptr || length == nullptr) {
    return QS71_ERR_BAD_ARGUMENT;
  }
  *length = static_cast<uint32_t>(bytes.size());
  if (bytes.size() > size) {
    return QS71_ERR_BUFFER_TOO_SMALL;
  }
  std::copy(bytes.begin(), bytes.end(), buffer);
  return QS71_OK;
}

template <class Encode>
int32_t ShownAs(Port& port, uint8_t* buffer, uint32_t size, uint32_t* length, Encode encode) {
  qs71::Picture picture;
  const int32_t shown = port.player.ShownPicture(&picture);
  if (shown != QS71_OK) {
    return shown;
  }
  std::vector<uint8_t> bytes;
  const int32_t encoded = encode(picture, &bytes);
  return encoded != QS71_OK ? encoded : Deliver(bytes, buffer, size, length);
}

bool FrameFits(const uint8_t* frame, int32_t size, int32_t width, int32_t height) {
  return frame != nullptr && width > 0 && height > 0 &&
         static_cast<int64_t>(size) >= int64_t{width} * height * 3 / 2;
}

// A conversion names no port. It is made from a port's display callback, on
// that port's own thread, and its caller asks that port's last error next:
// a failed conversion leaves its error number there. Made on a thread of no
// port, it only returns 0.
template <class Convert>
int32_t Converted(Convert convert) {
  const int32_t error = convert();
  if (error == QS71_OK) {
    return kDone;
  }
  for (int32_t id = 0; id < qs71::kMaxPorts; ++id) {
    const std::shared_ptr<Port> port = qs71::FindPort(id);
    if (port != nullptr && port->player.OnOwnThread()) {
      port->lastError.store(error, std::memory_order_relaxed);
      break;
    }
  }
  return kFailed;
}

// Registers callback and user in the port's set, through the two fields.
template <class Callback>
int32_t Register(int32_t id, Callback qs71::CallbackSet::*callbackField,
                 void* qs71::CallbackSet::*userField, Callback callback, void* user) {
  return OnPort(id, [=](Port& p) {
    p.callbacks.Update([=](qs71::CallbackSet& set) {
      set.*callbackField = callback;
      set.*userField = user;
    });
    return QS71_OK;
  });
}

}  // namespace

extern "C" {

QS71_API int32_t QS71_CALL QS71_Vexo_GetPort(int32_t* port) {
  if (port == nullptr) {
    return kFailed;
  }
  const int32_t taken = qs71::TakePort();
  if (taken < 0) {
    return kFailed;
  }
  *port = taken;
  return kDone;
}

QS71_API int32_t QS71_CALL QS71_Vexo_FreePort(int32_t port) {
  std::shared_ptr<Port> found = qs71::FindPort(port);
  if (found == nullptr) {
    return kFailed;
  }
  if (found->player.OnOwnThread()) {  // the port cannot go while its thread calls
    found->lastError.store(QS71_ERR_WRONG_ORDER, std::memory_order_relaxed);
    return kFailed;
  }
  return qs71::FreePort(port) ? kDone : kFailed;
}

QS71_API int32_t QS71_CALL QS71_Vexo_GetLastError(int32_t port) {
  std::shared_ptr<Port> found = qs71::FindPort(port);
  return found == nullptr ? QS71_ERR_NO_SUCH_PORT
                          : found->lastError.load(std::memory_order_relaxed);
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetStreamOpenMode(int32_t port, uint32_t mode) {
  return OnPort(port, [mode](Port& p) {
    p.streamOpenMode = mode;
    return QS71_OK;
  });
}

QS71_API int32_t QS71_CALL QS71_Vexo_OpenStream(int32_t port, const uint8_t* /*header*/,
                                                uint32_t /*headerSize*/, uint32_t bufferSize) {
  return OnPort(port, [bufferSize](Port& p) {
    return p.player.OpenStream(bufferSize, p.streamOpenMode == 1);
  });
}

QS71_API int32_t QS71_CALL QS71_Vexo_OpenFile(int32_t port, const char* fileName) {
  return OnPort(port, [fileName](Port& p) {
    return fileName == nullptr ? QS71_ERR_BAD_ARGUMENT : p.player.Open(fileName);
  });
}

QS71_API int32_t QS71_CALL QS71_Vexo_CloseStream(int32_t port) {
  return OnPort(port, [](Port& p) { return p.player.CloseStream(); });
}

QS71_API int32_t QS71_CALL QS71_Vexo_CloseFile(int32_t port) {
  return OnPort(port, [](Port& p) {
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
        return 0u;
    }
  });
}

QS71_API int32_t QS71_CALL QS71_Vexo_Play(int32_t port, void* window) {
  return OnPort(port, [window](Port& p) { return p.player.Play(window); });
}

QS71_API int32_t QS71_CALL QS71_Vexo_Pause(int32_t port, uint8_t pause) {
  return OnPort(port, [pause](Port& p) { return p.player.Pause(pause != 0); });
}

QS71_API int32_t QS71_CALL QS71_Vexo_Stop(int32_t port) {
  return OnPort(port, [](Port& p) { return p.player.Stop(); });
}

QS71_API int32_t QS71_CALL QS71_Vexo_Fast(int32_t port) {
  return OnPort(port, [](Port& p) { return p.player.ChangeSpeed(+1); });
}

QS71_API int32_t QS71_CALL QS71_Vexo_Slow(int32_t port) {
  return OnPort(port, [](Port& p) { return p.player.ChangeSpeed(-1); });
}

QS71_API int32_t QS71_CALL QS71_Vexo_OneByOne(int32_t port) {
  return OnPort(port, [](Port& p) { return p.player.StepForward(); });
}

QS71_API int32_t QS71_CALL QS71_Vexo_OneByOneBack(int32_t port) {
  return OnPort(port, [](Port& p) { return p.player.StepBack(); });
}

QS71_API int32_t QS71_CALL QS71_Vexo_ReversePlay(int32_t port) {
  return OnPort(port, [](Port& p) { return p.player.PlayBackward(); });
}

QS71_API int32_t QS71_CALL QS71_Vexo_RefreshPlay(int32_t port) {
  return OnPort(port, [](Port& p) { return p.player.Refresh(); });
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetPlayPos(int32_t port, float pos) {
  return OnPort(port, [pos](Port& p) { return p.player.SeekToFraction(pos); });
}

QS71_API float QS71_CALL QS71_Vexo_GetPlayPos(int32_t port) {
  return Ask(port, [](Port& p) { return p.player.Position(); });
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetCurrentFrameNum(int32_t port, uint32_t frame) {
  return OnPort(port, [frame](Port& p) { return p.player.SeekToFrame(frame); });
}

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
  return OnPort(port, [=](Port& p) {
    return width == nullptr || height == nullptr ? QS71_ERR_BAD_ARGUMENT
                                                 : p.player.PictureSize(width, height);
  });
}

QS71_API int32_t QS71_CALL QS71_Vexo_GetColor(int32_t port, uint32_t region, int32_t* brightness,
                                              int32_t* contrast, int32_t* saturation,
                                              int32_t* hue) {
  return OnPort(port, [=](Port& p) {
    if (region != 0 || brightness == nullptr || contrast == nullptr || saturation == nullptr ||
        hue == nullptr) {
      return QS71_ERR_BAD_ARGUMENT;
    }
    const qs71::Colour colour = p.player.GetColour();
    *brightness = colour.brightness;
    *contrast = colour.contrast;
    *saturation = colour.saturation;
    *hue = colour.hue;
    return QS71_OK;
  });
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetColor(int32_t port, uint32_t region, int32_t brightness,
                                              int32_t contrast, int32_t saturation, int32_t hue) {
  return OnPort(port, [=](Port& p) {
    return region != 0 ? QS71_ERR_BAD_ARGUMENT
                       : p.player.SetColour(qs71::Colour{brightness, contrast, saturation, hue});
  });
}

QS71_API int32_t QS71_CALL QS71_Vexo_ThrowBFrameNum(int32_t port, uint32_t count) {
  return OnPort(port, [count](Port& p) {
    p.player.SkipFrames(false, count > 0);
    return QS71_OK;
  });
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetDecodeFrameType(int32_t port, uint32_t frameType) {
  return OnPort(port, [frameType](Port& p) {
    if (frameType != QS71_DECODE_ALL && frameType != QS71_DECODE_KEY_FRAMES) {
      return QS71_ERR_BAD_ARGUMENT;
    }
    p.player.SkipFrames(frameType == QS71_DECODE_KEY_FRAMES, false);
    return QS71_OK;
  });
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetDDrawDevice(int32_t port, uint32_t device) {
  return OnPort(port, [device](Port&) {
    return device == 0 ? QS71_OK : QS71_ERR_NOT_SUPPORTED;  // the default screen only
  });
}

QS71_API int32_t QS71_CALL QS71_Vexo_AdjustWaveAudio(int32_t port, int32_t coefficient) {
  return OnPort(port, [coefficient](Port& p) { return p.sound->SetWave(coefficient); });
}
QS71_API int32_t QS71_CALL QS71_Vexo_SetVolume(int32_t port, uint32_t volume) {
  return OnPort(port, [volume](Port& p) { return p.sound->SetVolume(volume); });
}
QS71_API uint16_t QS71_CALL QS71_Vexo_GetVolume(int32_t port) {
  return Ask(port, [](Port& p) { return static_cast<uint16_t>(p.sound->Volume()); });
}
QS71_API int32_t QS71_CALL QS71_Vexo_SetSecretKey(int32_t port, int32_t, const char*, int32_t) {
  return OnPort(port, NotSupported);
}
QS71_API int32_t QS71_CALL QS71_Vexo_PlaySound(int32_t port) {
  return OnPort(port, [](Port& p) { return qs71::SoundAlone(p.sound); });
}
QS71_API int32_t QS71_CALL QS71_Vexo_StopSound(void) {
  qs71::Silence(nullptr);
  return kDone;
}
QS71_API int32_t QS71_CALL QS71_Vexo_PlaySoundShare(int32_t port) {
  return OnPort(port, [](Port& p) { return qs71::SoundAlong(p.sound); });
}
QS71_API int32_t QS71_CALL QS71_Vexo_StopSoundShare(int32_t port) {
  return OnPort(port, [](Port& p) {
    qs71::Silence(p.sound);
    return QS71_OK;
  });
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetDisplayRegion(int32_t port, uint32_t regionNum,
                                                      const QS71_Rect* region, void*,
                                                      int32_t enable) {
  return OnPort(port, [=](Port& p) {
    if (regionNum != 0) {
      return QS71_ERR_NOT_SUPPORTED;
    }
    return p.player.SetRegion(enable != 0 ? region : nullptr);
  });
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetJpegQuality(int32_t quality) {
  if (quality < 0 || quality > 100) {
    return kFailed;
  }
  qs71::g_jpegQuality.store(quality, std::memory_order_relaxed);
  return kDone;
}

QS71_API int32_t QS71_CALL QS71_Vexo_ConvertToJpegFile(const uint8_t* frame, int32_t size,
                                                       int32_t width, int32_t height,
                                                       int32_t /*frameType*/,
                                                       const char* fileName) {
  return Converted([=] {
    if (!FrameFits(frame, size, width, height)) {
      return QS71_ERR_BAD_ARGUMENT;
    }
    std::vector<uint8_t> bytes;
    const int32_t encoded =
        qs71::EncodeJpeg(frame, width, height, qs71::g_jpegQuality.load(), &bytes);
    return encoded != QS71_OK ? encoded : qs71::WriteFile(fileName, bytes);
  });
}

QS71_API int32_t QS71_CALL QS71_Vexo_ConvertToBmpFile(const uint8_t* frame, int32_t size,
                                                      int32_t width, int32_t height,
                                                      int32_t /*frameType*/, const char* fileName) {
  return Converted([=] {
    if (!FrameFits(frame, size, width, height)) {
      return QS71_ERR_BAD_ARGUMENT;
    }
    std::vector<uint8_t> bytes;
    const int32_t encoded = qs71::EncodeBmp(frame, width, height, &bytes);
    return encoded != QS71_OK ? encoded : qs71::WriteFile(fileName, bytes);
  });
}

QS71_API int32_t QS71_CALL QS71_Vexo_GetJPEG(int32_t port, uint8_t* buffer, uint32_t size,
                                             uint32_t* length) {
  return OnPort(port, [=](Port& p) {
    return ShownAs(p, buffer, size, length, [](const qs71::Picture& picture, auto* bytes) {
      return qs71::EncodeJpeg(picture.yv12.data(), picture.width, picture.height,
                              qs71::g_jpegQuality.load(), bytes);
    });
  });
}

QS71_API int32_t QS71_CALL QS71_Vexo_GetBMP(int32_t port, uint8_t* buffer, uint32_t size,
                                            uint32_t* length) {
  return OnPort(port, [=](Port& p) {
    return ShownAs(p, buffer, size, length, [](const qs71::Picture& picture, auto* bytes) {
      return qs71::EncodeBmp(picture.yv12.data(), picture.width, picture.height, bytes);
    });
  });
}

QS71_API int32_t QS71_CALL QS71_Vexo_RegisterDrawFun(int32_t port, QS71_DrawFun callback,
                                                     void* user) {
  return Register(port, &qs71::CallbackSet::draw, &qs71::CallbackSet::drawUser, callback, user);
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetDisplayCallBackEx(int32_t port,
                                                          QS71_DisplayCallback callback,
                                                          void* user) {
  return Register(port, &qs71::CallbackSet::display, &qs71::CallbackSet::displayUser, callback,
                  user);
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetFileEndCallback(int32_t port, QS71_PortCallback callback,
                                                        void* user) {
  return Register(port, &qs71::CallbackSet::fileEnd, &qs71::CallbackSet::fileEndUser, callback,
                  user);
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetEncTypeChangeCallBack(int32_t port,
                                                              QS71_PortCallback callback,
                                                              void* user) {
  return Register(port, &qs71::CallbackSet::encChange, &qs71::CallbackSet::encChangeUser, callback,
                  user);
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetFileRefCallBack(int32_t port, QS71_PortCallback callback,
                                                        void* user) {
  return Register(port, &qs71::CallbackSet::fileRef, &qs71::CallbackSet::fileRefUser, callback,
                  user);
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetDecCallBackExMend(int32_t port,
                                                          QS71_DecodeCallback callback, uint8_t*,
                                                          uint32_t, void* user) {
  return Register(port, &qs71::CallbackSet::decode, &qs71::CallbackSet::decodeUser, callback, user);
}

QS71_API int QS71_Linux_SetPacing(int port, int paced) {
  return OnPort(port, [paced](Port& p) {
    p.player.SetPacing(paced != 0);
    return QS71_OK;
  });
}

}  // extern "C"
