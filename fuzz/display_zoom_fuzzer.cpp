// Feeds arbitrary DisplayZoomParam records to Play_SetDisplayZoom on a
// playing handle, against the fake decoder and render libraries, and checks
// every answer: 0 or -1, nothing but the decoder's error recorded, and an
// accepted region that lies on the picture as a rectangle of positive size.
//
// Input: picture width and height (2 bytes each, little-endian), a control
// byte (bit 0: digital zoom entered first, bit 1: the decoder refuses every
// third region, bit 2: the picture size query fails), then 20-byte records.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "doubles.h"
#include "handle/play_handle.h"
#include "platform/os.h"
#include "playplugin.h"

namespace {

PlayWindow const kPlayWindow = reinterpret_cast<PlayWindow>(0x7700);
PlayWindow const kZoomWindow = reinterpret_cast<PlayWindow>(0x9900);
constexpr int32_t kDecoderNumber = 7;

void Check(bool fine, const char* what) {
  if (!fine) {
    std::fprintf(stderr, "display zoom: %s\n", what);
    std::abort();
  }
}

void ZoomWindowSize(void* /*window*/, int32_t* width, int32_t* height) {
  *width = 320;
  *height = 240;
}

uint16_t Read16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

// The rectangle of the last region handed to the decoder.
struct Rect {
  int left, top, right, bottom;
};
Rect LastRegion() {
  const auto calls = doubles::CallsTo("QS71_Vexo_SetDisplayRegion");
  Check(!calls.empty(), "accepted without a region call");
  Rect rect{};
  Check(std::sscanf(calls.back().c_str(), "QS71_Vexo_SetDisplayRegion(%*d, 0, {%d, %d, %d, %d}",
                    &rect.left, &rect.top, &rect.right, &rect.bottom) == 4,
        "region call not understood");
  return rect;
}

void CheckAccepted(const PlayHandle& handle, int width, int height) {
  const Rect rect = LastRegion();
  Check(rect.left >= 0 && rect.top >= 0, "region starts off the picture");
  Check(rect.left <= width && rect.top <= height, "region starts beyond the picture");
  Check(rect.right > rect.left && rect.bottom > rect.top, "region of no size");
  // The far edges are the rounded position plus the rounded size: at most
  // one pixel beyond the picture.
  Check(rect.right <= width + 1 && rect.bottom <= height + 1, "region ends beyond the picture");
  Check(handle.zoomLeft >= 0.0f && handle.zoomLeft <= 1.0f, "stored left off the picture");
  Check(handle.zoomTop >= 0.0f && handle.zoomTop <= 1.0f, "stored top off the picture");
  Check(static_cast<double>(handle.zoomLeft) + handle.zoomWidth <= 1.0, "stored region too wide");
  Check(static_cast<double>(handle.zoomTop) + handle.zoomHeight <= 1.0, "stored region too high");
}

void CheckRefusalRecorded() {
  static int anyHandle = 0;
  const int32_t error = Play_GetLastError(reinterpret_cast<PlayHandle*>(&anyHandle));
  Check(error == 0 || error == PLAY_ERR_DECODER(kDecoderNumber), "unexpected error recorded");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  Play_Init();
  os::SetWindowSizeReader(ZoomWindowSize);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHead = 5;
  if (size < kHead) {
    return 0;
  }
  const int width = Read16(data);
  const int height = Read16(data + 2);
  const uint8_t control = data[4];
  doubles::ResetAll();
  doubles::decoder::SetPictureSize(width, height);
  doubles::decoder::SetLastError(kDecoderNumber);
  PlayHandle* handle = Play_GetPlayHandle();
  Check(handle != nullptr, "no handle");
  Check(Play_OpenStream(handle, nullptr, 0, 409600) == 0, "stream not opened");
  Check(Play_Play(handle, kPlayWindow) == 0, "not playing");
  const bool zoomed =
      (control & 0x01) != 0 && Play_EnterDigitalZoom(handle, kZoomWindow, nullptr, nullptr) == 0;
  if ((control & 0x04) != 0) {
    doubles::decoder::Returns("QS71_Vexo_GetPictureSize", 0);
  }
  int record = 0;
  for (size_t at = kHead; at + sizeof(DisplayZoomParam) <= size; at += sizeof(DisplayZoomParam)) {
    DisplayZoomParam param{};
    std::memcpy(&param, data + at, sizeof param);
    ++record;
    if ((control & 0x02) != 0 && record % 3 == 0) {
      doubles::decoder::ReturnsOnCall("QS71_Vexo_SetDisplayRegion",
                                      doubles::decoder::CallCount("QS71_Vexo_SetDisplayRegion") + 1,
                                      0);
    }
    const int32_t result = Play_SetDisplayZoom(handle, &param);
    Check(result == 0 || result == -1, "result neither 0 nor -1");
    if (result == 0) {
      CheckAccepted(*handle, width, height);
    }
    CheckRefusalRecorded();
  }
  if (zoomed) {
    Play_LeaveDigitalZoom(handle);
  }
  Play_Stop(handle);
  Play_FreePlayHandle(handle);
  return 0;
}
