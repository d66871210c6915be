// The decoder library on real media made by the ffmpeg CLI.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "file_index.h"
#include "file_player.h"
#include "logged_lines.h"
#include "media_fixture.h"
#include "outside/decoder.h"
#include "playplugin.h"
#include "qs71_linux.h"
#include "yv12_md5.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace {

using namespace std::chrono_literals;

// What the callbacks saw, written on the library's threads and read by the test. Each access holds
// the mutex. The library is given a bare pointer to it, so it has to live until the port is freed
// or its callbacks are set to another one.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> md5s;
  // A copy, because the test looks at it after the callback has returned.
  std::vector<uint8_t> lastFrame;
  int width = 0;
  int height = 0;
  // A count and not a flag, so that an end reported twice is noticed.
  int fileEnds = 0;
  bool indexed = false;

  // Returns false when the limit passes. The test runs with the mutex held, so it must read the
  // Seen it is given and not call Shown or LastMd5, which would lock the same mutex again and
  // hang.
  template <class Test>
  bool WaitFor(Test test, std::chrono::milliseconds limit = 20s) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [&] { return test(*this); });
  }
};

void QS71_CALL OnDisplay(const DisplayInfo* info) {
  auto* seen = static_cast<Seen*>(info->user);
  std::lock_guard<std::mutex> lock(seen->mutex);
  seen->md5s.push_back(media::Md5OfYv12(info->frame, info->width, info->height));
  seen->lastFrame.assign(info->frame, info->frame + info->frameSize);
  seen->width = info->width;
  seen->height = info->height;
  seen->changed.notify_all();
}

void QS71_CALL OnFileEnd(int32_t, void* user) {
  auto* seen = static_cast<Seen*>(user);
  std::lock_guard<std::mutex> lock(seen->mutex);
  ++seen->fileEnds;
  seen->changed.notify_all();
}

void QS71_CALL OnIndexed(int32_t, void* user) {
  auto* seen = static_cast<Seen*>(user);
  std::lock_guard<std::mutex> lock(seen->mutex);
  seen->indexed = true;
  seen->changed.notify_all();
}

// For use where the mutex is not held, such as in the message of a failed wait.
size_t Shown(Seen& seen) {
  std::lock_guard<std::mutex> lock(seen.mutex);
  return seen.md5s.size();
}

// A port with the file open and every callback of Seen registered.
void OpenWatched(const std::string& path, Seen& seen, int32_t* port) {
  ASSERT_EQ(QS71_Vexo_GetPort(port), 1);
  // The callbacks go in before the file is opened. The index may be ready soon after opening, and
  // a callback registered later could miss the announcement and leave a test waiting for it.
  QS71_Vexo_SetDisplayCallBackEx(*port, OnDisplay, &seen);
  QS71_Vexo_SetFileEndCallback(*port, OnFileEnd, &seen);
  QS71_Vexo_SetFileRefCallBack(*port, OnIndexed, &seen);
  ASSERT_EQ(QS71_Vexo_OpenFile(*port, path.c_str()), 1);
}

// The parameter is a function that makes the clip, not the clip itself, so ffmpeg runs when a test
// needs it and not while the tests are being registered.
class DecoderTest : public testing::TestWithParam<const media::Clip& (*)()> {
 protected:
  void SetUp() override {
    clip = &GetParam()();
    ASSERT_GT(clip->frames, 0) << "ffmpeg made no clip";
    ASSERT_NO_FATAL_FAILURE(OpenWatched(clip->path, seen, &port));
    // Seeks by frame number and steps back need the index, so no test of this fixture starts
    // without it.
    ASSERT_TRUE(seen.WaitFor([](Seen& s) { return s.indexed; }));
  }
  // Runs before the fixture's members are destroyed, so the port is gone while seen, which its
  // callbacks write to, still exists.
  void TearDown() override { EXPECT_EQ(QS71_Vexo_FreePort(port), 1); }

  size_t Shown() {
    std::lock_guard<std::mutex> lock(seen.mutex);
    return seen.md5s.size();
  }
  std::string LastMd5() {
    std::lock_guard<std::mutex> lock(seen.mutex);
    return seen.md5s.empty() ? "" : seen.md5s.back();
  }
  // Plays as fast as the ladder goes.
  void PlayFast() {
    ASSERT_EQ(QS71_Vexo_Play(port, nullptr), 1);
    // Each call doubles the speed. Four reach the limit of sixteen times, where a frame of 40 ms
    // lasts 2.5 ms.
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(QS71_Vexo_Fast(port), 1);
    }
  }

  const media::Clip* clip = nullptr;
  int32_t port = -1;
  Seen seen;
};

TEST_P(DecoderTest, TheIndexCountsWhatFfprobeCounts) {
  EXPECT_EQ(QS71_Vexo_GetFileTotalFrames(port), static_cast<uint32_t>(clip->frames));
  // ffprobe gives a raw stream no duration: its frames last 1/25 s each.
  const double seconds = clip->seconds > 0 ? clip->seconds : static_cast<double>(clip->frames) / 25;
  EXPECT_EQ(QS71_Vexo_GetFileTime(port), static_cast<uint32_t>(std::lround(seconds)));
  EXPECT_EQ(QS71_Vexo_GetCurrentFrameRate(port), 25u);
  int32_t width = 0;
  int32_t height = 0;
  EXPECT_EQ(QS71_Vexo_GetPictureSize(port, &width, &height), 1);
  EXPECT_EQ(width, 160);
  EXPECT_EQ(height, 120);
}

// Comparing the two lists in one go covers the number of frames, their order and their content.
TEST_P(DecoderTest, EveryFrameIsShownBitExactAndTheEndOnce) {
  PlayFast();
  ASSERT_TRUE(seen.WaitFor([](Seen& s) { return s.fileEnds > 0; }));
  // Time for a second end or a surplus frame to show up; without it the checks below could run
  // before such a fault appears.
  std::this_thread::sleep_for(50ms);
  std::lock_guard<std::mutex> lock(seen.mutex);
  EXPECT_EQ(seen.md5s, clip->md5s);
  EXPECT_EQ(seen.fileEnds, 1);
  EXPECT_EQ(QS71_Vexo_GetPlayedFrames(port), static_cast<uint32_t>(clip->frames));
}

// The port is paused, so after the seek each new picture answers one call. The calls return before
// their picture is shown, so the test waits for the md5 first and asks for the position
// afterwards.
TEST_P(DecoderTest, SeekStepAndStepBackLandOnTheExactFrame) {
  PlayFast();
  ASSERT_EQ(QS71_Vexo_Pause(port, 1), 1);
  // Playing may already have shown some frames, so the wait looks at the last md5 only and ignores
  // how many came before it.
  ASSERT_EQ(QS71_Vexo_SetCurrentFrameNum(port, 30), 1);
  ASSERT_TRUE(
      seen.WaitFor([&](Seen& s) { return !s.md5s.empty() && s.md5s.back() == clip->md5s[30]; }));
  EXPECT_EQ(QS71_Vexo_GetCurrentFrameNum(port), 30u);
  ASSERT_EQ(QS71_Vexo_OneByOne(port), 1);
  ASSERT_TRUE(seen.WaitFor([&](Seen& s) { return s.md5s.back() == clip->md5s[31]; }));
  EXPECT_EQ(QS71_Vexo_GetCurrentFrameNum(port), 31u);
  ASSERT_EQ(QS71_Vexo_OneByOneBack(port), 1);
  ASSERT_TRUE(seen.WaitFor([&](Seen& s) { return s.md5s.back() == clip->md5s[30]; }));
  ASSERT_EQ(QS71_Vexo_OneByOneBack(port), 1);
  ASSERT_TRUE(seen.WaitFor([&](Seen& s) { return s.md5s.back() == clip->md5s[29]; }));
  EXPECT_EQ(QS71_Vexo_GetCurrentFrameNum(port), 29u);
  // A frame lasts 40 ms, so frame 29 lies at 1160 ms. By the same measure the 400 ms below lead to
  // frame 10.
  EXPECT_EQ(QS71_Vexo_GetPlayedTime(port), 29u * 40u);
  ASSERT_EQ(QS71_Vexo_SetPlayedTimeEx(port, 400), 1);
  ASSERT_TRUE(seen.WaitFor([&](Seen& s) { return s.md5s.back() == clip->md5s[10]; }));
  // Half of a clip of 50 frames is frame 25. The position read back may differ by 0.01, as it is
  // derived from time stamps.
  ASSERT_EQ(QS71_Vexo_SetPlayPos(port, 0.5f), 1);
  ASSERT_TRUE(seen.WaitFor([&](Seen& s) { return s.md5s.back() == clip->md5s[25]; }));
  EXPECT_NEAR(QS71_Vexo_GetPlayPos(port), 0.5f, 0.01f);
}

// Steps back beyond what a seek keeps, and on from the last one: each lands
// on its frame, bit-exact, and playing on from there shows every frame after.
TEST_P(DecoderTest, StepsBackInARowLandOnEachFrameAndPlayOnFromThere) {
  PlayFast();
  ASSERT_EQ(QS71_Vexo_Pause(port, 1), 1);
  constexpr uint32_t kFrom = 40;
  ASSERT_EQ(QS71_Vexo_SetCurrentFrameNum(port, kFrom), 1);
  ASSERT_TRUE(
      seen.WaitFor([&](Seen& s) { return !s.md5s.empty() && s.md5s.back() == clip->md5s[kFrom]; }));
  // Seven steps, from frame 39 down to 33. The limit is written as a sum because frame is
  // unsigned: kFrom - 7 on the other side would do here, but a difference below zero would wrap.
  for (uint32_t frame = kFrom - 1; frame + 7 >= kFrom; --frame) {
    ASSERT_EQ(QS71_Vexo_OneByOneBack(port), 1) << "to frame " << frame;
    ASSERT_TRUE(seen.WaitFor([&](Seen& s) { return s.md5s.back() == clip->md5s[frame]; }))
        << "frame " << frame;
    EXPECT_EQ(QS71_Vexo_GetCurrentFrameNum(port), frame);
  }
  // Frame 33, where the loop ended. One step forward shows 34, which proves that the decoder can
  // go on from a picture that was reached backward.
  const uint32_t last = kFrom - 7;
  ASSERT_EQ(QS71_Vexo_OneByOne(port), 1);
  ASSERT_TRUE(seen.WaitFor([&](Seen& s) { return s.md5s.back() == clip->md5s[last + 1]; }));
  // Counted while still paused, so that whatever comes after it was shown by playing on.
  const size_t before = Shown();
  ASSERT_EQ(QS71_Vexo_Pause(port, 0), 1);
  ASSERT_TRUE(seen.WaitFor([](Seen& s) { return s.fileEnds > 0; }));
  std::lock_guard<std::mutex> lock(seen.mutex);
  const std::vector<std::string> after(seen.md5s.begin() + static_cast<ptrdiff_t>(before),
                                       seen.md5s.end());
  // 34 was shown by the step, so playing on begins at last + 2, frame 35, with none repeated and
  // none left out.
  EXPECT_EQ(after, std::vector<std::string>(clip->md5s.begin() + last + 2, clip->md5s.end()));
}

// The peak signal-to-noise ratio of two byte arrays of equal length, in dB. The 35 dB asked for
// below mean an average squared difference of about 20.6, or roughly 4.5 steps of 255 per byte.
double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  // Equal arrays have no error to divide by, so they get 99, above any threshold used here.
  return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(n)));
}

// Both snapshot formats are decoded again and compared with the same frame extracted by ffmpeg.
// JPEG loses detail and BMP goes through a colour conversion, so the comparison is by PSNR and not
// by md5.
TEST_P(DecoderTest, PicturesOfTheShownFrameDecodeBack) {
  PlayFast();
  ASSERT_EQ(QS71_Vexo_Pause(port, 1), 1);
  ASSERT_EQ(QS71_Vexo_SetCurrentFrameNum(port, 12), 1);
  ASSERT_TRUE(
      seen.WaitFor([&](Seen& s) { return !s.md5s.empty() && s.md5s.back() == clip->md5s[12]; }));
  std::vector<uint8_t> buffer(1 << 20);
  uint32_t length = static_cast<uint32_t>(buffer.size());
  // The clip's sharp synthetic edges need more than the default quality of
  // 80 for 35 dB.
  ASSERT_EQ(QS71_Vexo_SetJpegQuality(90), 1);
  ASSERT_EQ(QS71_Vexo_GetJPEG(port, buffer.data(), static_cast<uint32_t>(buffer.size()), &length),
            1);
  // The quality is set without a port, so it holds for the whole library and has to be put back
  // for the tests that follow.
  QS71_Vexo_SetJpegQuality(80);
  tjhandle decompressor = tjInitDecompress();
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colourspace = 0;
  ASSERT_EQ(tjDecompressHeader3(decompressor, buffer.data(), length, &width, &height, &subsampling,
                                &colourspace),
            0);
  EXPECT_EQ(width, 160);
  EXPECT_EQ(height, 120);
  // A padding of 1 leaves the rows without gaps, the layout of ffmpeg's raw video. At 160 x 120 in
  // 4:2:0 that makes 28800 bytes.
  std::vector<uint8_t> yuv(static_cast<size_t>(tjBufSizeYUV2(width, 1, height, subsampling)));
  ASSERT_EQ(
      tjDecompressToYUV2(decompressor, buffer.data(), length, yuv.data(), width, 1, height, 0), 0);
  tjDestroy(decompressor);
  // Against the frame as ffmpeg extracts it: the JPEG in full-range YUV
  // 4:2:0 (as JPEG holds it), the BMP in BGR.
  const std::string extractedYuv = media::Run(
      "ffmpeg -v error -i '" + clip->path +
      "' -vf 'select=eq(n\\,12)' -frames:v 1 -f rawvideo -pix_fmt yuvj420p - 2>/dev/null");
  // Psnr takes one length for both arrays, so they have to agree first. A JPEG with another chroma
  // subsampling would already fail here.
  ASSERT_EQ(extractedYuv.size(), yuv.size());
  EXPECT_GT(Psnr(yuv.data(), reinterpret_cast<const uint8_t*>(extractedYuv.data()), yuv.size()),
            35.0);
  const std::string extracted = media::Run("ffmpeg -v error -i '" + clip->path +
                                           "' -vf 'select=eq(n\\,12)' -frames:v 1 -f rawvideo "
                                           "-pix_fmt bgr24 - 2>/dev/null");
  ASSERT_EQ(extracted.size(), size_t{160} * 120 * 3);
  const auto* reference = reinterpret_cast<const uint8_t*>(extracted.data());
  std::vector<uint8_t> bgr(size_t{160} * 120 * 3);

  ASSERT_EQ(QS71_Vexo_GetBMP(port, buffer.data(), static_cast<uint32_t>(buffer.size()), &length),
            1);
  // A BMP starts with a file header of 14 bytes and an info header of 40, and the pixels follow:
  // 54 + 57600 = 57654 bytes.
  EXPECT_EQ(length, 54u + 160u * 3u * 120u);
  EXPECT_EQ(buffer[0], 'B');
  EXPECT_EQ(buffer[1], 'M');
  int32_t bmpWidth = 0;
  int32_t bmpHeight = 0;
  // Width and height are 32-bit values at bytes 18 and 22 of the header. Byte 18 is not a multiple
  // of 4, so they are copied out instead of read through a pointer.
  std::memcpy(&bmpWidth, buffer.data() + 18, 4);
  std::memcpy(&bmpHeight, buffer.data() + 22, 4);
  EXPECT_EQ(bmpWidth, 160);
  EXPECT_EQ(bmpHeight, 120);             // positive: bottom-up
  for (int row = 0; row < 120; ++row) {  // rows of 480 bytes need no padding
    // Turns the picture the right way up for the comparison: row 0 of bgr comes from row 119 of
    // the file, the last one stored.
    std::memcpy(bgr.data() + static_cast<ptrdiff_t>(row) * 480,
                buffer.data() + 54 + static_cast<ptrdiff_t>(119 - row) * 480, 480);
  }
  EXPECT_GT(Psnr(bgr.data(), reference, bgr.size()), 35.0);
  // A separate length, so that the refused call does not touch the one of the BMP.
  uint32_t small = 0;
  EXPECT_EQ(QS71_Vexo_GetJPEG(port, buffer.data(), 10, &small), 0);
  EXPECT_EQ(QS71_Vexo_GetLastError(port), QS71_ERR_BUFFER_TOO_SMALL);
}

// Pictures of odd width or height are delivered at the even size below
// them, in the frame layout every reader takes: each frame is ffmpeg's
// decode cropped by its last column or row, bit for bit, and the snapshots
// are of that size.
struct OddSize {
  int width;
  int height;
};

class OddSizeTest : public testing::TestWithParam<OddSize> {};

// The clip is coded with FFV1, which is lossless, so the md5 of each frame can be foretold by
// cropping the same file with ffmpeg.
TEST_P(OddSizeTest, FramesComeAtTheEvenSizeBelowInTheFrameLayout) {
  const OddSize size = GetParam();
  const std::string path = (media::Folder() / ("odd-" + std::to_string(size.width) + "x" +
                                               std::to_string(size.height) + ".mkv"))
                               .string();
  const std::string wxh = std::to_string(size.width) + "x" + std::to_string(size.height);
  // testsrc2 alone rounds the size down to even: the scale filter keeps it.
  media::Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + wxh +
             ":rate=25 -frames:v 10 -vf scale=" + wxh + ",format=yuv420p -c:v ffv1 '" + path +
             "' 2>&1");
  // Clearing the lowest bit rounds down to even: 161 becomes 160, 99 becomes 98, and 160 stays.
  const int width = size.width & ~1;
  const int height = size.height & ~1;
  std::vector<std::string> expected;
  const std::string lines =
      media::Run("ffmpeg -v error -i '" + path + "' -vf crop=" + std::to_string(width) + ":" +
                 std::to_string(height) + ":0:0 -pix_fmt yuv420p -f framemd5 - 2>/dev/null");
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    // The framemd5 output begins with header lines marked by a number sign; only the others
    // describe frames.
    if (!line.empty() && line[0] != '#') {
      // The md5 is the last field of its line and follows a comma and a space, hence the 2.
      expected.push_back(line.substr(line.rfind(',') + 2));
    }
  }
  ASSERT_EQ(expected.size(), 10u);
  // Makes sure that the file itself has the odd size. If ffmpeg had rounded it, the rest would
  // pass without trying anything.
  ASSERT_EQ(
      media::Run("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + path + "'"),
      std::to_string(size.width) + "," + std::to_string(size.height) + "\n");

  int32_t port = -1;
  Seen seen;
  ASSERT_NO_FATAL_FAILURE(OpenWatched(path, seen, &port));
  int32_t reportedWidth = 0;
  int32_t reportedHeight = 0;
  // Asked before Play: the size is known from opening the file, and it is already the even one.
  EXPECT_EQ(QS71_Vexo_GetPictureSize(port, &reportedWidth, &reportedHeight), 1);
  EXPECT_EQ(reportedWidth, width);
  EXPECT_EQ(reportedHeight, height);
  ASSERT_EQ(QS71_Vexo_Play(port, nullptr), 1);
  ASSERT_TRUE(seen.WaitFor([](Seen& s) { return s.fileEnds > 0; }));
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_EQ(seen.md5s, expected);  // read at V = w x h, U = w x h x 5 / 4
    EXPECT_EQ(seen.width, width);
    EXPECT_EQ(seen.height, height);
    EXPECT_EQ(seen.lastFrame.size(), static_cast<size_t>(width) * height * 3 / 2);
  }
  std::vector<uint8_t> buffer(1 << 20);
  uint32_t length = 0;
  // The file has ended, but its last picture is still the one shown, so a snapshot of it can be
  // taken.
  ASSERT_EQ(QS71_Vexo_GetJPEG(port, buffer.data(), static_cast<uint32_t>(buffer.size()), &length),
            1);
  tjhandle decompressor = tjInitDecompress();
  int jpegWidth = 0;
  int jpegHeight = 0;
  int subsampling = 0;
  int colourspace = 0;
  // A failed check here does not leave the test, so the decompressor is destroyed either way.
  EXPECT_EQ(tjDecompressHeader3(decompressor, buffer.data(), length, &jpegWidth, &jpegHeight,
                                &subsampling, &colourspace),
            0);
  tjDestroy(decompressor);
  EXPECT_EQ(jpegWidth, width);
  EXPECT_EQ(jpegHeight, height);
  ASSERT_EQ(QS71_Vexo_GetBMP(port, buffer.data(), static_cast<uint32_t>(buffer.size()), &length),
            1);
  // BMP rows are padded to a multiple of 4 bytes. A width of 174 gives 522 bytes of pixels and
  // rows of 524; a width of 160 gives 480 and needs no padding.
  const auto rowBytes = static_cast<uint32_t>((width * 3 + 3) & ~3);
  EXPECT_EQ(length, 54u + rowBytes * static_cast<uint32_t>(height));
  EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
}

// Both sides odd, both odd with a chroma plane whose width is odd as well (174 / 2 = 87), and the
// height alone.
INSTANTIATE_TEST_SUITE_P(Sizes, OddSizeTest,
                         testing::Values(OddSize{161, 121}, OddSize{175, 99}, OddSize{160, 99}),
                         [](const testing::TestParamInfo<OddSize>& size) {
                           return std::to_string(size.param.width) + "x" +
                                  std::to_string(size.param.height);
                         });

// The freed number a is given out again although b is in use. That b follows a directly depends on
// no other test having left a port behind.
TEST(DecoderPortTest, PortsAreHandedOutLowestFirst) {
  int32_t a = -1;
  int32_t b = -1;
  int32_t c = -1;
  ASSERT_EQ(QS71_Vexo_GetPort(&a), 1);
  ASSERT_EQ(QS71_Vexo_GetPort(&b), 1);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(QS71_Vexo_FreePort(a), 1);
  ASSERT_EQ(QS71_Vexo_GetPort(&c), 1);
  EXPECT_EQ(c, a);
  EXPECT_EQ(QS71_Vexo_FreePort(b), 1);
  EXPECT_EQ(QS71_Vexo_FreePort(c), 1);
  EXPECT_EQ(QS71_Vexo_FreePort(c), 0);
  // The error can still be asked for although the port is gone, and it says just that.
  EXPECT_EQ(QS71_Vexo_GetLastError(c), QS71_ERR_NO_SUCH_PORT);
}

// Each refusal is followed at once by GetLastError, which tells the last failure on that port.
// After the failed opens the port counts as one without a file, so playing in either direction
// comes in the wrong order, and it can still be freed.
TEST(DecoderPortTest, WhatCannotBeOpenedSaysWhy) {
  int32_t port = -1;
  ASSERT_EQ(QS71_Vexo_GetPort(&port), 1);
  EXPECT_EQ(QS71_Vexo_OpenFile(port, "/no/such/file.mp4"), 0);
  EXPECT_EQ(QS71_Vexo_GetLastError(port), QS71_ERR_CANNOT_OPEN);
  EXPECT_EQ(QS71_Vexo_OpenFile(port, "http://127.0.0.1:9/clip.mp4"), 0);
  EXPECT_EQ(QS71_Vexo_GetLastError(port), QS71_ERR_CANNOT_OPEN);
  EXPECT_EQ(QS71_Vexo_Play(port, nullptr), 0);
  EXPECT_EQ(QS71_Vexo_GetLastError(port), QS71_ERR_WRONG_ORDER);
  EXPECT_EQ(QS71_Vexo_ReversePlay(port), 0);
  EXPECT_EQ(QS71_Vexo_GetLastError(port), QS71_ERR_WRONG_ORDER);
  EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
}

}  // namespace

namespace {

// Starts from frame 20, which is already shown, so the next one has to be 19 and the last one 0:
// twenty pictures in all.
TEST_P(DecoderTest, ReversePlaybackShowsTheFramesBackwards) {
  PlayFast();
  ASSERT_EQ(QS71_Vexo_Pause(port, 1), 1);
  ASSERT_EQ(QS71_Vexo_SetCurrentFrameNum(port, 20), 1);
  ASSERT_TRUE(
      seen.WaitFor([&](Seen& s) { return !s.md5s.empty() && s.md5s.back() == clip->md5s[20]; }));
  // Marks where the backward pictures begin, behind those of playing forward and of the seek.
  size_t before = 0;
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    before = seen.md5s.size();
  }
  ASSERT_EQ(QS71_Vexo_ReversePlay(port), 1);
  ASSERT_TRUE(seen.WaitFor([&](Seen& s) { return s.md5s.size() >= before + 20; }));
  // A picture too many, such as frame 0 shown twice, would arrive in this time and make the lists
  // differ.
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    const std::vector<std::string> backward(seen.md5s.begin() + static_cast<ptrdiff_t>(before),
                                            seen.md5s.end());
    // Reverse iterators end at the front: rend() - 1 is frame 0 and rend() - 20 is frame 19, so
    // this is 19, 18 and so on down to 0.
    std::vector<std::string> expected(clip->md5s.rend() - 20, clip->md5s.rend());
    EXPECT_EQ(backward, expected);
  }
  EXPECT_EQ(QS71_Vexo_GetCurrentFrameNum(port), 0u);
  // Play turns the direction round from frame 0, and the end of the file must be reached from
  // there.
  ASSERT_EQ(QS71_Vexo_Play(port, nullptr), 1);
  ASSERT_TRUE(seen.WaitFor([&](Seen& s) { return s.fileEnds > 0; }));
}

// The refused value comes first, so the error is read before a valid call. The colour is set
// before playing, so that it applies from the first frame on.
TEST_P(DecoderTest, ColourIsAppliedToWhatIsShown) {
  int32_t c[4] = {};
  ASSERT_EQ(QS71_Vexo_GetColor(port, 0, &c[0], &c[1], &c[2], &c[3]), 1);
  EXPECT_EQ(c[0], QS71_COLOUR_NEUTRAL);
  EXPECT_EQ(QS71_Vexo_SetColor(port, 0, 200, 64, 64, 64), 0);
  EXPECT_EQ(QS71_Vexo_GetLastError(port), QS71_ERR_BAD_ARGUMENT);
  ASSERT_EQ(QS71_Vexo_SetColor(port, 0, 96, 64, 64, 64), 1);
  PlayFast();
  ASSERT_TRUE(seen.WaitFor([](Seen& s) { return s.fileEnds > 0; }));
  std::lock_guard<std::mutex> lock(seen.mutex);
  // Only a difference can be checked: ffmpeg's md5 is of the picture without any adjustment.
  EXPECT_NE(seen.md5s.back(), clip->md5s.back());
  ASSERT_EQ(QS71_Vexo_GetColor(port, 0, &c[0], &c[1], &c[2], &c[3]), 1);
  EXPECT_EQ(c[0], 96);
}

}  // namespace

namespace {
// Stands below the last TEST_P of the fixture, though the order does not matter to GoogleTest:
// every test of DecoderTest runs once with each of these clips.
INSTANTIATE_TEST_SUITE_P(Clips, DecoderTest,
                         testing::Values(&media::H264Mp4, &media::H264Ts, &media::HevcMp4,
                                         &media::H264Raw, &media::HevcRaw, &media::H264Flv,
                                         &media::H264Mkv));
}  // namespace

namespace {

// What is not a regular file is refused before anything reads it: opening a
// FIFO for reading would wait for a writer, for ever.
// Closing a file ends how it was played: the next file opened on the port
// plays forward from its start, not backward from where the last one was.
TEST(DecoderPortTest, AFileClosedWhilePlayingBackwardLeavesTheNextPlayingForward) {
  const media::Clip& clip = media::H264Mp4();
  ASSERT_GT(clip.frames, 0) << "ffmpeg made no clip";
  int32_t port = -1;
  Seen before;
  ASSERT_NO_FATAL_FAILURE(OpenWatched(clip.path, before, &port));
  ASSERT_TRUE(before.WaitFor([](Seen& s) { return s.indexed; }));
  ASSERT_EQ(QS71_Vexo_Play(port, nullptr), 1);
  // Thirty frames give the backward play enough room, so that it does not reach the start before
  // the file is closed.
  ASSERT_TRUE(before.WaitFor([](Seen& s) { return s.md5s.size() >= 30; }));
  ASSERT_EQ(QS71_Vexo_ReversePlay(port), 1);
  // Slower still, so the file is closed in the middle of its way back. Closing then has a
  // direction and a speed to forget.
  ASSERT_EQ(QS71_Vexo_Slow(port), 1);
  const size_t forward = Shown(before);
  // At least one more picture has to come after the turn before the file is closed.
  ASSERT_TRUE(before.WaitFor([&](Seen& s) { return s.md5s.size() > forward; }));
  ASSERT_EQ(QS71_Vexo_CloseFile(port), 1);

  Seen after;
  // From here on pictures and file ends go to the second Seen. The index callback still points to
  // the first one, so both have to outlive the port.
  QS71_Vexo_SetDisplayCallBackEx(port, OnDisplay, &after);
  QS71_Vexo_SetFileEndCallback(port, OnFileEnd, &after);
  ASSERT_EQ(QS71_Vexo_OpenFile(port, clip.path.c_str()), 1);
  // The port was paced at the reduced speed until now; without pacing pictures are shown as soon
  // as they are decoded.
  ASSERT_EQ(QS71_Linux_SetPacing(port, 0), 1);
  ASSERT_EQ(QS71_Vexo_Play(port, nullptr), 1);
  EXPECT_TRUE(after.WaitFor([](Seen& s) { return s.fileEnds > 0; }));
  {
    std::lock_guard<std::mutex> lock(after.mutex);
    // A full match from the first frame shows that neither the direction nor the position was
    // carried over.
    EXPECT_EQ(after.md5s, clip.md5s);
  }
  EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
}

TEST(DecoderPortTest, OnlyRegularFilesAreOpened) {
  const std::filesystem::path folder = media::Folder() / "special";
  std::filesystem::create_directories(folder);
  const std::string fifo = (folder / "fifo.ts").string();
  // A name left by an earlier run would make mkfifo fail, and bind likewise for the socket below.
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = (folder / "socket.ts").string();
  std::filesystem::remove(socketPath);
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path field of the address is short and fixed; snprintf keeps to its size and always ends
  // it with a zero.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // The FIFO comes twice, the second time with the file: prefix of FFmpeg. A check that takes the
  // whole string for a path would not find the FIFO under that name. The folder and the endless
  // device complete the kinds.
  for (const std::string& path :
       {fifo, "file:" + fifo, socketPath, folder.string(), std::string("/dev/zero")}) {
    int32_t port = -1;
    ASSERT_EQ(QS71_Vexo_GetPort(&port), 1);
    EXPECT_EQ(QS71_Vexo_OpenFile(port, path.c_str()), 0) << path;
    EXPECT_EQ(QS71_Vexo_GetLastError(port), QS71_ERR_CANNOT_OPEN) << path;
    // Nothing was opened, so there is nothing to stop.
    EXPECT_EQ(QS71_Vexo_Stop(port), 0);
    EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
  }
  close(listening);
}

// Two clips of 25 frames in one transport stream, the second one's time
// stamps an hour later (or earlier, by starting the first an hour late), as
// a camera gives after a clock change.
std::string JumpingClock(bool forward) {
  std::string path = (media::Folder() / (forward ? "jump-forward.ts" : "jump-back.ts")).string();
  const std::string first = path + ".1";
  const std::string second = path + ".2";
  // Encodes 25 frames whose time stamps start at the given number of seconds. Each part begins
  // with a key frame, so the second one can be decoded without the first.
  const auto part = [](const std::string& out, int offset) {
    media::Run(
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 25 "
        "-c:v libx264 -g 12 -output_ts_offset " +
        std::to_string(offset) + " -f mpegts '" + out + "' 2>&1");
  };
  part(first, forward ? 0 : 3600);
  part(second, forward ? 3600 : 0);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // A transport stream consists of packets that stand for themselves, so two of them joined byte
  // by byte are a valid stream again.
  out << std::ifstream(first, std::ios::binary).rdbuf()
      << std::ifstream(second, std::ios::binary).rdbuf();
  return path;
}

class JumpingClockTest : public testing::TestWithParam<bool> {};

// A jump of the time stamps is a discontinuity: the clock starts again there
// and the file plays on to its end at its own pace, every frame shown.
TEST_P(JumpingClockTest, PlaysOnToTheEnd) {
  const std::string path = JumpingClock(GetParam());
  int32_t port = -1;
  Seen seen;
  ASSERT_NO_FATAL_FAILURE(OpenWatched(path, seen, &port));
  ASSERT_TRUE(seen.WaitFor([](Seen& s) { return s.indexed; }));
  // Frames on both sides of the jump are counted, whichever way it goes.
  EXPECT_EQ(QS71_Vexo_GetFileTotalFrames(port), 50u);
  ASSERT_EQ(QS71_Vexo_Play(port, nullptr), 1);
  // Played in real time, the 50 frames take about 2 s. A clock that took the jump for a pause
  // would wait an hour, far beyond this limit.
  EXPECT_TRUE(seen.WaitFor([](Seen& s) { return s.fileEnds > 0; }, 20s));
  EXPECT_EQ(Shown(seen), 50u);
  EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
}

INSTANTIATE_TEST_SUITE_P(Directions, JumpingClockTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& direction) {
                           return std::string(direction.param ? "Forward" : "Back");
                         });

// Five VP8 frames in IVF, the first one's time stamp set far below zero and
// the last one's far above, so that the file spans more than 64 bits of time
// stamps (and of milliseconds).
std::string FarApartStamps() {
  std::string path = (media::Folder() / "far-apart.ivf").string();
  media::Run(
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 5 -c:v libvpx "
      "-f ivf '" +
      path + "' 2>&1");
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<size_t> stamps;  // where each frame's 64-bit time stamp lies
  // An IVF file has a header of 32 bytes. Each frame then has 12 of its own, a size of 4 and a
  // time stamp of 8, followed by its data. The condition keeps a cut-off header at the end from
  // being read.
  for (size_t at = 32; at + 12 <= bytes.size();) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at, sizeof size);
    // The time stamp lies behind the 4 bytes of the size.
    stamps.push_back(at + 4);
    at += 12 + size;
  }
  // If ffmpeg wrote something else than expected, the empty path tells the caller not to use the
  // file.
  if (stamps.size() != 5) {
    return "";
  }
  // Each value fits into 64 bits, but they lie 10^19 apart, more than the largest signed 64-bit
  // value of about 9.22 x 10^18. A plain subtraction would overflow.
  const int64_t first = -5'000'000'000'000'000'000;
  const int64_t last = 5'000'000'000'000'000'000;
  std::memcpy(bytes.data() + stamps.front(), &first, sizeof first);
  std::memcpy(bytes.data() + stamps.back(), &last, sizeof last);
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before its path is returned.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path;
}

// Such a file plays to its end; what lies beyond the results' range is held
// at its limit, and a position beyond 64-bit milliseconds is refused.
TEST(DecoderPortTest, TimeStampsFarApartNeitherOverflowNorWrap) {
  const std::string path = FarApartStamps();
  ASSERT_FALSE(path.empty());
  int32_t port = -1;
  Seen seen;
  ASSERT_NO_FATAL_FAILURE(OpenWatched(path, seen, &port));
  // Playing backward over the whole span starts with counting it: the index must become ready
  // although its duration cannot be expressed.
  ASSERT_TRUE(seen.WaitFor([](Seen& s) { return s.indexed; }));
  EXPECT_EQ(QS71_Vexo_GetFileTotalFrames(port), 5u);
  EXPECT_EQ(QS71_Vexo_GetFileTime(port), UINT32_MAX);
  EXPECT_EQ(QS71_Vexo_SetPlayPos(port, 0.5f), 0);
  EXPECT_EQ(QS71_Vexo_GetLastError(port), QS71_ERR_BAD_ARGUMENT);
  EXPECT_EQ(QS71_Vexo_SetPlayPos(port, 1.0f), 0);
  // The start itself can still be reached, so only positions whose time is out of range are
  // refused.
  EXPECT_EQ(QS71_Vexo_SetPlayPos(port, 0.0f), 1);
  ASSERT_EQ(QS71_Vexo_Play(port, nullptr), 1);
  EXPECT_TRUE(seen.WaitFor([](Seen& s) { return s.fileEnds > 0; }));
  EXPECT_EQ(Shown(seen), 5u);
  // Read after the end of the file, when the last picture, with the stamp far above zero, is the
  // one shown.
  EXPECT_EQ(QS71_Vexo_GetPlayedTime(port), UINT32_MAX);
  // Read once, so that both comparisons see the same value. A result that is not a number would
  // fail them as well, since no comparison with it holds.
  const float position = QS71_Vexo_GetPlayPos(port);
  EXPECT_TRUE(position >= 0.0f && position <= 1.0f) << position;
  EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
}

// A Matroska file of two video tracks: the default one (MPEG-4, but with
// "unknown" as its codec id when undecodable) has no frame, the other is
// 25 frames of H.264. Made by the ffmpeg CLI, the id patched in place.
std::string TwoVideoTracks(bool firstDecodable) {
  const std::string name = firstDecodable ? "two-tracks.mkv" : "two-tracks-unknown.mkv";
  std::string path = (media::Folder() / name).string();
  // Cutting the first input at frame 0 leaves a track that is declared but has no packet. It is
  // marked as the default, which makes it the first choice for playing.
  media::Run(
      "ffmpeg -v error -y -f lavfi -i 'testsrc2=size=160x120:rate=25,trim=end_frame=0' "
      "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -map 0:v -map 1:v "
      "-c:v:0 mpeg4 -c:v:1 libx264 -disposition:v:0 default -disposition:v:1 0 '" +
      path + "' 2>&1");
  if (!firstDecodable) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string known = "V_MPEG4/ISO/ASP";
    const size_t at = bytes.find(known);
    if (at == std::string::npos) {
      return "";
    }
    // Both ids have 15 characters. Matroska stores the size of each element in front of it, so a
    // replacement of another length would make the file unreadable.
    bytes.replace(at, known.size(), "V_XXXXX/ISO/ASP");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  return path;
}

// The index is of the track that plays; the index of a track without frames
// never becomes ready, and what needs it is refused instead of reading
// outside it.
// The rate a file says is reported up to a thousand frames a second; a
// guessed rate above that (what a stream probed on too few pictures gives:
// its clock's 90000 ticks) counts as unknown, 25.
TEST(DecoderPortTest, AFrameRateAboveAThousandCountsAsUnknown) {
  const struct {
    const char* name;
    const char* rate;
    uint32_t reported;
  } cases[] = {{"rate-1000.ts", "1000", 1000u}, {"rate-1200.ts", "1200", 25u}};
  for (const auto& test : cases) {
    const std::string path = (media::Folder() / test.name).string();
    media::Run(std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=") +
               test.rate + " -frames:v 10 -c:v libx264 -pix_fmt yuv420p -f mpegts '" + path +
               "' 2>&1");
    int32_t port = -1;
    ASSERT_EQ(QS71_Vexo_GetPort(&port), 1);
    ASSERT_EQ(QS71_Vexo_OpenFile(port, path.c_str()), 1) << test.name;
    EXPECT_EQ(QS71_Vexo_GetCurrentFrameRate(port), test.reported) << test.name;
    EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
  }
}

// Threads that cannot be made (a thread limit): the opening goes on without
// an index, which is then never ready, and Play is refused with the thread
// error, the port left opened and stopped; once threads can be made again
// the same port plays.
TEST(DecoderPortTest, ThreadsThatCannotBeMadeAreReportedAndTheFilePlaysLater) {
  const media::Clip& clip = media::H264Mp4();
  int32_t port = -1;
  ASSERT_EQ(QS71_Vexo_GetPort(&port), 1);
  qs71::FailPlayerThreads(true);
  EXPECT_EQ(QS71_Vexo_OpenFile(port, clip.path.c_str()), 1);
  EXPECT_EQ(QS71_Vexo_Play(port, nullptr), 0);
  EXPECT_EQ(QS71_Vexo_GetLastError(port), QS71_ERR_THREAD);
  EXPECT_EQ(QS71_Vexo_Pause(port, 1), 0);  // no run: not playing
  EXPECT_EQ(QS71_Vexo_GetLastError(port), QS71_ERR_WRONG_ORDER);
  qs71::FailPlayerThreads(false);
  ASSERT_EQ(QS71_Vexo_Play(port, nullptr), 1);
  EXPECT_TRUE(testing_support::Eventually([&] { return QS71_Vexo_GetPlayedFrames(port) > 0; }));
  EXPECT_EQ(QS71_Vexo_OneByOneBack(port), 0);
  EXPECT_EQ(QS71_Vexo_GetLastError(port), QS71_ERR_INDEX_NOT_READY);
  EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
}

// Through the plugin the refused Play records the decoder's thread error.
TEST(DecoderPortTest, APlayWithoutThreadsRecordsTheThreadError) {
  ASSERT_EQ(Play_Init(), 0);
  PlayHandle* handle = Play_GetPlayHandle();
  ASSERT_EQ(Play_OpenFile(handle, media::H264Mp4().path.c_str()), 0);
  qs71::FailPlayerThreads(true);
  EXPECT_EQ(Play_Play(handle, nullptr), -1);
  qs71::FailPlayerThreads(false);
  EXPECT_EQ(Play_GetLastError(handle), PLAY_ERR_DECODER(QS71_ERR_THREAD));
  EXPECT_EQ(Play_Stop(handle), 0);
  EXPECT_EQ(Play_FreePlayHandle(handle), 0);
  EXPECT_EQ(Play_Fini(), 0);
}

// The index is of the track that plays; the index of a track without frames
// never becomes ready, and what needs it is refused instead of reading
// outside it.
TEST(DecoderPortTest, TheIndexIsOfTheTrackThatPlays) {
  // The default track cannot be decoded, so the H.264 track plays and the index has to be made for
  // that one: 25 frames, not 0.
  const std::string path = TwoVideoTracks(false);
  ASSERT_FALSE(path.empty());
  int32_t port = -1;
  Seen seen;
  ASSERT_NO_FATAL_FAILURE(OpenWatched(path, seen, &port));
  ASSERT_TRUE(seen.WaitFor([](Seen& s) { return s.indexed; }));
  EXPECT_EQ(QS71_Vexo_GetFileTotalFrames(port), 25u);
  ASSERT_EQ(QS71_Vexo_Play(port, nullptr), 1);
  ASSERT_TRUE(seen.WaitFor([](Seen& s) { return s.md5s.size() >= 5; }));
  // All three calls work on a track with frames. The next test makes the same calls where the
  // played track has none.
  EXPECT_EQ(QS71_Vexo_ReversePlay(port), 1);
  EXPECT_EQ(QS71_Vexo_OneByOne(port), 1);
  EXPECT_EQ(QS71_Vexo_Play(port, nullptr), 1);
  EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
}

TEST(DecoderPortTest, AnIndexWithoutFramesIsNeverReady) {
  const std::string path = TwoVideoTracks(true);
  int32_t port = -1;
  ASSERT_EQ(QS71_Vexo_GetPort(&port), 1);
  Seen seen;
  QS71_Vexo_SetFileRefCallBack(port, OnIndexed, &seen);
  // The file opens and plays: a declared track without frames is not an error by itself.
  ASSERT_EQ(QS71_Vexo_OpenFile(port, path.c_str()), 1);
  ASSERT_EQ(QS71_Vexo_Play(port, nullptr), 1);
  // The played track has no frame: its index is never announced.
  EXPECT_FALSE(seen.WaitFor([](Seen& s) { return s.indexed; }, 1s));
  // Twice, because a refusal must leave nothing behind: the second ReversePlay has to fail in the
  // same way, and playing must still be possible after it.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(QS71_Vexo_ReversePlay(port), 0);
    EXPECT_EQ(QS71_Vexo_GetLastError(port), QS71_ERR_INDEX_NOT_READY);
    EXPECT_EQ(QS71_Vexo_OneByOneBack(port), 0);
    // Stepping forward only takes the next picture, so it is accepted without the index that a
    // step back needs.
    EXPECT_EQ(QS71_Vexo_OneByOne(port), 1);
    EXPECT_EQ(QS71_Vexo_Play(port, nullptr), 1);
  }
  EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
}

// An index build that runs out of memory leaves an index that is never
// ready: the file plays forward to its end, the calls that need the index
// are refused as before one is built, the index callback never comes (the
// close joins the index thread), and the port stops, closes and is freed.
// With memory again the next opening builds its index.
TEST(DecoderPortTest, AnIndexOutOfMemoryIsNeverReadyAndTheFilePlaysOn) {
  const media::Clip& clip = media::H264Mp4();
  ASSERT_GT(clip.frames, 0) << "ffmpeg made no clip";
  const int failedBefore = qs71::FailedIndexAllocations();
  int32_t port = -1;
  Seen seen;
  qs71::FailIndexAllocations(true);
  OpenWatched(clip.path, seen, &port);
  const bool failed = !HasFatalFailure() && testing_support::Eventually([&] {
    return qs71::FailedIndexAllocations() == failedBefore + 1;
  });
  qs71::FailIndexAllocations(false);  // before any assertion may end the test
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(failed);
  ASSERT_EQ(QS71_Vexo_Play(port, nullptr), 1);
  ASSERT_TRUE(seen.WaitFor([](Seen& s) { return !s.md5s.empty(); }));
  EXPECT_EQ(QS71_Vexo_ReversePlay(port), 0);
  EXPECT_EQ(QS71_Vexo_GetLastError(port), QS71_ERR_INDEX_NOT_READY);
  EXPECT_EQ(QS71_Vexo_OneByOneBack(port), 0);
  EXPECT_EQ(QS71_Vexo_GetLastError(port), QS71_ERR_INDEX_NOT_READY);
  EXPECT_EQ(QS71_Vexo_SetCurrentFrameNum(port, 1), 0);
  EXPECT_EQ(QS71_Vexo_GetLastError(port), QS71_ERR_INDEX_NOT_READY);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(QS71_Vexo_Fast(port), 1);
  }
  ASSERT_TRUE(seen.WaitFor([](Seen& s) { return s.fileEnds > 0; }));
  EXPECT_EQ(QS71_Vexo_GetPlayedFrames(port), static_cast<uint32_t>(clip.frames));
  EXPECT_EQ(QS71_Vexo_Stop(port), 1);
  EXPECT_EQ(QS71_Vexo_CloseFile(port), 1);
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_EQ(seen.md5s, clip.md5s);
    EXPECT_FALSE(seen.indexed);
  }
  EXPECT_EQ(QS71_Vexo_FreePort(port), 1);

  Seen again;
  ASSERT_NO_FATAL_FAILURE(OpenWatched(clip.path, again, &port));
  ASSERT_TRUE(again.WaitFor([](Seen& s) { return s.indexed; }));
  EXPECT_EQ(QS71_Vexo_GetFileTotalFrames(port), static_cast<uint32_t>(clip.frames));
  EXPECT_EQ(QS71_Vexo_SetCurrentFrameNum(port, 1), 1);
  EXPECT_EQ(qs71::FailedIndexAllocations(), failedBefore + 1);
  EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
}

TEST(DecoderPortTest, ManyPortsPlayAtOnceIndependently) {
  const media::Clip& clip = media::H264Mp4();
  constexpr int kPorts = 6;
  std::vector<int32_t> ports(kPorts, -1);
  // A Seen holds a mutex and cannot be moved, and the library keeps its address. Behind a pointer
  // it stays in place while the vector grows.
  std::vector<std::unique_ptr<Seen>> seen;
  for (int i = 0; i < kPorts; ++i) {
    seen.push_back(std::make_unique<Seen>());
    ASSERT_EQ(QS71_Vexo_GetPort(&ports[static_cast<size_t>(i)]), 1);
    const int32_t port = ports[static_cast<size_t>(i)];
    QS71_Vexo_SetDisplayCallBackEx(port, OnDisplay, seen.back().get());
    QS71_Vexo_SetFileEndCallback(port, OnFileEnd, seen.back().get());
    ASSERT_EQ(QS71_Vexo_OpenFile(port, clip.path.c_str()), 1);
    QS71_Linux_SetPacing(port, 0);
    ASSERT_EQ(QS71_Vexo_Play(port, nullptr), 1);
  }
  for (int i = 0; i < kPorts; ++i) {
    Seen& s = *seen[static_cast<size_t>(i)];
    // The ports play at the same time but are awaited one after the other, so the later ones have
    // usually ended by the time they are asked.
    ASSERT_TRUE(s.WaitFor([](Seen& x) { return x.fileEnds > 0; })) << "port " << i;
    std::lock_guard<std::mutex> lock(s.mutex);
    // Every port must show the whole clip: a picture that reached the wrong port would spoil two
    // of these lists.
    EXPECT_EQ(s.md5s, clip.md5s) << "port " << i;
  }
  for (int32_t port : ports) {
    EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
  }
}

}  // namespace

namespace {

TEST(DecoderPortTest, KeyFramesOnlyWhenAsked) {
  const media::Clip& clip = media::H264Mp4();
  int32_t port = -1;
  Seen seen;
  ASSERT_EQ(QS71_Vexo_GetPort(&port), 1);
  QS71_Vexo_SetDisplayCallBackEx(port, OnDisplay, &seen);
  QS71_Vexo_SetFileEndCallback(port, OnFileEnd, &seen);
  ASSERT_EQ(QS71_Vexo_OpenFile(port, clip.path.c_str()), 1);
  QS71_Linux_SetPacing(port, 0);
  // Set before Play, so that no other frame is decoded ahead of the setting.
  ASSERT_EQ(QS71_Vexo_SetDecodeFrameType(port, QS71_DECODE_KEY_FRAMES), 1);
  ASSERT_EQ(QS71_Vexo_Play(port, nullptr), 1);
  ASSERT_TRUE(seen.WaitFor([](Seen& s) { return s.fileEnds > 0; }));
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    // A key frame every 12 frames: 0, 12, 24, 36, 48.
    EXPECT_EQ(seen.md5s, (std::vector<std::string>{clip.md5s[0], clip.md5s[12], clip.md5s[24],
                                                   clip.md5s[36], clip.md5s[48]}));
  }
  // A value that is not a known type is refused, even while the file is open.
  EXPECT_EQ(QS71_Vexo_SetDecodeFrameType(port, 7), 0);
  EXPECT_EQ(QS71_Vexo_GetLastError(port), QS71_ERR_BAD_ARGUMENT);
  EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
}

}  // namespace

namespace {

// Reads byte by byte without skipping white space. A file that cannot be opened gives an empty
// vector.
std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Pushes the bytes in blocks of 1 B to 64 KiB, waiting while the buffer is
// full: the only refusal a stream that fits its limits may meet.
void PushAll(int32_t port, const std::vector<uint8_t>& bytes) {
  // Seeded with the length of the data, so that a clip is cut into the same blocks in every run
  // and a failure can be repeated.
  std::mt19937 random(static_cast<uint32_t>(bytes.size()));
  size_t sent = 0;
  while (sent < bytes.size()) {
    const size_t block = std::min<size_t>(std::uniform_int_distribution<size_t>(1, 65536)(random),
                                          bytes.size() - sent);
    // A refused block is refused as a whole, so sent stays where it is and the same bytes are
    // offered again, usually in a block of another size.
    if (QS71_Vexo_InputData(port, bytes.data() + sent, static_cast<uint32_t>(block)) == 1) {
      sent += block;
    } else {
      ASSERT_EQ(QS71_Vexo_GetLastError(port), QS71_ERR_BUFFER_FULL);
      // Gives the decoder time to empty the buffer instead of asking without a break.
      std::this_thread::sleep_for(1ms);
    }
  }
}

class StreamTest : public testing::TestWithParam<const media::Clip& (*)()> {};

// Blocks end in the middle of packets and pictures, so the library has to join them itself.
TEST_P(StreamTest, BlocksOfAnySizeShowEveryFrameInOrder) {
  const media::Clip& clip = GetParam()();
  ASSERT_GT(clip.frames, 0);
  int32_t port = -1;
  Seen seen;
  ASSERT_EQ(QS71_Vexo_GetPort(&port), 1);
  ASSERT_EQ(QS71_Vexo_SetStreamOpenMode(port, 1), 1);
  // Twice the largest block of PushAll, so that each block fits once the buffer has been emptied
  // far enough.
  ASSERT_EQ(QS71_Vexo_OpenStream(port, nullptr, 0, 128 * 1024), 1);
  QS71_Linux_SetPacing(port, 0);
  QS71_Vexo_SetDisplayCallBackEx(port, OnDisplay, &seen);
  ASSERT_EQ(QS71_Vexo_Play(port, nullptr), 1);
  PushAll(port, FileBytes(clip.path));
  // A live stream has no end: the last few frames stay in the decoder.
  const size_t expected = static_cast<size_t>(clip.frames) - 4;
  ASSERT_TRUE(seen.WaitFor([&](Seen& s) { return s.md5s.size() >= expected; }))
      << "shown " << Shown(seen);
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    // The list is compared at its present length and not at the expected one, so frames that came
    // in the meantime are checked too.
    const std::vector<std::string> prefix(
        clip.md5s.begin(), clip.md5s.begin() + static_cast<ptrdiff_t>(seen.md5s.size()));
    EXPECT_EQ(seen.md5s, prefix);
  }
  // The order that undoes the start: stop playing, close the stream, free the port.
  EXPECT_EQ(QS71_Vexo_Stop(port), 1);
  EXPECT_EQ(QS71_Vexo_CloseStream(port), 1);
  EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamTest,
                         testing::Values(&media::H264Ts, &media::H264Raw, &media::HevcTs,
                                         &media::H264PsMp2, &media::Mpeg2PsAc3, &media::H264TsAac,
                                         &media::HevcTsMp2));

// A host may end its process with ports still playing and its own threads
// still pushing: the exit leaves the library's ports alone instead of
// tearing them down under those threads.
TEST(DecoderExitDeathTest, AnExitWhilePortsPlayAndArePushedToEndsCleanly) {
  // This style starts the test program anew for the child process. A plain fork would copy only
  // the calling thread, while locks held by others would stay locked for ever.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<uint8_t> bytes = FileBytes(media::H264Ts().path);
  EXPECT_EXIT(
      {
        std::vector<std::thread> pushers;
        for (int i = 0; i < 4; ++i) {
          int32_t port = -1;
          if (QS71_Vexo_GetPort(&port) != 1 ||
              QS71_Vexo_OpenStream(port, nullptr, 0, 1 << 20) != 1) {
            // A failed set-up ends with its own code and without running any exit handlers, so it
            // cannot be mistaken for the exit under test, which has to give 0.
            std::_Exit(3);
          }
          QS71_Linux_SetPacing(port, 0);
          QS71_Vexo_Play(port, nullptr);
          // The port is copied because the variable ends with each round of the loop. The threads
          // are never joined: std::exit does not unwind the stack, so the vector is not destroyed
          // and their references to bytes stay valid.
          pushers.emplace_back([port, &bytes] {
            for (;;) {  // the exit comes in the middle of this
              // 1316 bytes are seven transport stream packets of 188. The result is ignored, since
              // a full buffer does not matter here: only the pushing has to go on.
              for (size_t sent = 0; sent < bytes.size(); sent += 1316) {
                QS71_Vexo_InputData(
                    port, bytes.data() + sent,
                    static_cast<uint32_t>(std::min<size_t>(1316, bytes.size() - sent)));
              }
              // Setting the time of a stream to 0 empties its buffer, so after each round there is
              // room again and the pushes keep reaching the library.
              QS71_Vexo_SetPlayedTimeEx(port, 0);
            }
          });
        }
        std::this_thread::sleep_for(300ms);
        std::exit(0);  // NOLINT(concurrency-mt-unsafe): the exit under test
      },
      testing::ExitedWithCode(0), "");
}

// Of the 1000 bytes 600 are taken. Another 600 would make 1200, so none of them is stored and the
// count stays at 600, while 400 fill the buffer to the last byte. A block taken in part would
// leave the caller unable to tell where to go on.
TEST(DecoderStreamTest, AFullBufferRefusesABlockWholeAndResetEmptiesIt) {
  int32_t port = -1;
  ASSERT_EQ(QS71_Vexo_GetPort(&port), 1);
  const std::vector<uint8_t> block(600, 0x47);
  EXPECT_EQ(QS71_Vexo_InputData(port, block.data(), 600), 0);
  EXPECT_EQ(QS71_Vexo_GetLastError(port), QS71_ERR_WRONG_ORDER);
  ASSERT_EQ(QS71_Vexo_OpenStream(port, nullptr, 0, 1000), 1);
  EXPECT_EQ(QS71_Vexo_InputData(port, block.data(), 600), 1);
  EXPECT_EQ(QS71_Vexo_InputData(port, block.data(), 600), 0);
  EXPECT_EQ(QS71_Vexo_GetLastError(port), QS71_ERR_BUFFER_FULL);
  // Despite its name the call reports the bytes held, not the room left: 600 here and not 400.
  EXPECT_EQ(QS71_Vexo_GetSourceBufferRemain(port), 600u);
  EXPECT_EQ(QS71_Vexo_GetBufferValue(port, QS71_BUFFER_SOURCE_BYTES), 600u);
  EXPECT_EQ(QS71_Vexo_InputData(port, block.data(), 400), 1);
  EXPECT_EQ(QS71_Vexo_GetSourceBufferRemain(port), 1000u);
  // For a stream 0 is the one position accepted here, and it means starting afresh. Any other
  // needs a file, as the refusal of 500 shows.
  EXPECT_EQ(QS71_Vexo_SetPlayedTimeEx(port, 0), 1);
  EXPECT_EQ(QS71_Vexo_GetSourceBufferRemain(port), 0u);
  EXPECT_EQ(QS71_Vexo_SetPlayedTimeEx(port, 500), 0);
  EXPECT_EQ(QS71_Vexo_GetLastError(port), QS71_ERR_FILE_ONLY);
  // Playing a stream that never gets a whole picture, then closing it.
  EXPECT_EQ(QS71_Vexo_Play(port, nullptr), 1);
  // The decoder may be waiting for data that never comes, and closing has to end that wait.
  EXPECT_EQ(QS71_Vexo_CloseStream(port), 1);
  EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
}

}  // namespace

namespace {

// A global because the callback is registered without a user pointer. It is counted on a thread of
// the library, hence the atomic, and each test sets it back to 0 first.
std::atomic<int> g_encodingChanges{0};
void QS71_CALL OnEncodingChange(int32_t, void*) { g_encodingChanges.fetch_add(1); }

struct FormatChange {
  const char* name;
  const media::Clip& (*before)();
  const media::Clip& (*after)();
  int32_t width;  // of the pictures after the change
  int32_t height;
};

// Found by GoogleTest through the type's namespace, so it has to stay beside the struct. It makes
// a failure show the name instead of the raw bytes.
void PrintTo(const FormatChange& change, std::ostream* out) { *out << change.name; }

class FormatChangeTest : public testing::TestWithParam<FormatChange> {};

// A device that changes its picture size or codec in the middle of a stream:
// every picture before the change is shown, then those after it, exactly.
TEST_P(FormatChangeTest, FiresTheEncodingChangeOnceAndPlaysOnExactly) {
  // The clips are made before the port is opened, so that no time is spent on encoding while a
  // stream is playing.
  const media::Clip& before = GetParam().before();
  const media::Clip& after = GetParam().after();
  ASSERT_GT(before.frames, 0);
  ASSERT_GT(after.frames, 0);
  int32_t port = -1;
  Seen seen;
  g_encodingChanges = 0;
  ASSERT_EQ(QS71_Vexo_GetPort(&port), 1);
  ASSERT_EQ(QS71_Vexo_OpenStream(port, nullptr, 0, 256 * 1024), 1);
  QS71_Linux_SetPacing(port, 0);
  QS71_Vexo_SetDisplayCallBackEx(port, OnDisplay, &seen);
  QS71_Vexo_SetEncTypeChangeCallBack(port, OnEncodingChange, nullptr);
  ASSERT_EQ(QS71_Vexo_Play(port, nullptr), 1);
  // The two files follow each other without a reset or any other call, so the library must notice
  // the change from the bytes alone.
  PushAll(port, FileBytes(before.path));
  PushAll(port, FileBytes(after.path));
  // A live stream has no end: the last few frames stay in the decoder.
  const size_t expected = before.md5s.size() + after.md5s.size() - 4;
  ASSERT_TRUE(seen.WaitFor([&](Seen& s) { return s.md5s.size() >= expected; }))
      << "shown " << Shown(seen);
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    std::vector<std::string> wanted = before.md5s;
    // The arguments are worked out before the insertion, so wanted.size() is still the length of
    // the first clip. With 50 frames each and 97 shown, 47 of the second are added.
    wanted.insert(wanted.end(), after.md5s.begin(),
                  after.md5s.begin() + static_cast<ptrdiff_t>(seen.md5s.size() - wanted.size()));
    EXPECT_EQ(seen.md5s, wanted);
  }
  // Exactly once: a change of size alone counts as well, and a change of both codec and PID does
  // not count twice.
  EXPECT_EQ(g_encodingChanges.load(), 1);
  int32_t width = 0;
  int32_t height = 0;
  // The size asked for now is that of the pictures after the change, not the one the stream began
  // with.
  EXPECT_EQ(QS71_Vexo_GetPictureSize(port, &width, &height), 1);
  EXPECT_EQ(width, GetParam().width);
  EXPECT_EQ(height, GetParam().height);
  EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FormatChangeTest,
    testing::Values(FormatChange{"PictureSize", &media::H264Ts, &media::H264TsLarge, 320, 240},
                    FormatChange{"H264ToHevc", &media::H264Ts, &media::HevcTs, 160, 120},
                    FormatChange{"HevcToH264", &media::HevcTs, &media::H264Ts, 160, 120},
                    FormatChange{"H264ToHevcOnAnotherPid", &media::H264Ts, &media::HevcTsOtherPid,
                                 160, 120},
                    FormatChange{"WithSound", &media::H264TsAac, &media::HevcTsMp2, 160, 120},
                    FormatChange{"RawH264ToHevc", &media::H264Raw, &media::HevcRaw, 160, 120},
                    FormatChange{"RawHevcToH264", &media::HevcRaw, &media::H264Raw, 160, 120}),
    [](const testing::TestParamInfo<FormatChange>& change) {
      return std::string(change.param.name);
    });

}  // namespace

namespace {

// A callback that stops its own port, and closes its file, once.
struct Stopper {
  // Written before the callback is registered and only read afterwards, so it needs no atomic,
  // unlike the results that a library thread stores while the test reads them.
  int32_t port = -1;
  std::atomic<int> calls{0};
  std::atomic<int> stopped{0};
  std::atomic<int> closed{0};
  std::atomic<int> freed{0};
  std::atomic<int32_t> freeError{0};

  void StopOnce() {
    // fetch_add returns the count before the call, so only the first one gets 0. Callbacks already
    // under way or still to come just raise the count.
    if (calls.fetch_add(1) == 0) {
      // Each of these calls is made from within the port's own callback. A library that waited
      // here for its threads to finish would wait for the very thread that is calling.
      stopped = QS71_Vexo_Stop(port);
      closed = QS71_Vexo_CloseFile(port);
      freed = QS71_Vexo_FreePort(port);
      // Stored last, because the test takes a value other than 0 here as the sign that all the
      // results are in.
      freeError = QS71_Vexo_GetLastError(port);
    }
  }
};

void QS71_CALL StopFromDisplay(const DisplayInfo* info) {
  static_cast<Stopper*>(info->user)->StopOnce();
}
void QS71_CALL StopFromPortEvent(int32_t, void* user) { static_cast<Stopper*>(user)->StopOnce(); }
void QS71_CALL StopFromDecode(int32_t, const uint8_t*, int32_t, const QS71_FrameInfo*, void* user,
                              int32_t) {
  static_cast<Stopper*>(user)->StopOnce();
}

enum class From { kDisplay, kDecode, kFileEnd, kFileIndex };

class StopFromCallbackTest : public testing::TestWithParam<From> {};

// Each case registers one callback only, so it is clear which thread makes the calls. All four
// have to behave alike.
TEST_P(StopFromCallbackTest, StopsAndClosesWithoutWaitingForItself) {
  const media::Clip& clip = media::H264Mp4();
  Stopper stopper;
  ASSERT_EQ(QS71_Vexo_GetPort(&stopper.port), 1);
  const int32_t port = stopper.port;
  // Before the file is opened, since the index may be announced at any time after that.
  switch (GetParam()) {
    case From::kDisplay:
      QS71_Vexo_SetDisplayCallBackEx(port, StopFromDisplay, &stopper);
      break;
    case From::kDecode:
      QS71_Vexo_SetDecCallBackExMend(port, StopFromDecode, nullptr, 0, &stopper);
      break;
    case From::kFileEnd:
      QS71_Vexo_SetFileEndCallback(port, StopFromPortEvent, &stopper);
      break;
    case From::kFileIndex:
      QS71_Vexo_SetFileRefCallBack(port, StopFromPortEvent, &stopper);
      break;
  }
  ASSERT_EQ(QS71_Vexo_OpenFile(port, clip.path.c_str()), 1);
  QS71_Linux_SetPacing(port, 0);
  ASSERT_EQ(QS71_Vexo_Play(port, nullptr), 1);
  // One deadline for both loops. If it passes, the checks below find zeros and fail, instead of
  // the test hanging.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (stopper.calls.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  // The callback has begun, but its last call may still be running; this waits for its final
  // result.
  while (stopper.freeError.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(stopper.stopped.load(), 1);
  EXPECT_EQ(stopper.closed.load(), 1);
  // Freeing a port from its own callback is refused, and nothing breaks.
  EXPECT_EQ(stopper.freed.load(), 0);
  EXPECT_EQ(stopper.freeError.load(), QS71_ERR_WRONG_ORDER);
  // From outside the callback the same port can be freed, so the refusal has left it in order.
  EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
}

INSTANTIATE_TEST_SUITE_P(Callbacks, StopFromCallbackTest,
                         testing::Values(From::kDisplay, From::kDecode, From::kFileEnd,
                                         From::kFileIndex));

}  // namespace

namespace {

// A port playing a pushed stream in real time (mode 0), headless, its
// pictures going to seen.
void PlayLiveStream(Seen& seen, int32_t* port) {
  ASSERT_EQ(QS71_Vexo_GetPort(port), 1);
  // The mode is set before the stream is opened, and pacing is left as it is, so this is how a
  // live channel would be played.
  ASSERT_EQ(QS71_Vexo_SetStreamOpenMode(*port, 0), 1);
  ASSERT_EQ(QS71_Vexo_OpenStream(*port, nullptr, 0, 1 << 20), 1);
  QS71_Vexo_SetDisplayCallBackEx(*port, OnDisplay, &seen);
  ASSERT_EQ(QS71_Vexo_Play(*port, nullptr), 1);
}

// In real time a transport stream whose packets carry their length hands a
// picture on once its last byte is in: the last picture pushed is shown
// before the next one begins to arrive.
TEST(DecoderStreamTest, InRealTimeTheLastPicturePushedIsShownWithoutWaitingForTheNext) {
  const media::Clip& clip =
      media::Make("h264-lengths.ts", "-c:v libx264 -bf 0 -g 12 -f mpegts -omit_video_pes_length 0");
  const std::vector<size_t> positions = media::PacketPositions(clip.path);
  constexpr size_t kPushed = 10;
  ASSERT_GT(positions.size(), kPushed);
  const std::vector<uint8_t> bytes = FileBytes(clip.path);
  int32_t port = -1;
  Seen seen;
  ASSERT_NO_FATAL_FAILURE(PlayLiveStream(seen, &port));
  PushAll(port, std::vector<uint8_t>(bytes.begin(),
                                     bytes.begin() + static_cast<ptrdiff_t>(positions[kPushed])));
  EXPECT_TRUE(seen.WaitFor([](Seen& s) { return s.md5s.size() >= kPushed; }));
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_EQ(seen.md5s,
              std::vector<std::string>(clip.md5s.begin(),
                                       clip.md5s.begin() + static_cast<ptrdiff_t>(kPushed)));
  }
  EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
}

// Streams that do not mark where a picture ends (a transport stream without
// PES lengths, a program stream, raw H.264): the last picture of a burst
// is shown once no bytes have come for two frame intervals, without
// waiting for the next picture.
class PausedStreamTest : public testing::TestWithParam<const char*> {};

// 50 pictures of H.264 in the container format names, for both tests of
// streams that do not mark where a picture ends.
const media::Clip& BurstClip(const std::string& format) {
  return media::Make("burst." + format, "-c:v libx264 -bf 0 -g 12 -f " + format, "", 50);
}

TEST_P(PausedStreamTest, TheLastPictureOfABurstIsShown) {
  const media::Clip& clip = BurstClip(GetParam());
  ASSERT_EQ(clip.frames, 50);
  int32_t port = -1;
  Seen seen;
  ASSERT_NO_FATAL_FAILURE(PlayLiveStream(seen, &port));
  // Pushed far faster than real time, and every picture is to be shown:
  // nothing may be shed.
  QS71_Linux_SetPacing(port, 0);
  PushAll(port, FileBytes(clip.path));
  EXPECT_TRUE(seen.WaitFor([&](Seen& s) { return s.md5s.size() >= 50u; }))
      << "shown " << Shown(seen);
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_EQ(seen.md5s, clip.md5s);
  }
  // The stream goes on after the pause, from its next picture.
  PushAll(port, FileBytes(clip.path));
  EXPECT_TRUE(seen.WaitFor([&](Seen& s) { return s.md5s.size() >= 100u; }))
      << "shown " << Shown(seen);
  EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
}

std::string ContainerName(const testing::TestParamInfo<const char*>& format) {
  return std::string(format.param) == "mpeg"   ? "ProgramStream"
         : std::string(format.param) == "h264" ? "RawH264"
                                               : "TransportStream";
}

INSTANTIATE_TEST_SUITE_P(Streams, PausedStreamTest, testing::Values("mpegts", "mpeg", "h264"),
                         ContainerName);

// The same streams pushed as a small stream is at its own byte rate: small
// blocks, each three frame intervals after the one before, so that the gaps
// fall inside pictures. They make no pause: every picture comes out whole,
// and the last one is shown once the pushing stops.
class SlowlyPushedStreamTest : public testing::TestWithParam<const char*> {};

TEST_P(SlowlyPushedStreamTest, GapsInsideAPictureMakeNoPause) {
  const media::Clip& clip = BurstClip(GetParam());
  ASSERT_EQ(clip.frames, 50);
  const std::vector<uint8_t> bytes = FileBytes(clip.path);
  int32_t port = -1;
  Seen seen;
  ASSERT_NO_FATAL_FAILURE(PlayLiveStream(seen, &port));
  QS71_Linux_SetPacing(port, 0);
  constexpr size_t kBlock = size_t{2} * 7 * 188;
  constexpr auto kSpacing = 3 * 40ms;  // the clip is at 25 fps
  auto due = std::chrono::steady_clock::now();
  for (size_t sent = 0; sent < bytes.size(); sent += kBlock) {
    std::this_thread::sleep_until(due);
    const size_t block = std::min(kBlock, bytes.size() - sent);
    ASSERT_EQ(QS71_Vexo_InputData(port, bytes.data() + sent, static_cast<uint32_t>(block)), 1);
    due += kSpacing;
  }
  EXPECT_TRUE(seen.WaitFor([&](Seen& s) {
    return s.md5s.size() >= clip.md5s.size() ||
           (!s.md5s.empty() && s.md5s.back() == clip.md5s.back());
  })) << "shown "
      << Shown(seen);
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    EXPECT_EQ(seen.md5s, clip.md5s);
  }
  EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
}

INSTANTIATE_TEST_SUITE_P(Streams, SlowlyPushedStreamTest, testing::Values("mpegts", "mpeg", "h264"),
                         ContainerName);

// Linux lists each thread of the process as a folder there, so the number of entries is the number
// of threads.
int ThreadsOfThisProcess() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

// Many channels play at once: a standard-definition live stream gets no
// decoding threads beyond the port's own two (a thread per core each would
// be hundreds).
TEST(DecoderStreamTest, AStandardDefinitionChannelRunsOnFewThreads) {
  const media::Clip& clip =
      media::Make("h264-576p.ts", "-vf scale=704:576 -c:v libx264 -g 25 -f mpegts", "", 30);
  ASSERT_EQ(clip.frames, 30);
  // Taken before the port exists, so that threads of the test program itself do not count.
  const int before = ThreadsOfThisProcess();
  int32_t port = -1;
  Seen seen;
  ASSERT_NO_FATAL_FAILURE(PlayLiveStream(seen, &port));
  PushAll(port, FileBytes(clip.path));
  ASSERT_TRUE(seen.WaitFor([](Seen& s) { return s.md5s.size() >= 10; }));
  // Counted while the stream plays, after 10 of its 30 frames. The limit of four leaves two above
  // the port's own, far below one per core on a large machine.
  EXPECT_LE(ThreadsOfThisProcess() - before, 4);
  EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
}

// Frames inside the damaged group may be missing or wrong, so nothing is asked of them. What
// counts is that decoding is exact again from a later key frame.
TEST(DecoderStreamTest, ADamagedStreamRecoversAtTheNextKeyFrame) {
  const media::Clip& clip = media::H264Ts();
  std::vector<uint8_t> bytes = FileBytes(clip.path);
  // Lost bytes in the first group of pictures.
  std::fill(bytes.begin() + static_cast<ptrdiff_t>(bytes.size() / 8),
            bytes.begin() + static_cast<ptrdiff_t>(bytes.size() / 8 + 3000), 0);
  int32_t port = -1;
  Seen seen;
  ASSERT_EQ(QS71_Vexo_GetPort(&port), 1);
  ASSERT_EQ(QS71_Vexo_OpenStream(port, nullptr, 0, 256 * 1024), 1);
  QS71_Vexo_SetDisplayCallBackEx(port, OnDisplay, &seen);
  ASSERT_EQ(QS71_Vexo_Play(port, nullptr), 1);
  PushAll(port, bytes);
  // The groups after the damage come out exactly as from the clean stream.
  ASSERT_TRUE(seen.WaitFor([&](Seen& s) {
    // Searched for in the whole list and not at its end, as further frames may follow before the
    // test looks.
    return std::find(s.md5s.begin(), s.md5s.end(), clip.md5s[40]) != s.md5s.end();
  }));
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    // Frame 24 is a key frame, since the clip has one every 12 frames. Its place in the list is
    // not fixed, because the damage may have cost some frames before it.
    const auto at24 = std::find(seen.md5s.begin(), seen.md5s.end(), clip.md5s[24]);
    ASSERT_NE(at24, seen.md5s.end());
    // Frames 24 to 40, both included: 17 in a row, so a gap between them would be noticed.
    const std::vector<std::string> after(at24, at24 + 17);
    EXPECT_EQ(after, std::vector<std::string>(clip.md5s.begin() + 24, clip.md5s.begin() + 41));
  }
  EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
}

}  // namespace

namespace {

// The time stamps handed to the callbacks, in milliseconds.
struct Stamps {
  // One mutex for both lists, since decoded and shown pictures may be reported on different
  // threads.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int32_t> decoded;
  std::vector<int32_t> shown;
};

void QS71_CALL RecordShownStamp(const DisplayInfo* info) {
  auto* stamps = static_cast<Stamps*>(info->user);
  std::lock_guard<std::mutex> lock(stamps->mutex);
  stamps->shown.push_back(info->stamp);
  stamps->changed.notify_all();
}
void QS71_CALL RecordDecodedStamp(int32_t, const uint8_t*, int32_t, const QS71_FrameInfo* info,
                                  void* user, int32_t) {
  auto* stamps = static_cast<Stamps*>(user);
  std::lock_guard<std::mutex> lock(stamps->mutex);
  // No notification: the test waits for shown pictures only, and it looks at this list after
  // playing has stopped.
  stamps->decoded.push_back(info->stamp);
}

TEST(DecoderStreamTest, FramesWithoutTimeStampsGetAStampWithinTheirField) {
  // A raw H.264 stream sent twice: the frames of the second run carry no
  // time stamp of their own.
  const std::vector<uint8_t> bytes = FileBytes(media::H264Raw().path);
  int32_t port = -1;
  Stamps stamps;
  ASSERT_EQ(QS71_Vexo_GetPort(&port), 1);
  ASSERT_EQ(QS71_Vexo_OpenStream(port, nullptr, 0, 256 * 1024), 1);
  QS71_Linux_SetPacing(port, 0);
  QS71_Vexo_SetDisplayCallBackEx(port, RecordShownStamp, &stamps);
  QS71_Vexo_SetDecCallBackExMend(port, RecordDecodedStamp, nullptr, 0, &stamps);
  ASSERT_EQ(QS71_Vexo_Play(port, nullptr), 1);
  PushAll(port, bytes);
  PushAll(port, bytes);
  {
    std::unique_lock<std::mutex> lock(stamps.mutex);
    // One run of the clip has about 50 frames, so 60 can be reached only with pictures of the
    // second run, the ones without a stamp of their own.
    ASSERT_TRUE(stamps.changed.wait_for(lock, 20s, [&] { return stamps.shown.size() >= 60; }));
  }
  // Called after the lock above has been released. A callback waiting for the mutex could
  // otherwise never return, and Stop might wait for it.
  EXPECT_EQ(QS71_Vexo_Stop(port), 1);
  std::lock_guard<std::mutex> lock(stamps.mutex);
  for (const std::vector<int32_t>* seen : {&stamps.decoded, &stamps.shown}) {
    for (int32_t stamp : *seen) {
      // Two runs of 50 frames at 40 ms reach about 4000 ms, so 10000 leaves ample room. A missing
      // stamp passed on as it is, or cut to 32 bits, is what these limits are meant to catch.
      ASSERT_GE(stamp, 0);
      ASSERT_LT(stamp, 10000);
    }
  }
  EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
}

// A copy of the clip with bytes in the middle of its pictures overwritten,
// so that the decoding threads say so.
const media::Clip& Damaged(const media::Clip& clip, const std::string& name) {
  static std::map<std::string, media::Clip> made;
  auto found = made.find(name);
  if (found != made.end()) {
    return found->second;
  }
  std::vector<uint8_t> bytes = FileBytes(clip.path);
  std::mt19937 noise(7);
  for (size_t at = bytes.size() / 4; at < bytes.size() * 3 / 4; at += 97) {
    bytes[at] = static_cast<uint8_t>(noise());
  }
  media::Clip damaged = clip;
  damaged.path = (media::Folder() / name).string();
  std::ofstream(damaged.path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return made.emplace(name, damaged).first->second;
}

const media::Clip& H264AacMp4() {
  return media::Make("h264-aac.mp4", "-c:v libx264 -c:a aac", media::kSine, 100);
}
const media::Clip& DamagedH264Mp4() {
  return Damaged(media::Make("h264-long.mp4", "-c:v libx264 -g 25", "", 250), "damaged.mp4");
}

struct LoggedFile {
  const char* name;
  const media::Clip& (*clip)();
  std::vector<const char*> said;  // the starts of lines it gets
};

class DecoderLogTest : public testing::TestWithParam<LoggedFile> {};

// The decoder's FFmpeg messages, from the port's threads and from its
// codec's frame threads, go to its log sink with their level, as FFmpeg
// formats them; nothing goes to stderr.
TEST_P(DecoderLogTest, ItsFfmpegMessagesGoToItsSinkAlone) {
  const media::Clip& clip = GetParam().clip();
  LoggedLines::Clear();
  ASSERT_EQ(QS71_Linux_SetLogSink(LoggedLines::FromLibrary, nullptr), 1);
  StderrCapture stderrOutput;
  Seen seen;
  int32_t port = -1;
  ASSERT_NO_FATAL_FAILURE(OpenWatched(clip.path, seen, &port));
  QS71_Linux_SetPacing(port, 0);
  ASSERT_EQ(QS71_Vexo_Play(port, nullptr), 1);
  EXPECT_TRUE(seen.WaitFor([](Seen& s) { return s.fileEnds > 0; }));
  EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
  ASSERT_EQ(QS71_Linux_SetLogSink(nullptr, nullptr), 1);
  EXPECT_EQ(stderrOutput.Stop(), "");
  for (const char* said : GetParam().said) {
    EXPECT_FALSE(LoggedLines::About(said).empty()) << said;
  }
  EXPECT_TRUE(LoggedLines::About("[48] ").empty());  // nothing below verbose
}

INSTANTIATE_TEST_SUITE_P(
    Files, DecoderLogTest,
    testing::Values(
        // The decoder starting on the pictures, and the file reader counting its
        // bytes as the port closes.
        LoggedFile{"H264AacMp4", H264AacMp4, {"[40] [h264 @ 0x", "[40] [AVIOContext @ 0x"}},
        // The frame threads' errors, and the index thread's parser's.
        LoggedFile{
            "Damaged", DamagedH264Mp4, {"[16] [h264 @ 0x", "[32] [h264 @ 0x", "[16] [NULL @ 0x"}}),
    [](const testing::TestParamInfo<LoggedFile>& param) { return std::string(param.param.name); });

// An AVClass of the host's own.
const char* HostItemName(void* /*context*/) { return "host-thing"; }
const AVClass* HostClass() {
  static const AVClass kind = [] {
    AVClass made{};
    made.class_name = "HostThing";
    made.item_name = HostItemName;
    made.version = LIBAVUTIL_VERSION_INT;
    return made;
  }();
  return &kind;
}
struct HostThing {
  const AVClass* kind = HostClass();
};

// FFmpeg contexts of the host's own, of the decoder's kinds too, print as
// FFmpeg prints them without the decoder library: on stderr, at FFmpeg's
// level as the host sets it; the decoder's sink gets none of it.
TEST(DecoderLogTest, HostContextsPrintAsFfmpegDoes) {
  HostThing thing;
  AVFormatContext* format = avformat_alloc_context();
  AVCodecContext* codec = avcodec_alloc_context3(nullptr);
  ASSERT_NE(format, nullptr);
  ASSERT_NE(codec, nullptr);
  const auto prefix = [](const char* name, const void* context) {
    char text[128];
    std::snprintf(text, sizeof text, "[%s @ %p] ", name, context);
    return std::string(text);
  };
  const std::vector<std::pair<void*, std::string>> contexts = {
      {&thing, prefix("host-thing", &thing)},
      // Of no container and no codec yet: FFmpeg names them so.
      {format, prefix("NULL", format)},
      {codec, prefix("NULL", codec)},
      {nullptr, ""}};
  LoggedLines::Clear();
  ASSERT_EQ(QS71_Linux_SetLogSink(LoggedLines::FromLibrary, nullptr), 1);
  const int level = av_log_get_level();
  std::string expected;
  StderrCapture stderrOutput;
  for (const auto& [context, name] : contexts) {
    av_log(context, AV_LOG_WARNING, "a warning\n");
    av_log(context, AV_LOG_VERBOSE, "not printed at the default level\n");
    expected += name + "a warning\n";
  }
  av_log_set_level(AV_LOG_VERBOSE);
  for (const auto& [context, name] : contexts) {
    av_log(context, AV_LOG_VERBOSE, "printed once asked for\n");
    expected += name + "printed once asked for\n";
  }
  av_log_set_level(level);
  EXPECT_EQ(stderrOutput.Stop(), expected);
  ASSERT_EQ(QS71_Linux_SetLogSink(nullptr, nullptr), 1);
  EXPECT_TRUE(LoggedLines::About("").empty());
  avcodec_free_context(&codec);
  avformat_free_context(format);
}

}  // namespace
