// Pushes arbitrary bytes (transport and program streams, raw H.264 and
// H.265, and whatever the mutations make of them) into a stream port of the
// decoder library, plays it without a window, lets the decoder take what it
// can for a moment, and closes the port. Every displayed and decoded frame
// is read to its last byte, so a frame shorter than it claims is caught.
// The input is fed again and again until the decoder has seen enough bytes
// to recognise the stream and start decoding, or until it refuses the
// stream.
//
// The first byte of an input steers the run: bit 0 the stream open mode,
// bits 1-2 extra calls while playing, bits 4-7 the block size fed.
extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "outside/decoder.h"
#include "qs71_linux.h"

namespace {

constexpr uint32_t kSourceBytes = 256 * 1024;
constexpr size_t kFedBytes = size_t{80} * 1024;  // more than the decoder probes
constexpr auto kConsumeWait = std::chrono::milliseconds(200);
constexpr int kFullRetries = 4;  // a full buffer's block is offered 5 times in all

volatile uint8_t g_sink = 0;

void Touch(const uint8_t* bytes, int32_t size) {
  uint8_t sum = 0;
  for (int32_t i = 0; i < size; ++i) {
    sum = static_cast<uint8_t>(sum + bytes[i]);
  }
  g_sink = sum;
}

void QS71_CALL Displayed(const DisplayInfo* info) {
  if (info == nullptr || info->frame == nullptr || info->frameSize < 0) {
    std::abort();
  }
  Touch(info->frame, info->frameSize);
}

void QS71_CALL Decoded(int32_t /*port*/, const uint8_t* buffer, int32_t size,
                       const QS71_FrameInfo* info, void* /*user*/, int32_t /*reserved*/) {
  if (info == nullptr || (buffer == nullptr && size > 0)) {
    std::abort();
  }
  Touch(buffer, size);
}

void Check(bool fine) {
  if (!fine) {
    std::abort();
  }
}

// Offers a block; a full source buffer gets a few more tries while the
// decoder drains it. False once the stream takes no more: still full, or
// refused for good (a stream found unplayable refuses every later block).
bool Offer(int32_t port, const uint8_t* block, uint32_t length) {
  for (int attempt = 0;; ++attempt) {
    if (QS71_Vexo_InputData(port, block, length) == 1) {
      return true;
    }
    if (QS71_Vexo_GetLastError(port) != QS71_ERR_BUFFER_FULL || attempt == kFullRetries) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Feeds the bytes in blocks; false once the stream takes no more.
bool Feed(int32_t port, const uint8_t* data, size_t size, size_t block) {
  for (size_t at = 0; at < size; at += block) {
    const auto length = static_cast<uint32_t>(std::min(block, size - at));
    if (!Offer(port, data + at, length)) {
      return false;
    }
  }
  return true;
}

// Waits until the decoder has taken the bytes waiting, or the wait is over.
void LetTheDecoderConsume(int32_t port) {
  const auto end = std::chrono::steady_clock::now() + kConsumeWait;
  while (QS71_Vexo_GetSourceBufferRemain(port) > 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void WhilePlaying(int32_t port, uint8_t control) {
  if ((control & 0x02) != 0) {
    int32_t width = 0;
    int32_t height = 0;
    QS71_Vexo_GetPictureSize(port, &width, &height);
    Check(width >= 0 && height >= 0);
    QS71_Vexo_Fast(port);
    QS71_Vexo_GetCurrentFrameRate(port);
  }
  if ((control & 0x04) != 0) {
    QS71_Vexo_SetPlayedTimeEx(port, 0);  // empties the source buffer
    QS71_Vexo_Pause(port, 1);
    QS71_Vexo_Pause(port, 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  const uint8_t control = data[0];
  int32_t port = -1;
  Check(QS71_Vexo_GetPort(&port) == 1);
  Check(QS71_Vexo_SetStreamOpenMode(port, control & 0x01) == 1);
  Check(QS71_Vexo_OpenStream(port, nullptr, 0, kSourceBytes) == 1);
  QS71_Vexo_SetDisplayCallBackEx(port, Displayed, nullptr);
  QS71_Vexo_SetDecCallBackExMend(port, Decoded, nullptr, 0, nullptr);
  Check(QS71_Vexo_Play(port, nullptr) == 1);  // no window: decoded, not painted
  const size_t block = size_t{188} * (1 + (control >> 4));
  size_t fed = 0;
  while (size > 1 && fed < kFedBytes && Feed(port, data + 1, size - 1, block)) {
    fed += size - 1;
  }
  LetTheDecoderConsume(port);
  WhilePlaying(port, control);
  Check(QS71_Vexo_Stop(port) == 1);
  Check(QS71_Vexo_CloseStream(port) == 1);
  Check(QS71_Vexo_FreePort(port) == 1);
  return 0;
}
