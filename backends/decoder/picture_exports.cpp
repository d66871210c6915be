// The QS71_Vexo_* operations on a port's pictures (colour, decoding,
// display region, JPEG and BMP), sound and callbacks. A failing picture
// conversion leaves its error number for the port on whose thread it was
// made.
#include <algorithm>
#include <vector>

#include "audio_output.h"
#include "outside/decoder.h"
#include "pictures.h"
#include "port_ops.h"
#include "ports.h"
#include "qs71_linux.h"

namespace {

using qs71::Port;
using qs71::ops::Answer;
using qs71::ops::Ask;
using qs71::ops::kDone;
using qs71::ops::kFailed;
using qs71::ops::NotSupported;
using qs71::ops::OnPort;
using qs71::ops::Register;

// The length is written before the size is tested, so a caller whose buffer is too small learns
// what it needs. With 5000 bytes for a buffer of 4096, length becomes 5000, the buffer stays
// untouched and the result is QS71_ERR_BUFFER_TOO_SMALL.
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

// Fetches and encodes the picture anew on each call. A caller that retries with the length it was
// told may meet a newer picture that needs more room, so one retry is not sure to succeed. Deliver
// checks the pointers last: an error from ShownPicture or from encode is reported before a null
// buffer is.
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

// A frame takes 12 bits per pixel, so 640x480 needs 640 * 480 * 3 / 2 = 460800 bytes. The product
// is taken in 64 bits, since large sides would overflow 32. A negative size fails as well, being
// below any count of bytes needed.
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
  const int32_t error = qs71::ops::Contained(convert);
  if (error == QS71_OK) {
    return kDone;
  }
  // Every port number is tried, as nothing passed in tells which port is meant. The shared pointer
  // keeps the port alive while it is looked at, and the search ends at the first port that owns
  // this thread.
  for (int32_t id = 0; id < qs71::kMaxPorts; ++id) {
    const std::shared_ptr<Port> port = qs71::FindPort(id);
    if (port != nullptr && port->player.OnOwnThread()) {
      // Relaxed order is enough for a caller that asks on this same thread, because a thread sees
      // its own stores in order.
      port->lastError.store(error, std::memory_order_relaxed);
      break;
    }
  }
  return kFailed;
}

}  // namespace

extern "C" {

QS71_API int32_t QS71_CALL QS71_Vexo_GetColor(int32_t port, uint32_t region, int32_t* brightness,
                                              int32_t* contrast, int32_t* saturation,
                                              int32_t* hue) {
  return Answer(port, [=](Port& p) {
    // All pointers are checked before the first is written, so a refused call changes none of the
    // caller's values. Region 0 is the only one accepted.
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
    // Only zero or not zero matters: a count of 1 and a count of 3 ask for the same. The first
    // argument is the key frame switch that SetDecodeFrameType uses, and it is passed as false
    // here, so each of the two calls states both switches anew.
    p.player.SkipFrames(false, count > 0);
    return QS71_OK;
  });
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetDecodeFrameType(int32_t port, uint32_t frameType) {
  return OnPort(port, [frameType](Port& p) {
    // Checked before SkipFrames, since the comparison below would otherwise take an unknown type
    // for QS71_DECODE_ALL.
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
  // No port is named, so null stands where StopSoundShare passes one port's sound, and the call
  // reports success even when nothing was playing.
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
    // Disabling passes null whatever region points to, so a caller may leave it unset then. The
    // unnamed pointer argument is ignored.
    return p.player.SetRegion(enable != 0 ? region : nullptr);
  });
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetJpegQuality(int32_t quality) {
  // A refused value leaves the former quality in force. No port is involved, so no error number is
  // stored for this failure.
  if (quality < 0 || quality > 100) {
    return kFailed;
  }
  // One quality serves all ports and the conversions to files. It is read at each encoding, so a
  // change applies from the next picture on. Relaxed order will do, as no other data is published
  // with it.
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
    // The file is written only once the whole picture is encoded in memory, so a failed encoding
    // never reaches WriteFile.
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
  return Answer(port, [=](Port& p) {
    return ShownAs(p, buffer, size, length, [](const qs71::Picture& picture, auto* bytes) {
      return qs71::EncodeJpeg(picture.yv12.data(), picture.width, picture.height,
                              qs71::g_jpegQuality.load(), bytes);
    });
  });
}

QS71_API int32_t QS71_CALL QS71_Vexo_GetBMP(int32_t port, uint8_t* buffer, uint32_t size,
                                            uint32_t* length) {
  return Answer(port, [=](Port& p) {
    return ShownAs(p, buffer, size, length, [](const qs71::Picture& picture, auto* bytes) {
      return qs71::EncodeBmp(picture.yv12.data(), picture.width, picture.height, bytes);
    });
  });
}

QS71_API int32_t QS71_CALL QS71_Vexo_RegisterDrawFun(int32_t port, QS71_DrawFun callback,
                                                     void* user) {
  // The two member pointers must name a callback and its own user pointer. A mixed pair would
  // store the user value in another callback's place. The registrations below follow the same
  // pattern.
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
  // The buffer and its size are accepted for the signature but not used; only the callback and
  // user are kept.
  return Register(port, &qs71::CallbackSet::decode, &qs71::CallbackSet::decodeUser, callback, user);
}

QS71_API int QS71_Linux_SetPacing(int port, int paced) {
  return OnPort(port, [paced](Port& p) {
    p.player.SetPacing(paced != 0);
    return QS71_OK;
  });
}

QS71_API int QS71_Linux_GetShedPictures(int port, unsigned int* count) {
  // Tested before the port is looked up, so this failure returns 0 without going through OnPort,
  // unlike the null checks in GetColor, which run inside the port's operation.
  if (count == nullptr) {
    return 0;
  }
  return OnPort(port, [count](Port& p) {
    *count = p.player.ShedPictures();
    return QS71_OK;
  });
}

}  // extern "C"
