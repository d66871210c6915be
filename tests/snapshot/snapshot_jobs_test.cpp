#include "snapshot/snapshot_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "eventually.h"
#include "handle_fixture.h"
#include "platform/os.h"
#include "temp_folder.h"

#ifndef _WIN32
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#endif

namespace {

using doubles::Calls;
using namespace std::chrono_literals;

// One callback as it arrived. The file name and the count are copied during the call, so a later
// shot cannot change what was seen.
struct Shot {
  uint32_t thread;
  std::string fileName;
  int32_t result;
  int32_t count;
  void* user;
  int32_t lastError;  // Play_GetLastError read inside the callback
};

// What the host's snapshot callback saw; it may also run an action of the
// test (calling back into the plugin).
struct Recorder {
  // Guards shots, which the worker or display thread appends to while the test thread reads.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Shot> shots;
  std::function<void()> action;

  // Returns true at once when enough shots are already there, so one that lands before the wait is
  // not missed. False means the limit passed first.
  bool WaitFor(size_t count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [&] { return shots.size() >= count; });
  }
  // Returns a copy, so a test can go through the shots while another thread adds more.
  std::vector<Shot> Shots() {
    std::lock_guard<std::mutex> lock(mutex);
    return shots;
  }
};

// OnShot is a plain function and its user pointer is taken by kUser, which the tests check, so it
// finds the running test's recorder here.
Recorder* g_recorder = nullptr;
// Just its address is used, as a non-null handle argument for Play_GetLastError inside the
// callback.
int g_placeholder = 0;

void PLAYPLUGIN_CALL OnShot(int32_t port, const char* fileName, int32_t result,
                            const SnapShotParam* param, void* user) {
  EXPECT_EQ(port, 0);
  Shot shot{os::CurrentThreadId(),
            fileName,
            result,
            param->count,
            user,
            Play_GetLastError(reinterpret_cast<PlayHandle*>(&g_placeholder))};
  // The action is copied under the lock but run after it is released. It may start or stop a job,
  // and a shot taken from inside it would come back here and need the same mutex. Waiting tests
  // are woken before the action runs, so WaitFor() returning does not mean that the action has
  // finished.
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> lock(g_recorder->mutex);
    g_recorder->shots.push_back(shot);
    action = g_recorder->action;
  }
  g_recorder->changed.notify_all();
  if (action) {
    action();
  }
}

// An arbitrary value that is compared and never dereferenced.
void* const kUser = reinterpret_cast<void*>(0x5A5A);

class SnapTest : public HandleTest {
 protected:
  void SetUp() override {
    HandleTest::SetUp();
    // Has to be set before the first start, as OnShot uses it without a check.
    g_recorder = &recorder;
    // A 4 x 4 picture gives a JPEG buffer of 4 * 4 * 3 / 2 = 24 bytes, the size several tests look
    // for.
    doubles::decoder::SetPictureSize(4, 4);
    doubles::decoder::SetPicture({'P', 'I', 'C'});
    PlayStream();
  }
  void TearDown() override {
    // Ends a series that a test left running, so that no callback arrives once g_recorder is null.
    // Tests that freed the handle have set it to null, and the stop then just returns -1.
    Play_StopSnapShot(handle);
    HandleTest::TearDown();
    g_recorder = nullptr;
  }

  // The defaults describe one JPEG without an interval. The folder "shots" is not created here;
  // the plugin has to do that.
  SnapShotParam Param(uint32_t mode, int32_t count = 1, int32_t format = 0,
                      uint32_t intervalMs = 0) const {
    SnapShotParam param{};
    param.mode = mode;
    param.count = count;
    param.format = format;
    param.intervalMs = intervalMs;
    param.jpegQuality = 80;
    std::snprintf(param.folder, sizeof param.folder, "%s", temp.Path("shots").c_str());
    std::snprintf(param.prefix, sizeof param.prefix, "cam");
    return param;
  }

  int32_t Start(const SnapShotParam& param) {
    return Play_StartSnapShot(handle, &param, OnShot, kUser);
  }

  // Whether a job of mode 0, 1 or 3 is active, as a host finds out: a start
  // is refused with 8001 while one is. The start asked for is a capture of
  // displayed frames, which takes nothing before the next frame and is
  // stopped again at once.
  bool JobActive() {
    if (Start(Param(2)) == 0) {
      EXPECT_EQ(Play_StopSnapShot(handle), 0);
      return false;
    }
    // Makes sure that the refusal came from a running job and not from some other cause.
    EXPECT_EQ(LastError(), PLAY_ERR_ARGUMENT);
    return true;
  }

  // Starts param once the job before it has ended by itself: until then a
  // start is refused with 8001. -1 when it has not ended within 10 s.
  int32_t StartOnceTheJobHasEnded(const SnapShotParam& param) {
    bool refusedOtherwise = false;
    const bool started = testing_support::Eventually([&] {
      if (Start(param) == 0) {
        return true;
      }
      refusedOtherwise = refusedOtherwise || LastError() != PLAY_ERR_ARGUMENT;
      return refusedOtherwise;
    });
    return started && !refusedOtherwise ? 0 : -1;
  }

  // Displays one 4 x 4 frame of type 3 through the registered callback.
  bool DisplayFrame() {
    DisplayInfo info{};
    info.frame = frame;
    // 24 bytes, which is 4 * 4 * 3 / 2 for the 4 x 4 frame.
    info.frameSize = sizeof frame;
    info.width = 4;
    info.height = 4;
    info.frameType = 3;
    return doubles::decoder::FireDisplay(0, info);
  }

  TempFolder temp;
  Recorder recorder;
  uint8_t frame[24] = {};
};

class AtOnceTest : public SnapTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(AtOnceTest, ShotAndCallbackOnTheCallingThreadBeforeStartReturns) {
  EXPECT_EQ(Start(Param(GetParam())), 0);
  // Read without waiting: the shot has to be there as soon as Start() has returned.
  const auto shots = recorder.Shots();
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].thread, os::CurrentThreadId());
  EXPECT_EQ(shots[0].result, 0);
  EXPECT_EQ(shots[0].user, kUser);
  EXPECT_EQ(TempFolder::Contents(shots[0].fileName), "PIC");
  EXPECT_NE(shots[0].fileName.find("cam_"), std::string::npos);
  EXPECT_EQ(shots[0].fileName.substr(shots[0].fileName.size() - 4), ".jpg");
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_GetPictureSize"),
            Log{"QS71_Vexo_GetPictureSize(0, &0, &0)"});
  const Log pictures = doubles::CallsTo("QS71_Vexo_GetJPEG");
  ASSERT_EQ(pictures.size(), 1u);
  // The buffer size goes to the decoder twice, as a value and through a pointer. The last 10
  // characters of the logged call are exactly that pair.
  EXPECT_EQ(pictures[0].substr(pictures[0].size() - 10), ", 24, &24)");
  EXPECT_FALSE(JobActive());
}

INSTANTIATE_TEST_SUITE_P(Modes, AtOnceTest, testing::Values(0u, 3u));

TEST_F(SnapTest, ShotWhilePausedIsNotHeld) {
  // Flag 1 holds the later shots of a series, as SeriesHoldsWhilePausedWithFlagOne shows, but not
  // a single shot.
  ASSERT_EQ(Play_Pause(handle, 1), 0);
  EXPECT_EQ(Start(Param(0)), 0);
  EXPECT_EQ(recorder.Shots().size(), 1u);
}

TEST_F(SnapTest, AnyOtherFormatIsABmpWithItsFloor) {
  // Format 0 means JPEG; 7 has no meaning of its own and is treated like 1. The 4 x 4 picture is
  // far too small to need 1622070 bytes, so this is the lower limit for BMP buffers.
  EXPECT_EQ(Start(Param(0, 1, 7)), 0);
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_GetBMP").size(), 1u);
  EXPECT_NE(doubles::CallsTo("QS71_Vexo_GetBMP")[0].find(", 1622070, &1622070)"),
            std::string::npos);
  EXPECT_EQ(recorder.Shots().at(0).fileName.substr(recorder.Shots()[0].fileName.size() - 4),
            ".bmp");
}

struct BufferCase {
  int32_t width;
  int32_t height;
  int32_t format;
  const char* op;
  uint32_t size;
};

class BufferSizeTest : public SnapTest, public testing::WithParamInterface<BufferCase> {};

TEST_P(BufferSizeTest, BufferForThePicture) {
  doubles::decoder::SetPictureSize(GetParam().width, GetParam().height);
  ASSERT_EQ(Start(Param(0, 1, GetParam().format)), 0);
  const Log calls = doubles::CallsTo(GetParam().op);
  ASSERT_EQ(calls.size(), 1u);
  const std::string size = std::to_string(GetParam().size);
  EXPECT_NE(calls[0].find(", " + size + ", &" + size + ")"), std::string::npos) << calls[0];
}

// A BMP buffer is width * height * 4 + 54 bytes but at least 1622070: 800 x 600 gives 1920054,
// while 352 x 288 would give 405558 and is raised. A JPEG buffer is width * height * 3 / 2 with no
// lower limit: 22 x 16 gives 528, and a width of 0 gives 0 with the decoder still being called.
INSTANTIATE_TEST_SUITE_P(Sizes, BufferSizeTest,
                         testing::Values(BufferCase{352, 288, 1, "QS71_Vexo_GetBMP", 1622070},
                                         BufferCase{800, 600, 1, "QS71_Vexo_GetBMP", 1920054},
                                         BufferCase{800, 600, 0, "QS71_Vexo_GetJPEG", 720000},
                                         BufferCase{22, 16, 0, "QS71_Vexo_GetJPEG", 528},
                                         BufferCase{0, 0, 1, "QS71_Vexo_GetBMP", 1622070},
                                         BufferCase{0, 576, 0, "QS71_Vexo_GetJPEG", 0}));

struct FailCase {
  const char* name;
  // Run before the start to make the decoder double misbehave.
  std::function<void()> script;
  int32_t lastErrorInCallback;
};

class ShotFailureTest : public SnapTest, public testing::WithParamInterface<FailCase> {};

TEST_P(ShotFailureTest, StartSucceedsAndTheCallbackGetsMinusOne) {
  GetParam().script();
  // The start itself counts as successful; a failed shot is reported to the host through the
  // callback's result.
  EXPECT_EQ(Start(Param(0)), 0);
  const auto shots = recorder.Shots();
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].result, -1);
  EXPECT_EQ(shots[0].lastError, GetParam().lastErrorInCallback);
  // A name is passed to the callback even though no file was written under it.
  EXPECT_FALSE(std::filesystem::exists(shots[0].fileName));
}

// Failures found before a picture is asked for record no error. 50000 x 50000 would need
// 3750000000 bytes for a JPEG, more than an int32_t can hold. When the decoder refuses the
// picture, its own code 13 is recorded as 8000 + 13 = 8013.
INSTANTIATE_TEST_SUITE_P(
    Failures, ShotFailureTest,
    testing::Values(
        FailCase{"NoPictureSize", [] { doubles::decoder::Returns("QS71_Vexo_GetPictureSize", 0); },
                 0},
        FailCase{"NegativeHeight", [] { doubles::decoder::SetPictureSize(704, -2); }, 0},
        FailCase{"BufferBeyond32Bits", [] { doubles::decoder::SetPictureSize(50000, 50000); }, 0},
        FailCase{"NoPicture",
                 [] {
                   doubles::decoder::Returns("QS71_Vexo_GetJPEG", 0);
                   doubles::decoder::SetLastError(13);
                 },
                 8013}),
    [](const testing::TestParamInfo<FailCase>& param) { return param.param.name; });

TEST_F(SnapTest, UnwritableFileGivesTheSystemError) {
  std::ofstream(temp.Path("blocker")) << "a plain file";
  SnapShotParam param = Param(0);
  std::snprintf(param.folder, sizeof param.folder, "%s", temp.Path("blocker/sub").c_str());
  EXPECT_EQ(Start(param), 0);
  const auto shots = recorder.Shots();
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_GT(shots[0].result, 0);
}

#ifndef _WIN32
// While it lives, no file of the process may grow beyond bytes: a write
// beyond fails with EFBIG (instead of ending the process), cutting the file
// short as a full disk would.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : signal_(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    limited.rlim_cur = std::min(bytes, previous_.rlim_max);
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  void (*signal_)(int);
  rlimit previous_{};
};

struct CutShortCase {
  const char* name;
  uint32_t mode;
  int32_t format;
  int32_t result;     // what the callback gets
  int32_t lastError;  // Play_GetLastError in the callback
};

class CutShortTest : public SnapTest, public testing::WithParamInterface<CutShortCase> {};

// A picture of 4096 bytes on a disk that takes 100. In mode 2 the decoder
// writes the file (and removes what it cut short, in its own tests); here it
// fails as it does then, and the plugin adds no file of its own.
TEST_P(CutShortTest, NoFileIsLeftAndTheErrorIsReported) {
  const CutShortCase& c = GetParam();
  doubles::decoder::SetPictureSize(64, 64);
  doubles::decoder::SetPicture(std::vector<uint8_t>(4096, 'P'));
  {
    const FileSizeLimit limit(100);
    ASSERT_EQ(Start(Param(c.mode, 1, c.format)), 0);
    if (c.mode == 2) {
      doubles::decoder::Returns(
          c.format == 0 ? "QS71_Vexo_ConvertToJpegFile" : "QS71_Vexo_ConvertToBmpFile", 0);
      doubles::decoder::SetLastError(24);
      DisplayFrame();
    }
    ASSERT_TRUE(recorder.WaitFor(1));
  }
  const auto shots = recorder.Shots();
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].result, c.result);
  EXPECT_EQ(shots[0].lastError, c.lastError);
  EXPECT_TRUE(std::filesystem::is_empty(temp.Path("shots")));
}

INSTANTIATE_TEST_SUITE_P(ModesAndFormats, CutShortTest,
                         testing::Values(CutShortCase{"AtOnceJpeg", 0, 0, EFBIG, 0},
                                         CutShortCase{"AtOnceBmp", 0, 1, EFBIG, 0},
                                         CutShortCase{"SeriesJpeg", 1, 0, EFBIG, 0},
                                         CutShortCase{"SeriesBmp", 1, 1, EFBIG, 0},
                                         CutShortCase{"DisplayedJpeg", 2, 0, 24, 8024},
                                         CutShortCase{"DisplayedBmp", 2, 1, 24, 8024},
                                         CutShortCase{"AtOnceTooJpeg", 3, 0, EFBIG, 0},
                                         CutShortCase{"AtOnceTooBmp", 3, 1, EFBIG, 0}),
                         [](const testing::TestParamInfo<CutShortCase>& param) {
                           return param.param.name;
                         });
#endif

TEST_F(SnapTest, NoMoreThanTheBufferIsWrittenWhateverTheDecoderClaims) {
  doubles::decoder::SetPictureSize(2, 2);  // a JPEG buffer of 6 bytes
  // Ten bytes are offered for a buffer of 2 * 2 * 3 / 2 = 6, so the file must end after "5".
  doubles::decoder::SetPicture({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
  EXPECT_EQ(Start(Param(0)), 0);
  EXPECT_EQ(TempFolder::Contents(recorder.Shots().at(0).fileName), "012345");
}

TEST_F(SnapTest, NullCallbackStillWritesTheFiles) {
  const SnapShotParam param = Param(0);
  EXPECT_EQ(Play_StartSnapShot(handle, &param, nullptr, nullptr), 0);
  // Without a callback nothing tells the name, so the files in the folder are counted.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.Path("shots")),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(SnapTest, UnterminatedFolderAndPrefixAreCut) {
  SnapShotParam param = Param(0);
  // Leaves the field without a terminator. Its last byte is given up, so exactly 259 p's reach the
  // name, followed by the underscore.
  std::memset(param.prefix, 'p', sizeof param.prefix);
  EXPECT_EQ(Start(param), 0);
  EXPECT_NE(recorder.Shots().at(0).fileName.find(std::string(259, 'p') + "_"), std::string::npos);
  EXPECT_EQ(recorder.Shots()[0].fileName.find(std::string(260, 'p')), std::string::npos);
}

struct Refusal {
  const char* name;
  // Takes the handle as an argument so that a case can replace it with null or stop it first.
  std::function<int32_t(PlayHandle*, SnapShotParam)> call;
  uint32_t mode;
  int32_t recorded;
};

class RefusalTest : public SnapTest, public testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, RefusedWithWhatItRecords) {
  EXPECT_EQ(GetParam().call(handle, Param(GetParam().mode)), -1);
  EXPECT_EQ(LastError(), GetParam().recorded);
  EXPECT_TRUE(recorder.Shots().empty());
  // No job is left behind: once the handle plays (again), a start is taken.
  Play_Stop(handle);
  PlayStream();
  EXPECT_FALSE(JobActive());
}

// Has the signature of Refusal::call, so the mode cases can name it directly.
int32_t StartWith(PlayHandle* h, SnapShotParam p) {
  return Play_StartSnapShot(h, &p, OnShot, kUser);
}

// A null handle, a handle that is not playing and an unknown mode are refused without recording an
// error. A null record does record one.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalTest,
    testing::Values(Refusal{"NullHandle",
                            [](PlayHandle*, SnapShotParam p) { return StartWith(nullptr, p); }, 0,
                            0},
                    Refusal{"NotPlaying",
                            [](PlayHandle* h, SnapShotParam p) {
                              Play_Stop(h);
                              return StartWith(h, p);
                            },
                            0, 0},
                    Refusal{"NullRecord",
                            [](PlayHandle* h, SnapShotParam) {
                              return Play_StartSnapShot(h, nullptr, OnShot, kUser);
                            },
                            0, PLAY_ERR_ARGUMENT},
                    Refusal{"ModeFour", StartWith, 4, 0},
                    Refusal{"ModeMinusOne", StartWith, static_cast<uint32_t>(-1), 0}),
    [](const testing::TestParamInfo<Refusal>& param) { return param.param.name; });

TEST_F(SnapTest, WithoutAPortRecords8034) {
  // A new handle has no port yet. Unlike a handle that was merely stopped, this refusal records an
  // error.
  PlayHandle* fresh = Play_GetPlayHandle();
  const SnapShotParam param = Param(0);
  EXPECT_EQ(Play_StartSnapShot(fresh, &param, OnShot, kUser), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_NO_PORT);
  Play_FreePlayHandle(fresh);
}

TEST_F(SnapTest, RefusedModeKeepsTheRecordAndCallback) {
  // The mode is checked after the record and the callback have been stored, so mode 9 is found in
  // the handle although the start failed.
  EXPECT_EQ(Start(Param(9, 5)), -1);
  // No export shows either: every later start replaces both before a shot.
  EXPECT_EQ(handle->snapParam.mode, 9u);
  EXPECT_EQ(handle->snapCallback.Read().callback, OnShot);
}

TEST_F(SnapTest, SeriesRunsOnTheWorkerAndStartReturnsAtOnce) {
  EXPECT_EQ(Start(Param(1, 3, 0, 20)), 0);
  ASSERT_TRUE(recorder.WaitFor(3));
  EXPECT_EQ(Play_StopSnapShot(handle), 0);
  const auto shots = recorder.Shots();
  ASSERT_EQ(shots.size(), 3u);
  for (const Shot& shot : shots) {
    EXPECT_NE(shot.thread, os::CurrentThreadId());
    EXPECT_EQ(shot.result, 0);
  }
  // The handle's counter keeps the names apart even when two shots fall into the same second.
  EXPECT_NE(shots[0].fileName, shots[1].fileName);
  // Stopping waits for the worker and then clears its thread handle.
  EXPECT_EQ(handle->hSnapThread, nullptr);
  EXPECT_FALSE(JobActive());
}

TEST_F(SnapTest, StopDuringTheFirstWaitEndsTheSeriesAfterOneShot) {
  // Without a stop the second shot would come after 30 s. Returning in under 10 s proves that the
  // stop breaks the wait instead of sitting it out.
  EXPECT_EQ(Start(Param(1, 3, 0, 30000)), 0);
  ASSERT_TRUE(recorder.WaitFor(1));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Play_StopSnapShot(handle), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(recorder.Shots().size(), 1u);
  EXPECT_EQ(handle->hSnapThread, nullptr);
}

TEST_F(SnapTest, SecondStartDuringASeriesIsRefused) {
  // The 30 s interval keeps the series active while the second start is tried; TearDown then ends
  // it.
  EXPECT_EQ(Start(Param(1, 2, 0, 30000)), 0);
  ASSERT_TRUE(recorder.WaitFor(1));
  EXPECT_EQ(Start(Param(0)), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_ARGUMENT);
}

TEST_F(SnapTest, NewSeriesAfterOneEndedByItselfWaitsForTheOldWorker) {
  EXPECT_EQ(Start(Param(1, 1)), 0);
  ASSERT_TRUE(recorder.WaitFor(1));
  ASSERT_TRUE(testing_support::Eventually([&] { return handle->snapActive.load() == 0; }));
  EXPECT_NE(handle->hSnapThread, nullptr);
  EXPECT_EQ(Start(Param(1, 1)), 0);
  ASSERT_TRUE(recorder.WaitFor(2));
}

TEST_F(SnapTest, ShotAfterASeriesEndedByItselfWaitsForTheOldWorkerFirst) {
  SnapShotParam series = Param(1, 1);
  std::snprintf(series.prefix, sizeof series.prefix, "series");
  EXPECT_EQ(Start(series), 0);
  ASSERT_TRUE(recorder.WaitFor(1));
  SnapShotParam single = Param(0);
  std::snprintf(single.prefix, sizeof single.prefix, "single");
  // The worker may still be finishing after its callback, and until then the start is refused.
  EXPECT_EQ(StartOnceTheJobHasEnded(single), 0);
  // Mode 0 creates no worker, so null shows that the start cleared away the old one.
  EXPECT_EQ(handle->hSnapThread, nullptr);
  const auto shots = recorder.Shots();
  ASSERT_EQ(shots.size(), 2u);
  // rfind with position 0 tests whether the name begins with "single_". The shot must use the new
  // record, not that of the series.
  EXPECT_EQ(std::filesystem::path(shots[1].fileName).filename().string().rfind("single_", 0), 0u);
}

TEST_F(SnapTest, SeriesOfNoShotsEndsAtOnce) {
  // Neither zero nor a negative count takes a shot, and the stop afterwards still succeeds.
  for (int32_t count : {0, -3}) {
    EXPECT_EQ(Start(Param(1, count)), 0);
    EXPECT_EQ(Play_StopSnapShot(handle), 0);
    EXPECT_TRUE(recorder.Shots().empty());
    EXPECT_FALSE(JobActive());
  }
}

TEST_F(SnapTest, SeriesHoldsWhilePausedWithFlagOne) {
  ASSERT_EQ(Play_Pause(handle, 1), 0);
  EXPECT_EQ(Start(Param(1, 2)), 0);
  ASSERT_TRUE(recorder.WaitFor(1));
  // The interval is 0, so without the hold the second shot would follow at once. The first shot is
  // taken in spite of the pause.
  EXPECT_FALSE(recorder.WaitFor(2, 200ms));
  ASSERT_EQ(Play_Pause(handle, 0), 0);
  EXPECT_TRUE(recorder.WaitFor(2));
}

TEST_F(SnapTest, SeriesGoesOnWhilePausedWithFlagTwo) {
  ASSERT_EQ(Play_Pause(handle, 2), 0);
  EXPECT_EQ(Start(Param(1, 2)), 0);
  EXPECT_TRUE(recorder.WaitFor(2));
}

TEST_F(SnapTest, StopEndsASeriesHeldByThePause) {
  ASSERT_EQ(Play_Pause(handle, 1), 0);
  EXPECT_EQ(Start(Param(1, 2)), 0);
  ASSERT_TRUE(recorder.WaitFor(1));
  // The worker is waiting for the pause to end; the stop has to wake it, or this call would never
  // return.
  EXPECT_EQ(Play_StopSnapShot(handle), 0);
  EXPECT_EQ(recorder.Shots().size(), 1u);
  EXPECT_EQ(handle->hSnapThread, nullptr);
}

TEST_F(SnapTest, DisplayedFramesAreCapturedCountingDown) {
  EXPECT_EQ(Start(Param(2, 3)), 0);
  EXPECT_TRUE(recorder.Shots().empty());
  // Drops what was logged so far, so the calls checked below come from the frames.
  doubles::ClearCalls();
  // One frame more than the count of 3; the fourth must be left alone.
  for (int i = 0; i < 4; ++i) {
    // Joining after each frame keeps the shots in order, and the extra thread shows that the
    // callback runs on the thread that displays.
    doubles::FakeThread([this] { DisplayFrame(); }).Join();
  }
  const auto shots = recorder.Shots();
  ASSERT_EQ(shots.size(), 3u);
  // The count is lowered before the callback sees it, so it gives the shots still to come: 2, 1,
  // 0.
  EXPECT_EQ(shots[0].count, 2);
  EXPECT_EQ(shots[1].count, 1);
  EXPECT_EQ(shots[2].count, 0);
  EXPECT_NE(shots[0].thread, os::CurrentThreadId());
  const Log converts = doubles::CallsTo("QS71_Vexo_ConvertToJpegFile");
  ASSERT_EQ(converts.size(), 3u);
  EXPECT_EQ(converts[0], "QS71_Vexo_ConvertToJpegFile(" + doubles::Ptr(frame) + ", 24, 4, 4, 3, " +
                             shots[0].fileName + ")");
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_SetJpegQuality"), Log(3, "QS71_Vexo_SetJpegQuality(80)"));
  // No export shows these: with the count spent nothing is captured either way.
  EXPECT_EQ(handle->snapActive.load(), 0);
  // The capture stays armed after the last shot; it is the spent count that keeps the fourth frame
  // out.
  EXPECT_EQ(handle->captureArmed, 1);
}

class NoCountTest : public SnapTest, public testing::WithParamInterface<int32_t> {};

// A count of 0 or below takes nothing and is left as it is: the lowest one
// does not wrap round to the highest.
TEST_P(NoCountTest, DisplayedFramesAreNeverCaptured) {
  EXPECT_EQ(Start(Param(2, GetParam())), 0);
  DisplayFrame();
  DisplayFrame();
  EXPECT_TRUE(recorder.Shots().empty());
  EXPECT_TRUE(doubles::CallsTo("QS71_Vexo_ConvertTo").empty());
  // No export shows it: such a capture takes nothing, active or not.
  EXPECT_EQ(handle->snapActive.load(), 1);
}

// The lowest int32_t is the critical one: subtracting 1 from it would overflow.
INSTANTIATE_TEST_SUITE_P(Counts, NoCountTest,
                         testing::Values(0, -1, std::numeric_limits<int32_t>::min()));

struct QualityCase {
  int32_t stored;
  int32_t sent;
};

class JpegQualityTest : public SnapTest, public testing::WithParamInterface<QualityCase> {};

TEST_P(JpegQualityTest, QualityIsClampedForDisplayedFrames) {
  SnapShotParam param = Param(2, 1);
  param.jpegQuality = GetParam().stored;
  EXPECT_EQ(Start(param), 0);
  // The quality is sent when the frame is captured, limited to 0 to 100: 150 is sent as 100 and -5
  // as 0.
  DisplayFrame();
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_SetJpegQuality"),
            Log{"QS71_Vexo_SetJpegQuality(" + std::to_string(GetParam().sent) + ")"});
}

INSTANTIATE_TEST_SUITE_P(Qualities, JpegQualityTest,
                         testing::Values(QualityCase{150, 100}, QualityCase{-5, 0},
                                         QualityCase{80, 80}, QualityCase{100, 100}));

TEST_F(SnapTest, ShotsAtOnceSetNoQuality) {
  // Param() asks for 80, but mode 0 does not pass it on to the decoder.
  EXPECT_EQ(Start(Param(0)), 0);
  EXPECT_TRUE(doubles::CallsTo("QS71_Vexo_SetJpegQuality").empty());
}

struct ConvertCase {
  const char* name;
  int32_t converted;
  int32_t result;
  int32_t lastErrorOnDisplayThread;
};

class ConvertResultTest : public SnapTest, public testing::WithParamInterface<ConvertCase> {};

TEST_P(ConvertResultTest, CallbackGetsTheDecodersOwnNumber) {
  doubles::decoder::Returns("QS71_Vexo_ConvertToBmpFile", GetParam().converted);
  // Code 13 is set in each case, even for "Done", to show that it is ignored after a success.
  doubles::decoder::SetLastError(13);
  EXPECT_EQ(Start(Param(2, 1, 1)), 0);
  DisplayFrame();
  const auto shots = recorder.Shots();
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].result, GetParam().result);
  EXPECT_EQ(shots[0].lastError, GetParam().lastErrorOnDisplayThread);
}

// Just 1 counts as converted. With 0 or 2 the callback gets the decoder's 13, but 8013 is recorded
// for 0 alone.
INSTANTIATE_TEST_SUITE_P(Results, ConvertResultTest,
                         testing::Values(ConvertCase{"Done", 1, 0, 0},
                                         ConvertCase{"Failed", 0, 13, 8013},
                                         ConvertCase{"Other", 2, 13, 0}),
                         [](const testing::TestParamInfo<ConvertCase>& param) {
                           return param.param.name;
                         });

TEST_F(SnapTest, StartWhileCaptureIsArmedCancelsIt) {
  EXPECT_EQ(Start(Param(2, 5)), 0);
  // A running series would refuse this start; a capture that waits for frames gives way to it.
  EXPECT_EQ(Start(Param(0)), 0);
  EXPECT_EQ(recorder.Shots().size(), 1u);
  // Four captures of the first job were still open in number and more; a frame that takes none
  // shows that they are gone.
  DisplayFrame();
  EXPECT_EQ(recorder.Shots().size(), 1u);
}

TEST_F(SnapTest, NullRecordStillCancelsAnArmedCapture) {
  EXPECT_EQ(Start(Param(2, 5)), 0);
  // The start fails, yet the armed capture is cancelled first, so a refused call can still change
  // the handle.
  EXPECT_EQ(Play_StartSnapShot(handle, nullptr, OnShot, kUser), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_ARGUMENT);
  DisplayFrame();
  EXPECT_TRUE(recorder.Shots().empty());
  EXPECT_TRUE(doubles::CallsTo("QS71_Vexo_ConvertTo").empty());
}

TEST_F(SnapTest, OpeningDisarmsTheCapture) {
  EXPECT_EQ(Start(Param(2, 5)), 0);
  // Opening again must drop the capture, or the next frame would be taken for the earlier request.
  ASSERT_EQ(Play_OpenStream(handle, nullptr, 0, 100), 0);
  DisplayFrame();
  EXPECT_TRUE(recorder.Shots().empty());
  EXPECT_TRUE(doubles::CallsTo("QS71_Vexo_ConvertTo").empty());
}

TEST_F(SnapTest, StopWithoutAJobAndWithANullHandle) {
  EXPECT_EQ(Play_StopSnapShot(handle), 0);
  EXPECT_EQ(Play_StopSnapShot(nullptr), -1);
}

TEST_F(SnapTest, StopFromTheSeriesOwnCallbackEndsItWithoutWaitingForItself) {
  recorder.action = [this] { EXPECT_EQ(Play_StopSnapShot(handle), 0); };
  EXPECT_EQ(Start(Param(1, 3, 0, 10)), 0);
  ASSERT_TRUE(recorder.WaitFor(1));
  ASSERT_TRUE(testing_support::Eventually([&] { return handle->snapActive.load() == 0; }));
  recorder.action = nullptr;
  EXPECT_EQ(Play_StopSnapShot(handle), 0);
  EXPECT_EQ(recorder.Shots().size(), 1u);
  EXPECT_EQ(handle->hSnapThread, nullptr);
}

TEST_F(SnapTest, StartAndStopFromADisplayedFrameCallback) {
  int calls = 0;
  recorder.action = [this, &calls] {
    if (++calls == 1) {
      // The count of 1 has already dropped to 0 when this callback runs, so the new start is not
      // refused.
      EXPECT_EQ(Start(Param(2, 2)), 0);  // replaces the spent capture
    } else {
      EXPECT_EQ(Play_StopSnapShot(handle), 0);
    }
  };
  EXPECT_EQ(Start(Param(2, 1)), 0);
  // One thread shows all three frames. The first spends the capture and starts another of 2, the
  // second is shot and stops it with one still open, and the third finds nothing to do.
  doubles::FakeThread([this] {
    for (int i = 0; i < 3; ++i) {
      DisplayFrame();
    }
  }).Join();
  recorder.action = nullptr;
  EXPECT_EQ(recorder.Shots().size(), 2u);  // none of the third frame: the capture was stopped
}

TEST_F(SnapTest, FreeingTheHandleWithASeriesRunningStopsAndWaitsForIt) {
  EXPECT_EQ(Start(Param(1, 5, 0, 30000)), 0);
  ASSERT_TRUE(recorder.WaitFor(1));
  // Freeing has to break the 30 s wait and see the worker out before the handle goes.
  EXPECT_EQ(Play_FreePlayHandle(handle), 0);
  // Keeps TearDown from using the freed handle.
  handle = nullptr;
  EXPECT_EQ(recorder.Shots().size(), 1u);
}

TEST_F(SnapTest, FreeingTheHandleFromTheSeriesOwnCallback) {
  std::atomic<bool> freed{false};
  PlayHandle* h = handle;
  recorder.action = [h, &freed] {
    EXPECT_EQ(Play_FreePlayHandle(h), 0);
    freed = true;
  };
  EXPECT_EQ(Start(Param(1, 3, 0, 10)), 0);
  handle = nullptr;
  ASSERT_TRUE(recorder.WaitFor(1));
  ASSERT_TRUE(testing_support::Eventually([&] { return freed.load(); }));
  // The release thread frees the handle, and with it the port, once the
  // worker's job has returned.
  ASSERT_TRUE(doubles::decoder::AwaitFreedPorts(1, 10s));
  recorder.action = nullptr;
  EXPECT_EQ(recorder.Shots().size(), 1u);
}

}  // namespace
