// Writes arbitrary bytes (the containers the decoder library opens, and
// whatever the mutations make of them) to a file, opens it in a port of the
// decoder library and drives it without a window: plays it fast, seeks to a
// position and to a frame, plays it backward, steps forward and back, takes
// the shown picture as JPEG and BMP, and closes the port. Every displayed
// frame is read to its last byte. Each step gets a few milliseconds at most,
// so that an input takes some 30 ms.
//
// The first three bytes of an input steer the run: byte 0 bits 0-3 the
// file's extension (a hint to the container probe), bit 4 a pause before the
// seeks, bit 5 normal speed instead of fast, bit 6 the seeks before the wait
// for the index; byte 1 the seek position in 255ths, byte 2 the frame sought.
// The rest is the file.
extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "outside/decoder.h"

namespace {

// The order is the one make_file_seeds writes the control byte by.
constexpr std::array<const char*, 16> kExtensions = {
    "",     ".mp4",  ".mkv",  ".ts",  ".mpg", ".avi",   ".flv", ".asf",
    ".ivf", ".h264", ".hevc", ".m4v", ".m2v", ".mjpeg", ".y4m", ".nut"};
constexpr size_t kControlBytes = 3;
constexpr int64_t kBmpHeaderBytes = 54;
constexpr int64_t kBmpFloorBytes = 1622070;  // the plugin's least BMP buffer: 704 x 576 x 4 + 54
constexpr auto kStepWait = std::chrono::milliseconds(2);
constexpr auto kEventWait = std::chrono::milliseconds(10);

volatile uint8_t g_sink = 0;

// What the callbacks of the port saw during one input.
struct Seen {
  std::atomic<bool> shown{false};
  std::atomic<bool> indexed{false};
};

Seen g_seen;

void Check(bool fine) {
  if (!fine) {
    std::abort();
  }
}

void QS71_CALL Displayed(const DisplayInfo* info) {
  Check(info != nullptr && info->frame != nullptr && info->frameSize >= 0);
  uint8_t sum = 0;
  for (int32_t i = 0; i < info->frameSize; ++i) {
    sum = static_cast<uint8_t>(sum + info->frame[i]);
  }
  g_sink = sum;
  g_seen.shown.store(true);
}

void QS71_CALL Indexed(int32_t /*port*/, void* /*user*/) { g_seen.indexed.store(true); }

// The file of this process, in a folder of its own, removed at exit.
class InputFile {
 public:
  InputFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "file_fuzzer.XXXXXX").string();
    Check(mkdtemp(pattern.data()) != nullptr);
    folder_ = pattern;
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Replaces the file with the bytes under a name ending in the extension.
  const std::string& Write(const char* extension, const uint8_t* data, size_t size) {
    const std::string path = (folder_ / "input").string() + extension;
    if (path != path_ && !path_.empty()) {
      std::remove(path_.c_str());
    }
    path_ = path;
    FILE* file = std::fopen(path_.c_str(), "wb");
    Check(file != nullptr);
    Check(size == 0 || std::fwrite(data, 1, size, file) == size);
    Check(std::fclose(file) == 0);
    return path_;
  }

 private:
  std::filesystem::path folder_;
  std::string path_;
};

template <typename Done>
void WaitUntil(Done done) {
  const auto end = std::chrono::steady_clock::now() + kEventWait;
  while (!done() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Takes the shown picture into a buffer of the size the plugin gives it.
template <typename BufferSize>
void Grab(int32_t port, int32_t (*grab)(int32_t, uint8_t*, uint32_t, uint32_t*),
          BufferSize bufferSize) {
  int32_t width = 0;
  int32_t height = 0;
  if (QS71_Vexo_GetPictureSize(port, &width, &height) != 1 || width <= 0 || height <= 0) {
    return;
  }
  const int64_t size = bufferSize(int64_t{width}, int64_t{height});
  if (size <= 0 || size > INT32_MAX) {
    return;
  }
  const std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
  if (buffer == nullptr) {
    return;
  }
  auto length = static_cast<uint32_t>(size);
  grab(port, buffer.get(), static_cast<uint32_t>(size), &length);
}

void Seek(int32_t port, uint8_t position, uint8_t frame) {
  QS71_Vexo_SetPlayPos(port, static_cast<float>(position) / 255.0f);
  std::this_thread::sleep_for(kStepWait);
  QS71_Vexo_SetCurrentFrameNum(port, frame);
  std::this_thread::sleep_for(kStepWait);
}

void Drive(int32_t port, const uint8_t* control) {
  const bool seekFirst = (control[0] & 0x40) != 0;
  QS71_Vexo_Play(port, nullptr);  // no window: decoded, not painted
  if ((control[0] & 0x20) == 0) {
    for (int i = 0; i < 4; ++i) {
      QS71_Vexo_Fast(port);
    }
  }
  if ((control[0] & 0x10) != 0) {
    QS71_Vexo_Pause(port, 1);
  }
  if (seekFirst) {
    Seek(port, control[1], control[2]);
  }
  WaitUntil([] { return g_seen.shown.load() && g_seen.indexed.load(); });
  if (!seekFirst) {
    Seek(port, control[1], control[2]);
  }
  QS71_Vexo_ReversePlay(port);
  std::this_thread::sleep_for(kStepWait);
  QS71_Vexo_OneByOne(port);
  std::this_thread::sleep_for(kStepWait);
  QS71_Vexo_OneByOneBack(port);
  std::this_thread::sleep_for(kStepWait);
  Grab(port, QS71_Vexo_GetJPEG,
       [](int64_t width, int64_t height) { return width * height * 3 / 2; });
  Grab(port, QS71_Vexo_GetBMP, [](int64_t width, int64_t height) {
    return std::max(width * height * 4 + kBmpHeaderBytes, kBmpFloorBytes);
  });
  QS71_Vexo_Stop(port);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static InputFile input;
  if (size < kControlBytes) {
    return 0;
  }
  const std::string& path =
      input.Write(kExtensions[data[0] & 0x0f], data + kControlBytes, size - kControlBytes);
  g_seen.shown.store(false);
  g_seen.indexed.store(false);
  int32_t port = -1;
  Check(QS71_Vexo_GetPort(&port) == 1);
  QS71_Vexo_SetDisplayCallBackEx(port, Displayed, nullptr);
  QS71_Vexo_SetFileRefCallBack(port, Indexed, nullptr);
  if (QS71_Vexo_OpenFile(port, path.c_str()) == 1) {
    Drive(port, data);
    QS71_Vexo_CloseFile(port);
  }
  Check(QS71_Vexo_FreePort(port) == 1);
  return 0;
}
