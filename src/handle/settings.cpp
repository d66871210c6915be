// Picture and sound settings of the handle's decoder port.
#include <algorithm>

#include "frame/call_frame.h"
#include "handle/play_handle.h"
#include "outside/decoder.h"

namespace {

// The host's volume runs from 0 to 100, the decoder's from 0 to 65535.
constexpr int64_t kVolumeFactor = 655;
constexpr int32_t kMaxHostVolume = 100;

// Run as the step after the decoder's success, so a refused start of sound leaves the flag as it
// was. Exclusive and shared sound set the same flag.
void SoundOn(PlayHandle& handle) { handle.soundOn = 1; }
// Run before the decoder is asked, so the handle counts as silent even if the decoder then reports
// a failure.
void SoundOff(PlayHandle& handle) { handle.soundOn = 0; }

}  // namespace

extern "C" {

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_GetPictureSize(PlayHandle* handle, int32_t* width,
                                                           int32_t* height) {
  // The decoder writes into locals; the host's values change only on success.
  int32_t w = 0;
  int32_t h = 0;
  // Both pointers are required up front, so the success step can write through them unchecked.
  // That step captures the locals by reference, which works because the whole chain finishes
  // within this statement.
  return frame::Call(handle, -1)
      .Require(width != nullptr && height != nullptr)
      .Port()
      .Guard(IsPlaying)
      .DecoderThen(
          [&](PlayHandle&) {
            *width = w;
            *height = h;
          },
          QS71_Vexo_GetPictureSize, &w, &h);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_GetColorParam(PlayHandle* handle, int32_t* colour1,
                                                          int32_t* colour2, int32_t* colour3,
                                                          int32_t* colour4) {
  // The decoder writes straight into the host's variables, so all four must be non-null. Their
  // order is the decoder's: brightness, contrast, saturation, hue. The region is fixed at 0.
  return frame::Call(handle, -1)
      .Require(colour1 != nullptr && colour2 != nullptr && colour3 != nullptr && colour4 != nullptr)
      .Port()
      .Guard(IsPlaying)
      .Decoder(QS71_Vexo_GetColor, uint32_t{0}, colour1, colour2, colour3, colour4);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetColorParam(PlayHandle* handle, int32_t colour1,
                                                          int32_t colour2, int32_t colour3,
                                                          int32_t colour4) {
  // Takes the same order and the same region 0 as Play_GetColorParam, so values read there can be
  // passed back here. Ranges are left to the decoder.
  return frame::Call(handle, -1)
      .Port()
      .Guard(IsPlaying)
      .Decoder(QS71_Vexo_SetColor, uint32_t{0}, colour1, colour2, colour3, colour4);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_ThrowBFrameNum(PlayHandle* handle, int32_t count) {
  // The cast keeps the bits, so a negative count reaches the decoder as a very large one: -1
  // becomes 4294967295.
  return frame::Call(handle, -1)
      .Port()
      .Guard(IsPlaying)
      .Decoder(QS71_Vexo_ThrowBFrameNum, static_cast<uint32_t>(count));
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_PlaySound(PlayHandle* handle) {
  // Needs a port but no running playback, so sound can be switched on before Play_Play.
  return frame::Call(handle, -1).Port().DecoderThen(SoundOn, QS71_Vexo_PlaySound);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_PlaySoundShare(PlayHandle* handle) {
  return frame::Call(handle, -1).Port().DecoderThen(SoundOn, QS71_Vexo_PlaySoundShare);
}

// The decoder's exclusive sound has no port: this stops whatever plays it.
// On failure the error is read for the handle's port, bound or not.
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_StopSound(PlayHandle* handle) {
  // There is no port step, so this works on a handle without one. The lambda drops the port it is
  // handed, since the decoder's function takes none.
  return frame::Call(handle, -1).Do(SoundOff).Decoder([](int32_t /*port*/) {
    return QS71_Vexo_StopSound();
  });
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_StopSoundShare(PlayHandle* handle) {
  // Unlike exclusive sound, shared sound belongs to a port, so a bound port is required before the
  // flag is cleared.
  return frame::Call(handle, -1).Port().Do(SoundOff).Decoder(QS71_Vexo_StopSoundShare);
}

PLAYPLUGIN_API unsigned char PLAYPLUGIN_CALL Play_GetSoundStatus(PlayHandle* handle) {
  // Answers from this handle's own flag without asking the decoder. A null handle reads as sound
  // off, and the result does not tell exclusive from shared sound.
  return handle != nullptr && handle->soundOn == 1 ? 1 : 0;
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_GetVolume(PlayHandle* handle) {
  return frame::Call(handle, -1).Port().Guard(IsPlaying).Run([](PlayHandle& h) {
    const uint16_t volume = QS71_Vexo_GetVolume(h.port.load(std::memory_order_relaxed));
    // The division rounds down: 32750 gives 50, but 32749 gives 49. The decoder's top value,
    // 65535, gives 100 with 35 left over, so the result stays within 0 to 100.
    return std::min(static_cast<int32_t>(volume / kVolumeFactor), kMaxHostVolume);
  });
}

// Uses the same factor as Play_GetVolume, so a volume of 50 is sent as 32750 and reads back as 50.
// The host's 100 becomes 65500, just under the decoder's maximum. The value is not clamped first:
// 101 is sent as 66155.
PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetVolume(PlayHandle* handle, int32_t volume) {
  // The product in 64 bits, then its low half: what a 32-bit product gives
  // wherever it does not overflow.
  const uint32_t decoderVolume = frame::Low32(int64_t{volume} * kVolumeFactor);
  return frame::Call(handle, -1)
      .Port()
      .Guard(IsPlaying)
      .Decoder(QS71_Vexo_SetVolume, decoderVolume);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_AdjustWaveAudio(PlayHandle* handle,
                                                            int32_t coefficient) {
  return frame::Call(handle, -1)
      .Port()
      .Guard(IsPlaying)
      .Decoder(QS71_Vexo_AdjustWaveAudio, coefficient);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetDDrawDevice(PlayHandle* handle, int32_t device) {
  return frame::Call(handle, -1)
      .Port()
      .Guard(IsPlaying)
      .Decoder(QS71_Vexo_SetDDrawDevice, static_cast<uint32_t>(device));
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetSecretKey(PlayHandle* handle, int32_t keyType,
                                                         const char* key, int32_t keyLength) {
  // Refused until playback runs, like most settings here. The key pointer and its length go to the
  // decoder as the host gave them, with no copy made and no length measured at this level.
  return frame::Call(handle, -1)
      .Port()
      .Guard(IsPlaying)
      .Decoder(QS71_Vexo_SetSecretKey, keyType, key, keyLength);
}

PLAYPLUGIN_API int32_t PLAYPLUGIN_CALL Play_SetDecodeFrameType(PlayHandle* handle,
                                                               int32_t frameType) {
  // Has no playing guard, so the host can choose the frame type as soon as a port is bound, before
  // the first picture is decoded.
  return frame::Call(handle, -1)
      .Port()
      .Decoder(QS71_Vexo_SetDecodeFrameType, static_cast<uint32_t>(frameType));
}

}  // extern "C"
