// Starts snapshot jobs from arbitrary SnapShotParam records on a playing
// handle, against the fake decoder and render libraries: shots at once,
// short series on the worker thread and captures of displayed frames, then
// stops them. Results, recorded errors and what the host callback is given
// are checked.
//
// The files go to a temporary folder of this process only: the harness
// forces the record's folder under that root and turns every '.' of the
// folder and prefix into '_', so no name can climb out of it. The root is
// emptied before every input and removed at exit.
//
// Input: picture width and height (2 bytes each, little-endian), a control
// byte (bits 0-2: frames displayed after the start, bit 3: paused with flag
// 1, bit 4: the picture is not delivered, bit 5: the conversion of a frame
// fails, bit 6: no callback), then the record (zeros where it runs short).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "doubles.h"
#include "playplugin.h"

namespace {

PlayWindow const kPlayWindow = reinterpret_cast<PlayWindow>(0x7700);
constexpr int32_t kDecoderNumber = 7;
constexpr int kMaxSide = 2048;  // keeps each shot's buffer small

// Kept until the very end of the process: RemoveRoot runs at exit.
const std::string& Root() {
  static const auto* root =
      new std::string((std::filesystem::temp_directory_path() /
                       ("playplugin-snapshot-fuzz-" + std::to_string(getpid())))
                          .string());
  return *root;
}

void Check(bool fine, const char* what) {
  if (!fine) {
    std::fprintf(stderr, "snapshot: %s\n", what);
    std::abort();
  }
}

uint16_t Read16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

void NoDots(char* text, size_t size) { std::replace(text, text + size, '.', '_'); }

// The record as the input has it, with its folder placed under the root:
// the root, a separator, then the input's folder bytes as far as they fit
// (left without a terminator when the input has none). The prefix may hold
// separators but no dots. Counts and intervals are kept small.
SnapShotParam Confined(const SnapShotParam& input) {
  SnapShotParam param = input;
  NoDots(param.prefix, sizeof param.prefix);
  std::memset(param.folder, 0, sizeof param.folder);
  const std::string head = Root() + "/";
  char* rest = std::copy(head.begin(), head.end(), param.folder);
  const size_t room = sizeof param.folder - head.size();
  std::copy(input.folder, input.folder + room, rest);
  NoDots(rest, room);
  param.count = std::clamp(param.count, -2, 4);
  param.intervalMs %= 4;
  return param;
}

int32_t LastError() {
  static int anyHandle = 0;
  return Play_GetLastError(reinterpret_cast<PlayHandle*>(&anyHandle));
}

void PLAYPLUGIN_CALL Shot(int32_t port, const char* fileName, int32_t result,
                          const SnapShotParam* param, void* user) {
  Check(port == 0, "callback port not 0");
  Check(user == &Root(), "callback user value changed");
  Check(param != nullptr && param->mode <= 3, "callback without a running record");
  Check(fileName != nullptr && std::strncmp(fileName, Root().c_str(), Root().size()) == 0,
        "file outside the root");
  // 0, -1, the decoder's own number, or a system error of the file write.
  Check(result >= -1, "callback result below -1");
  const int32_t error = LastError();
  Check(error == 0 || error == PLAY_ERR_DECODER(kDecoderNumber),
        "unexpected error in the callback");
}

void DisplayFrames(int count, int width, int height) {
  static const uint8_t frame[64] = {};
  for (int i = 0; i < count; ++i) {
    DisplayInfo info{};
    info.frame = frame;
    info.frameSize = sizeof frame;
    info.width = width;
    info.height = height;
    info.frameType = 1 + 2 * (i % 2);
    doubles::decoder::FireDisplay(0, info);
  }
}

void RemoveRoot() {
  std::error_code ignored;
  std::filesystem::remove_all(Root(), ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  Play_Init();
  std::atexit(RemoveRoot);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHead = 5;
  if (size < kHead) {
    return 0;
  }
  const int width = Read16(data) % (kMaxSide + 1);
  const int height = Read16(data + 2) % (kMaxSide + 1);
  const uint8_t control = data[4];
  SnapShotParam input{};
  std::memcpy(&input, data + kHead, std::min(size - kHead, sizeof input));

  RemoveRoot();
  std::filesystem::create_directories(Root());
  doubles::ResetAll();
  doubles::decoder::SetPictureSize(width, height);
  doubles::decoder::SetPicture({0xFF, 0xD8, 0xFF, 0xD9});
  doubles::decoder::SetLastError(kDecoderNumber);
  if ((control & 0x10) != 0) {
    doubles::decoder::Returns("QS71_Vexo_GetJPEG", 0);
    doubles::decoder::Returns("QS71_Vexo_GetBMP", 0);
  }
  if ((control & 0x20) != 0) {
    doubles::decoder::Returns("QS71_Vexo_ConvertToJpegFile", 0);
    doubles::decoder::Returns("QS71_Vexo_ConvertToBmpFile", 2);
  }

  PlayHandle* handle = Play_GetPlayHandle();
  Check(handle != nullptr, "no handle");
  Check(Play_OpenStream(handle, nullptr, 0, 409600) == 0, "stream not opened");
  Check(Play_Play(handle, kPlayWindow) == 0, "not playing");
  if ((control & 0x08) != 0) {
    Play_Pause(handle, 1);
  }
  const SnapShotParam param = Confined(input);
  const int32_t result = Play_StartSnapShot(handle, &param, (control & 0x40) != 0 ? nullptr : Shot,
                                            const_cast<std::string*>(&Root()));
  Check(result == 0 || result == -1, "start gave neither 0 nor -1");
  const int32_t error = LastError();
  Check(error == 0 || error == PLAY_ERR_DECODER(kDecoderNumber), "unexpected error from the start");
  DisplayFrames(control & 0x07, width, height);
  Check(Play_StopSnapShot(handle) == 0, "stop refused");
  Play_Stop(handle);
  Play_FreePlayHandle(handle);
  LastError();
  return 0;
}
