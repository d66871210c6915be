// The whole plugin on a real file through the real decoder library:
// opening, playing, file queries, snapshots and region zoom, headless; and
// calls back in from the callbacks of the decoder's display thread, into a
// real window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "doubles.h"
#include "eventually.h"
#include "logged_lines.h"
#include "media_fixture.h"
#include "platform/os.h"
#include "playplugin.h"
#include "qs71_linux.h"
#include "temp_folder.h"
#include "x11_fixture.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

using namespace std::chrono_literals;

// The public header names the Linux decoder's errors as the host reads them.
static_assert(PLAY_ERR_DECODER_WRONG_ORDER == PLAY_ERR_DECODER(QS71_ERR_WRONG_ORDER));
static_assert(PLAY_ERR_DECODER_NO_SUCH_PORT == PLAY_ERR_DECODER(QS71_ERR_NO_SUCH_PORT));
static_assert(PLAY_ERR_DECODER_OUT_OF_MEMORY == PLAY_ERR_DECODER(QS71_ERR_OUT_OF_MEMORY));
static_assert(PLAY_ERR_DECODER_CANNOT_OPEN == PLAY_ERR_DECODER(QS71_ERR_CANNOT_OPEN));
static_assert(PLAY_ERR_DECODER_THREAD == PLAY_ERR_DECODER(QS71_ERR_THREAD));
static_assert(PLAY_ERR_DECODER_NO_VIDEO == PLAY_ERR_DECODER(QS71_ERR_NO_VIDEO));
static_assert(PLAY_ERR_DECODER_INDEX_NOT_READY == PLAY_ERR_DECODER(QS71_ERR_INDEX_NOT_READY));
static_assert(PLAY_ERR_DECODER_BUFFER_FULL == PLAY_ERR_DECODER(QS71_ERR_BUFFER_FULL));
static_assert(PLAY_ERR_DECODER_SOUND == PLAY_ERR_DECODER(QS71_ERR_SOUND));
static_assert(PLAY_ERR_DECODER_VOLUME == PLAY_ERR_DECODER(QS71_ERR_VOLUME));
static_assert(PLAY_ERR_DECODER_FILE_ONLY == PLAY_ERR_DECODER(QS71_ERR_FILE_ONLY));
static_assert(PLAY_ERR_DECODER_NOT_SUPPORTED == PLAY_ERR_DECODER(QS71_ERR_NOT_SUPPORTED));
static_assert(PLAY_ERR_DECODER_UNKNOWN_FORMAT == PLAY_ERR_DECODER(QS71_ERR_UNKNOWN_FORMAT));
static_assert(PLAY_ERR_DECODER_NO_PICTURE == PLAY_ERR_DECODER(QS71_ERR_NO_PICTURE));
static_assert(PLAY_ERR_DECODER_INIT == PLAY_ERR_DECODER(QS71_ERR_DECODER_INIT));
static_assert(PLAY_ERR_DECODER_SEEK == PLAY_ERR_DECODER(QS71_ERR_SEEK));
static_assert(PLAY_ERR_DECODER_BUFFER_TOO_SMALL == PLAY_ERR_DECODER(QS71_ERR_BUFFER_TOO_SMALL));
static_assert(PLAY_ERR_DECODER_DISPLAY == PLAY_ERR_DECODER(QS71_ERR_DISPLAY));
static_assert(PLAY_ERR_DECODER_ENCODE == PLAY_ERR_DECODER(QS71_ERR_ENCODE));
static_assert(PLAY_ERR_DECODER_WRITE_FILE == PLAY_ERR_DECODER(QS71_ERR_WRITE_FILE));
static_assert(PLAY_ERR_DECODER_LIMIT == PLAY_ERR_DECODER(QS71_ERR_LIMIT));

std::atomic<int> g_fileEnds{0};
void PLAYPLUGIN_CALL CountFileEnd(int32_t, void*) { g_fileEnds.fetch_add(1); }

std::vector<std::string> g_shots;
std::vector<int32_t> g_results;
std::mutex g_mutex;
void PLAYPLUGIN_CALL RecordShot(int32_t, const char* fileName, int32_t result, const SnapShotParam*,
                                void*) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_shots.emplace_back(fileName);
  g_results.push_back(result);
}

// What the callbacks recorded, forgotten before each test (for repeated runs).
void ForgetRecords() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_shots.clear();
  g_results.clear();
  g_fileEnds = 0;
}

using testing_support::Eventually;

// Whether the plugin has been told that the opened file's index is built,
// before Play_Play: until then it refuses to step back without a decoder
// call or a record; afterwards the decoder answers (it refuses too, as
// nothing is shown yet, and records why).
bool FileIndexReported(PlayHandle* handle) {
  Play_GetLastError(handle);  // what earlier calls left on this thread
  return Play_FileOneByOneBack(handle) == 0 || Play_GetLastError(handle) != 0;
}

// The port the decoder hands out next: it hands them out lowest first, so
// this is the one the next opening gets.
int32_t NextDecoderPort() {
  int32_t port = -1;
  EXPECT_EQ(QS71_Vexo_GetPort(&port), 1);
  EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
  return port;
}

TEST(PluginFileTest, PlaysARecordedFileWithSnapshotsAndQueries) {
  ForgetRecords();
  const media::Clip& clip = media::H264Mp4();
  ASSERT_EQ(Play_Init(), 0);
  PlayHandle* handle = Play_GetPlayHandle();
  ASSERT_EQ(Play_SetFileEndCallback(handle, CountFileEnd, nullptr), -1);  // no port yet
  EXPECT_EQ(Play_GetLastError(handle), PLAY_ERR_DECODER_NO_SUCH_PORT);
  ASSERT_EQ(Play_OpenFile(handle, clip.path.c_str()), 0);
  ASSERT_TRUE(Eventually([&] { return FileIndexReported(handle); }));
  EXPECT_EQ(Play_GetFileTotalFrames(handle), 50u);
  EXPECT_EQ(Play_GetFileTime(handle), 2u);
  EXPECT_EQ(Play_GetCurrentFrameRate(handle), 25u);
  ASSERT_EQ(Play_Play(handle, nullptr), 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Play_Fast(handle), 0);
  }
  int32_t width = 0;
  int32_t height = 0;
  ASSERT_EQ(Play_GetPictureSize(handle, &width, &height), 0);
  EXPECT_EQ(width, 160);
  EXPECT_EQ(height, 120);

  const auto folder = media::Folder() / "shots";
  SnapShotParam param{};
  std::snprintf(param.folder, sizeof param.folder, "%s", folder.string().c_str());
  std::snprintf(param.prefix, sizeof param.prefix, "cam");
  ASSERT_TRUE(Eventually([&] { return Play_GetFilePlayedFrames(handle) > 0; }));
  // Paused on frame 10, so that the displayed-frame shots come from steps;
  // with the flag 2, which does not hold a series of shots.
  ASSERT_EQ(Play_Pause(handle, 2), 0);
  ASSERT_EQ(Play_SetFileCurrentFrame(handle, 10), 0);
  ASSERT_TRUE(Eventually([&] { return Play_GetFileCurrentFrame(handle) == 10; }));
  param.mode = 0;
  EXPECT_EQ(Play_StartSnapShot(handle, &param, RecordShot, nullptr), 0);
  param.mode = 1;
  param.count = 2;
  param.intervalMs = 10;
  EXPECT_EQ(Play_StartSnapShot(handle, &param, RecordShot, nullptr), 0);
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_shots.size() == 3;
  }));
  EXPECT_EQ(Play_StopSnapShot(handle), 0);
  param.mode = 2;
  param.format = 1;
  EXPECT_EQ(Play_StartSnapShot(handle, &param, RecordShot, nullptr), 0);
  EXPECT_EQ(Play_OneByOne(handle), 0);
  EXPECT_TRUE(Eventually([&] { return Play_GetFileCurrentFrame(handle) == 11; }));
  EXPECT_EQ(Play_OneByOne(handle), 0);
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_shots.size() == 5;
  }));
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    ASSERT_EQ(g_shots.size(), 5u);
    for (size_t i = 0; i < g_shots.size(); ++i) {
      EXPECT_EQ(g_results[i], 0) << g_shots[i];
      EXPECT_GT(std::filesystem::file_size(g_shots[i]), 100u) << g_shots[i];
    }
  }

  DisplayZoomParam region{0.25f, 0.25f, 0.5f, 0.5f, 0, 1, {0, 0}};
  EXPECT_EQ(Play_SetDisplayZoom(handle, &region), 0);
  EXPECT_EQ(Play_SetFileCurrentFrame(handle, 40), 0);
  EXPECT_TRUE(Eventually([&] { return Play_GetFileCurrentFrame(handle) == 40; }));
  EXPECT_EQ(Play_Pause(handle, 0), 0);
  EXPECT_TRUE(Eventually([] { return g_fileEnds.load() == 1; }));
  EXPECT_GT(Play_GetFilePlayPos(handle), 0.9f);
  EXPECT_EQ(Play_StopSnapShot(handle), 0);
  EXPECT_EQ(Play_Stop(handle), 0);
  EXPECT_EQ(Play_FreePlayHandle(handle), 0);
  EXPECT_EQ(Play_Fini(), 0);
}

// A file that holds no media records the unknown format, one that is not
// there that it cannot be opened; the handle opens a clip afterwards.
TEST(PluginFileTest, AFileThatIsNoMediaRecordsTheUnknownFormat) {
  const TempFolder folder;
  const auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(folder.Path(name), std::ios::binary) << bytes;
    return folder.Path(name);
  };
  std::string noise(65536, '\0');
  std::mt19937 random(7);
  for (char& byte : noise) {
    byte = static_cast<char>(random());
  }
  const std::vector<std::pair<std::string, int32_t>> refused = {
      {write("notes.txt", "Shopping list:\n- milk\n- bread\n"), 8017},
      {write("noise.ts", noise), 8017},
      {write("empty.mp4", ""), 8017},
      {folder.Path("missing.mp4"), 8007},
  };
  ASSERT_EQ(Play_Init(), 0);
  PlayHandle* handle = Play_GetPlayHandle();
  for (const auto& [name, error] : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Play_OpenFile(handle, name.c_str()), -1);
    EXPECT_EQ(Play_GetLastError(handle), error);
    EXPECT_EQ(Play_GetFileTotalFrames(handle), 0u);
  }
  EXPECT_EQ(Play_OpenFile(handle, media::H264Mp4().path.c_str()), 0);
  EXPECT_EQ(Play_Stop(handle), 0);
  EXPECT_EQ(Play_FreePlayHandle(handle), 0);
  EXPECT_EQ(Play_Fini(), 0);
}

}  // namespace

namespace {

std::atomic<int> g_decoded{0};
void PLAYPLUGIN_CALL CountDecoded(int32_t, const uint8_t*, int32_t, const DecodeFrameInfo* info,
                                  void*) {
  if (info->width == 160) {
    g_decoded.fetch_add(1);
  }
}

PlayWindow const kZoomWindow = reinterpret_cast<PlayWindow>(0x9900);
void ZoomWindowSize(void* window, int32_t* width, int32_t* height) {
  *width = window == kZoomWindow ? 320 : 0;
  *height = window == kZoomWindow ? 240 : 0;
}
std::atomic<int> g_zoomDrawn{0};
void PLAYPLUGIN_CALL CountZoomDraw(int32_t, void*, void*) { g_zoomDrawn.fetch_add(1); }

TEST(PluginStreamTest, PlaysAPushedLiveStream) {
  ForgetRecords();
  g_decoded = 0;
  g_zoomDrawn = 0;
  doubles::render::Reset();
  doubles::render::DrawOnPresent(true);
  os::SetWindowSizeReader(ZoomWindowSize);
  const media::Clip& clip = media::H264Ts();
  std::ifstream in(clip.path, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
  ASSERT_EQ(Play_Init(), 0);
  PlayHandle* handle = Play_GetPlayHandle();
  ASSERT_EQ(Play_SetStreamOpenMode(handle, 0), 0);
  ASSERT_EQ(Play_OpenStream(handle, nullptr, 0, int64_t{64} * 1024), 0);
  ASSERT_EQ(Play_SetDecodeDataCallBack(handle, CountDecoded, nullptr), 0);
  EXPECT_EQ(Play_InputStreamData(handle, bytes.data(), 188), -1);  // not playing yet
  ASSERT_EQ(Play_Play(handle, nullptr), 0);
  size_t sent = 0;
  int refused = 0;
  while (sent < bytes.size()) {
    const size_t block = std::min<size_t>(8192, bytes.size() - sent);
    if (Play_InputStreamData(handle, bytes.data() + sent, static_cast<int64_t>(block)) == 0) {
      sent += block;
    } else {
      EXPECT_EQ(Play_GetLastError(handle), 8011);  // the decoder's "buffer full"
      ++refused;
      std::this_thread::sleep_for(1ms);
    }
  }
  EXPECT_TRUE(Eventually([] { return g_decoded.load() >= 40; }));
  EXPECT_LE(Play_GetSourceBufferRemain(handle), uint64_t{64} * 1024);
  // Digital zoom and a display region on the live picture: the zoom window
  // is drawn from the decoder's display thread through the render library.
  DisplayZoomParam region{0.25f, 0.25f, 0.5f, 0.5f, 0, 1, {0, 0}};
  EXPECT_EQ(Play_SetDisplayZoom(handle, &region), 0);
  ASSERT_EQ(Play_EnterDigitalZoom(handle, kZoomWindow, CountZoomDraw, nullptr), 0);
  size_t again = 0;  // the clip once more, for frames to draw the zoom from
  while (again < bytes.size() && g_zoomDrawn.load() < 5) {
    const size_t block = std::min<size_t>(8192, bytes.size() - again);
    if (Play_InputStreamData(handle, bytes.data() + again, static_cast<int64_t>(block)) == 0) {
      again += block;
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  EXPECT_TRUE(Eventually([] { return g_zoomDrawn.load() >= 5; }));
  EXPECT_EQ(Play_LeaveDigitalZoom(handle), 0);
  EXPECT_EQ(doubles::render::LiveViews(), 0);
  EXPECT_EQ(doubles::render::MisusedViews(), 0);
  const auto folder = media::Folder() / "stream-shots";
  SnapShotParam param{};
  std::snprintf(param.folder, sizeof param.folder, "%s", folder.string().c_str());
  param.mode = 0;
  EXPECT_EQ(Play_StartSnapShot(handle, &param, RecordShot, nullptr), 0);
  EXPECT_EQ(Play_ResetSourceBuffer(handle), 0);
  EXPECT_EQ(Play_GetSourceBufferRemain(handle), 0u);
  EXPECT_EQ(Play_Stop(handle), 0);
  EXPECT_EQ(Play_FreePlayHandle(handle), 0);
  EXPECT_EQ(Play_Fini(), 0);
  os::SetWindowSizeReader(nullptr);
  doubles::render::DrawOnPresent(false);
}

}  // namespace

namespace {

using namespace std::chrono_literals;

// The host's draw callback (after each frame painted into the play window)
// or file-end callback, both made by the decoder from its display thread,
// calls back into the plugin once.
struct FileReentry {
  PlayHandle* handle = nullptr;  // null once the host has freed it
  int32_t (*call)(FileReentry&) = nullptr;
  std::atomic<bool> armed{true};
  std::atomic<bool> done{false};
  std::atomic<int> late{0};  // host callbacks after the call returned
  int32_t result = 0;
  int32_t error = 0;
  SnapShotParam snap{};
  std::mutex mutex;  // the snapshot callback runs on the decoder's thread
  std::vector<std::string> shots;
  std::vector<int32_t> shotResults;
  size_t shotsAtReturn = 0;  // shots taken when the call had returned

  size_t Shots() {
    std::lock_guard<std::mutex> lock(mutex);
    return shots.size();
  }
};

void PLAYPLUGIN_CALL ReentryShot(int32_t, const char* fileName, int32_t result,
                                 const SnapShotParam*, void* user) {
  auto& reentry = *static_cast<FileReentry*>(user);
  std::lock_guard<std::mutex> lock(reentry.mutex);
  reentry.shots.emplace_back(fileName);
  reentry.shotResults.push_back(result);
}

void Reenter(FileReentry& reentry) {
  if (!reentry.armed.exchange(false)) {
    if (reentry.done.load()) {
      reentry.late.fetch_add(1);
    }
    return;
  }
  reentry.result = reentry.call(reentry);
  reentry.error = reentry.handle != nullptr ? Play_GetLastError(reentry.handle) : 0;
  reentry.shotsAtReturn = reentry.Shots();
  reentry.done = true;
}

void PLAYPLUGIN_CALL ReenteringDraw(int32_t, void*, void* user) {
  Reenter(*static_cast<FileReentry*>(user));
}
void PLAYPLUGIN_CALL ReenteringFileEnd(int32_t, void* user) {
  Reenter(*static_cast<FileReentry*>(user));
}

int32_t StartSnapShot(FileReentry& r, uint32_t mode) {
  r.snap.mode = mode;
  r.snap.count = 1;
  return Play_StartSnapShot(r.handle, &r.snap, ReentryShot, &r);
}

struct FileCase {
  const char* name;
  int32_t (*call)(FileReentry&);
  int32_t result;
  size_t shotsInCall = 0;     // taken inside the call, on the display thread
  size_t shotsAfterDraw = 0;  // of later frames, when called from a drawing
  bool series = false;        // a shot of every displayed frame runs before
  bool stops = false;         // the handle is no longer playing afterwards
};

constexpr FileCase kFileCases[] = {
    {"Stop", [](FileReentry& r) { return Play_Stop(r.handle); }, 0, 0, 0, false, true},
    {"Pause", [](FileReentry& r) { return Play_Pause(r.handle, 1); }, 0},
    {"SnapShotAtOnce", [](FileReentry& r) { return StartSnapShot(r, 0); }, 0, 1},
    {"SnapShotOfDisplayedFrames", [](FileReentry& r) { return StartSnapShot(r, 2); }, 0, 0, 1},
    {"StopSnapShot", [](FileReentry& r) { return Play_StopSnapShot(r.handle); }, 0, 0, 0, true},
    {"SetPlayPos", [](FileReentry& r) { return Play_SetFilePlayPos(r.handle, 0.5f); }, 0},
    {"Free",
     [](FileReentry& r) {
       const int32_t result = Play_FreePlayHandle(r.handle);
       r.handle = nullptr;
       return result;
     },
     0},
};

void PrintTo(const FileCase& test, std::ostream* out) { *out << test.name; }

enum class From { kDraw, kFileEnd };

class FileReentryTest : public X11Test,
                        public testing::WithParamInterface<std::tuple<FileCase, From>> {};

TEST_P(FileReentryTest, CallFromTheDisplayThreadReturnsAndTheHandleIsReleased) {
  const FileCase& test = std::get<0>(GetParam());
  const From from = std::get<1>(GetParam());
  const media::Clip& clip = media::H264Mp4();
  MakeWindow(160, 120);
  TempFolder folder;
  FileReentry reentry;
  reentry.call = test.call;
  std::snprintf(reentry.snap.folder, sizeof reentry.snap.folder, "%s", folder.Path().c_str());
  ASSERT_EQ(Play_Init(), 0);
  reentry.handle = Play_GetPlayHandle();
  PlayHandle* const handle = reentry.handle;
  const int32_t port = NextDecoderPort();
  ASSERT_EQ(Play_OpenFile(handle, clip.path.c_str()), 0);
  ASSERT_NE(QS71_Vexo_GetLastError(port), QS71_ERR_NO_SUCH_PORT);  // the handle's port
  ASSERT_TRUE(Eventually([&] { return FileIndexReported(handle); }));
  if (from == From::kDraw) {
    ASSERT_EQ(Play_SetDrawCallback(handle, ReenteringDraw, &reentry), 0);
  } else {
    ASSERT_EQ(Play_SetFileEndCallback(handle, ReenteringFileEnd, &reentry), 0);
  }
  if (test.series) {
    SnapShotParam series = reentry.snap;
    series.mode = 2;
    series.count = 1000000;
    ASSERT_EQ(Play_StartSnapShot(handle, &series, ReentryShot, &reentry), 0);
  }
  ASSERT_EQ(Play_Play(handle, reinterpret_cast<PlayWindow>(window)), 0);
  if (from == From::kFileEnd) {
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(Play_Fast(handle), 0);
    }
  }
  ASSERT_TRUE(Eventually([&] { return reentry.done.load(); }));
  EXPECT_EQ(reentry.result, test.result);
  EXPECT_EQ(reentry.error, 0);
  const size_t later = from == From::kDraw ? test.shotsAfterDraw : 0;
  EXPECT_TRUE(Eventually([&] { return reentry.Shots() >= reentry.shotsAtReturn + later; }));

  if (reentry.handle != nullptr) {
    EXPECT_EQ(Play_Pause(handle, 1), test.stops ? -1 : 0);
    EXPECT_EQ(Play_GetLastError(handle), 0);
    // Stopping joins the display thread: no shot is taken after it.
    EXPECT_EQ(Play_Stop(handle), 0);
    EXPECT_EQ(Play_StopSnapShot(handle), 0);
    EXPECT_EQ(Play_FreePlayHandle(handle), 0);
  }
  EXPECT_EQ(Play_Fini(), 0);
  // The port is gone, freed by the release from outside the decoder's
  // threads (it refuses to free a port from those).
  EXPECT_EQ(QS71_Vexo_GetLastError(port), QS71_ERR_NO_SUCH_PORT);
  if (reentry.handle == nullptr) {
    EXPECT_EQ(reentry.late.load(), 0);  // no host callback after the free
  }
  std::lock_guard<std::mutex> lock(reentry.mutex);
  EXPECT_EQ(reentry.shots.size(), reentry.shotsAtReturn + later);
  if (test.series) {
    EXPECT_GE(reentry.shotsAtReturn, 1u);  // the frame drawn before the call at least
  } else {
    EXPECT_EQ(reentry.shotsAtReturn, test.shotsInCall);
  }
  for (size_t i = 0; i < reentry.shots.size(); ++i) {
    EXPECT_EQ(reentry.shotResults[i], 0) << reentry.shots[i];
    EXPECT_GT(std::filesystem::file_size(reentry.shots[i]), 100u) << reentry.shots[i];
  }
}

std::string FileCaseName(const testing::TestParamInfo<FileReentryTest::ParamType>& param) {
  return std::string(std::get<0>(param.param).name) +
         (std::get<1>(param.param) == From::kDraw ? "FromDraw" : "FromFileEnd");
}

INSTANTIATE_TEST_SUITE_P(Calls, FileReentryTest,
                         testing::Combine(testing::ValuesIn(kFileCases),
                                          testing::Values(From::kDraw, From::kFileEnd)),
                         FileCaseName);

}  // namespace

namespace {

void PLAYPLUGIN_CALL CollectDebugLine(const char* line, void* /*context*/) {
  LoggedLines::Add(line);
}

// An ordinary file played to its end, while the host has FFmpeg print all
// but its trace: the FFmpeg messages of the decoder's contexts reach the
// host's debug sink with their level, down to verbose, and nothing goes to
// stderr.
TEST(PluginLogTest, AFilesFfmpegMessagesGoToTheDebugSinkAlone) {
  ForgetRecords();
  const media::Clip& clip = media::Make("h264-aac.mp4", "-c:v libx264 -c:a aac", media::kSine, 100);
  LoggedLines::Clear();
  ZPX_SetDebugSink(CollectDebugLine, nullptr);
  const int level = av_log_get_level();
  av_log_set_level(AV_LOG_DEBUG);
  StderrCapture stderrOutput;
  ASSERT_EQ(Play_Init(), 0);
  PlayHandle* handle = Play_GetPlayHandle();
  ASSERT_EQ(Play_OpenFile(handle, clip.path.c_str()), 0);
  ASSERT_EQ(Play_SetFileEndCallback(handle, CountFileEnd, nullptr), 0);
  ASSERT_EQ(Play_Play(handle, nullptr), 0);
  EXPECT_TRUE(Eventually([] { return g_fileEnds.load() == 1; }));
  EXPECT_EQ(Play_Stop(handle), 0);
  EXPECT_EQ(Play_FreePlayHandle(handle), 0);
  EXPECT_EQ(Play_Fini(), 0);
  EXPECT_EQ(stderrOutput.Stop(), "");
  av_log_set_level(level);
  ZPX_SetDebugSink(nullptr, nullptr);
  EXPECT_FALSE(LoggedLines::About("[verbose] [h264 @ 0x").empty());
  EXPECT_FALSE(LoggedLines::About("[verbose] [AVIOContext @ 0x").empty());
  EXPECT_TRUE(LoggedLines::About("[debug]").empty());
}

}  // namespace
