// A live stream that falls behind sheds work in steps and comes back to full
// rate by itself: the steps alone, then the decoder library slowed by its
// test seam so that decoding cannot keep up with a stream pushed in real
// time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "live_shedding.h"
#include "media_fixture.h"
#include "outside/decoder.h"
#include "qs71_linux.h"
#include "video_file.h"
#include "yv12_md5.h"

namespace {

using namespace std::chrono_literals;
using Step = qs71::LiveShedding::Step;
using Clock = std::chrono::steady_clock;

// --- The steps -------------------------------------------------------------

// At 25 frames per second the bound is 160 ms: late pictures from 120 ms,
// non-reference frames from 140 ms, key frames only from 160 ms, each once
// two looks in a row are past it, the second further behind (not catching
// up); full rate again below 40 ms (from key frames only: at the first key
// frame after). Nothing is shed until the stream was current once (or for
// the first second's pictures).
struct Event {
  enum Kind { kBehind, kDecodedKey, kDecodedOther } kind;
  double seconds;
  Step after;
};

TEST(LiveSheddingTest, StepsFollowHowFarBehindTheChannelRuns) {
  const std::vector<Event> events = {
      {Event::kBehind, 0.3, Step::kNone},  // opened behind: settling
      {Event::kBehind, 0.4, Step::kNone},
      {Event::kBehind, 0.02, Step::kNone},  // current once: settled
      {Event::kBehind, 0.05, Step::kNone},
      {Event::kBehind, 0.3, Step::kNone},  // one look alone: a thread that lost the CPU
      {Event::kBehind, 0.05, Step::kNone},
      {Event::kBehind, 0.4, Step::kNone},
      {Event::kBehind, 0.35, Step::kNone},  // catching up (a stream's opening)
      {Event::kBehind, 0.2, Step::kNone},
      {Event::kBehind, 0.05, Step::kNone},
      {Event::kBehind, 0.11, Step::kNone},
      {Event::kBehind, 0.115, Step::kNone},
      {Event::kBehind, 0.13, Step::kNone},
      {Event::kBehind, 0.135, Step::kLatePictures},
      {Event::kBehind, 0.145, Step::kLatePictures},
      {Event::kBehind, 0.15, Step::kNonReference},
      {Event::kBehind, 0.10, Step::kNonReference},  // no step down above 40 ms
      {Event::kBehind, 0.05, Step::kNonReference},
      {Event::kBehind, 0.03, Step::kNone},
      {Event::kBehind, 0.17, Step::kNone},
      {Event::kBehind, 0.2, Step::kKeyFramesOnly},
      {Event::kBehind, 0.02, Step::kKeyFramesOnly},  // caught up: waits for a key frame
      {Event::kDecodedOther, 0, Step::kKeyFramesOnly},
      {Event::kDecodedKey, 0, Step::kNone},
      {Event::kBehind, 0.2, Step::kNone},
      {Event::kBehind, 0.21, Step::kKeyFramesOnly},
      {Event::kDecodedKey, 0, Step::kKeyFramesOnly},  // a key frame while still behind
      {Event::kBehind, 0.05, Step::kKeyFramesOnly},   // not caught up yet
      {Event::kDecodedKey, 0, Step::kKeyFramesOnly},
      {Event::kBehind, 0.01, Step::kKeyFramesOnly},
      {Event::kBehind, 0.3, Step::kKeyFramesOnly},
      {Event::kBehind, 0.31, Step::kKeyFramesOnly},  // behind again before the key frame
      {Event::kDecodedKey, 0, Step::kKeyFramesOnly},
  };
  qs71::LiveShedding shedding;
  shedding.Begin(25);
  for (size_t i = 0; i < events.size(); ++i) {
    const Event& event = events[i];
    if (event.kind == Event::kBehind) {
      shedding.Behind(event.seconds);
    } else {
      shedding.Decoded(event.kind == Event::kDecodedKey);
    }
    EXPECT_EQ(shedding.Now(), event.after) << "after event " << i;
  }
}

// A stream that is behind from its opening on sheds after its first second.
TEST(LiveSheddingTest, AStreamBehindFromItsOpeningShedsAfterASecond) {
  qs71::LiveShedding shedding;
  shedding.Begin(25);
  double behind = 0.2;
  for (int look = 0; look < 25; ++look) {
    shedding.Behind(behind += 0.01);
    ASSERT_EQ(shedding.Now(), Step::kNone) << "look " << look;
  }
  shedding.Behind(behind += 0.01);
  shedding.Behind(behind += 0.01);
  EXPECT_EQ(shedding.Now(), Step::kKeyFramesOnly);
}

TEST(LiveSheddingTest, BehindLateEveryOtherPictureIsShedAndCounted) {
  qs71::LiveShedding shedding;
  shedding.Begin(25);
  shedding.Behind(0);  // current: settled
  EXPECT_FALSE(shedding.ShedPicture());
  shedding.Behind(0.13);
  shedding.Behind(0.135);
  const std::vector<bool> shed = {shedding.ShedPicture(), shedding.ShedPicture(),
                                  shedding.ShedPicture(), shedding.ShedPicture()};
  EXPECT_EQ(shed, (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(shedding.Shed(), 2u);
  shedding.Behind(0.5);
  shedding.Behind(0.55);
  EXPECT_FALSE(shedding.ShedPicture()) << "a key frame decoded is shown";
  shedding.Begin(25);  // the stream's next part
  EXPECT_EQ(shedding.Shed(), 2u);
  shedding.ResetCount();
  EXPECT_EQ(shedding.Shed(), 0u);
}

TEST(LiveSheddingTest, OffShedsNothing) {
  qs71::LiveShedding shedding;
  shedding.Behind(5);
  EXPECT_EQ(shedding.Now(), Step::kNone);
  shedding.Begin(25);
  shedding.Behind(0);
  shedding.Behind(5);
  shedding.Behind(6);
  ASSERT_EQ(shedding.Now(), Step::kKeyFramesOnly);
  shedding.Off();
  EXPECT_EQ(shedding.Now(), Step::kNone);
  shedding.Behind(5);
  EXPECT_EQ(shedding.Now(), Step::kNone);
  EXPECT_FALSE(shedding.ShedPicture());
}

// The bound is four frame intervals, within 0.1 and 0.4 s.
TEST(LiveSheddingTest, TheBoundFollowsTheFrameRate) {
  EXPECT_DOUBLE_EQ(qs71::LiveShedding::BoundFor(25), 0.16);
  EXPECT_DOUBLE_EQ(qs71::LiveShedding::BoundFor(60), 0.1);
  EXPECT_DOUBLE_EQ(qs71::LiveShedding::BoundFor(5), 0.4);
  EXPECT_DOUBLE_EQ(qs71::LiveShedding::BoundFor(0), 0.16);  // unknown: 25
  EXPECT_EQ(qs71::LiveShedding::PicturesWithin(25), 5u);
}

// --- The decoder library, slowed -------------------------------------------

constexpr double kFrameMs = 40;

// Sets the seam for its lifetime: every video packet decoded takes this
// much longer.
struct Slowed {
  explicit Slowed(std::chrono::microseconds perPacket) { qs71::SlowDecoding(perPacket); }
  ~Slowed() { qs71::SlowDecoding(0us); }
  Slowed(const Slowed&) = delete;
  Slowed& operator=(const Slowed&) = delete;
};

// What a channel showed: each picture's latency from the push of its bytes.
struct Channel {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Clock::time_point> pushed;  // by frame, of the round pushed now
  std::vector<double> latencyMs;          // of the pictures shown this round
  std::vector<std::string> md5s;
  uint32_t shown = 0;
};

void QS71_CALL OnShown(const DisplayInfo* info) {
  const Clock::time_point now = Clock::now();
  auto* channel = static_cast<Channel*>(info->user);
  std::lock_guard<std::mutex> lock(channel->mutex);
  ++channel->shown;
  channel->md5s.push_back(media::Md5OfYv12(info->frame, info->width, info->height));
  const auto frame = static_cast<size_t>(std::lround(info->stamp / kFrameMs));
  if (frame < channel->pushed.size()) {
    channel->latencyMs.push_back(
        std::chrono::duration<double, std::milli>(now - channel->pushed[frame]).count());
  }
  channel->changed.notify_all();
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

uint32_t ShedOf(int32_t port) {
  unsigned int shed = 0;
  EXPECT_EQ(QS71_Linux_GetShedPictures(port, &shed), 1);
  return shed;
}

// Pushes the clip one picture per push at 25 pictures per second, as a
// camera sends it.
void PushInRealTime(int32_t port, const media::Clip& clip, Channel& channel) {
  const std::vector<uint8_t> bytes = FileBytes(clip.path);
  std::vector<size_t> ends = media::PacketPositions(clip.path);
  ASSERT_FALSE(ends.empty());
  ends.erase(ends.begin());
  ends.push_back(bytes.size());
  {
    std::lock_guard<std::mutex> lock(channel.mutex);
    channel.pushed.assign(ends.size(), Clock::time_point::max());
    channel.latencyMs.clear();
    channel.md5s.clear();
  }
  const Clock::time_point start = Clock::now();
  size_t begin = 0;
  for (size_t frame = 0; frame < ends.size(); ++frame) {
    std::this_thread::sleep_until(start + frame * std::chrono::milliseconds(40));
    {
      std::lock_guard<std::mutex> lock(channel.mutex);
      channel.pushed[frame] = Clock::now();
    }
    ASSERT_EQ(
        QS71_Vexo_InputData(port, bytes.data() + begin, static_cast<uint32_t>(ends[frame] - begin)),
        1);
    begin = ends[frame];
  }
}

// Waits until every picture pushed in the rounds so far was shown or shed.
bool AllAccountedFor(int32_t port, Channel& channel, uint32_t pictures) {
  return testing_support::Eventually(
      [&] {
        const uint32_t shed = ShedOf(port);
        std::lock_guard<std::mutex> lock(channel.mutex);
        return channel.shown + shed >= pictures;
      },
      30s);
}

double MaxOf(const std::vector<double>& values) {
  double most = 0;
  for (double value : values) {
    most = std::max(most, value);
  }
  return most;
}

// Stream open modes: 0 shows each picture as soon as it is decoded, 1 paces
// the pictures by their time stamps.
class SlowedLiveStreamTest : public testing::TestWithParam<int> {};

TEST_P(SlowedLiveStreamTest, StaysWithinItsBoundCountsTrulyAndComesBackToFullRate) {
  // Three seconds, a key frame each second, every frame a reference.
  const media::Clip& clip = media::Make("live.ts", "-c:v libx264 -bf 0 -g 25 -f mpegts", "", 75);
  ASSERT_EQ(clip.frames, 75);
  Channel channel;
  int32_t port = -1;
  ASSERT_EQ(QS71_Vexo_GetPort(&port), 1);
  ASSERT_EQ(QS71_Vexo_SetStreamOpenMode(port, GetParam()), 1);
  ASSERT_EQ(QS71_Vexo_OpenStream(port, nullptr, 0, 1 << 20), 1);
  QS71_Vexo_SetDisplayCallBackEx(port, OnShown, &channel);
  ASSERT_EQ(QS71_Vexo_Play(port, nullptr), 1);
  {
    // 70 ms a picture where 40 ms come between them: without shedding the
    // last picture would be shown more than two seconds after its push.
    const Slowed slowed(70ms);
    ASSERT_NO_FATAL_FAILURE(PushInRealTime(port, clip, channel));
    ASSERT_TRUE(AllAccountedFor(port, channel, 75));
  }
  const uint32_t shed = ShedOf(port);
  {
    std::lock_guard<std::mutex> lock(channel.mutex);
    EXPECT_GT(shed, 0u);
    EXPECT_GT(channel.shown, 3u) << "a key frame each second is shown";
    EXPECT_EQ(channel.shown + shed, 75u);
    EXPECT_EQ(QS71_Vexo_GetPlayedFrames(port), channel.shown);
    EXPECT_LT(MaxOf(channel.latencyMs), 1000) << "shown: " << channel.shown;
  }
  // The load goes: every picture is shown again, from the first on.
  ASSERT_NO_FATAL_FAILURE(PushInRealTime(port, clip, channel));
  ASSERT_TRUE(AllAccountedFor(port, channel, 150));
  {
    std::lock_guard<std::mutex> lock(channel.mutex);
    EXPECT_EQ(channel.md5s, clip.md5s);
    EXPECT_EQ(ShedOf(port), shed);
    EXPECT_EQ(QS71_Vexo_GetPlayedFrames(port), channel.shown);
  }
  EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, SlowedLiveStreamTest, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& mode) {
                           return mode.param == 0 ? "RealTime" : "Paced";
                         });

// A recorded file, and a stream played with pacing off, show every picture
// however slow their decoding.
TEST(SlowedPlayTest, FilesAndUnpacedStreamsShedNothing) {
  const media::Clip& clip = media::Make("short.ts", "-c:v libx264 -bf 0 -g 25 -f mpegts", "", 20);
  ASSERT_EQ(clip.frames, 20);
  const Slowed slowed(70ms);
  for (const bool file : {true, false}) {
    SCOPED_TRACE(file ? "file" : "stream, pacing off");
    Channel channel;
    int32_t port = -1;
    ASSERT_EQ(QS71_Vexo_GetPort(&port), 1);
    if (file) {
      ASSERT_EQ(QS71_Vexo_OpenFile(port, clip.path.c_str()), 1);
    } else {
      ASSERT_EQ(QS71_Vexo_OpenStream(port, nullptr, 0, 1 << 20), 1);
      QS71_Linux_SetPacing(port, 0);
    }
    QS71_Vexo_SetDisplayCallBackEx(port, OnShown, &channel);
    ASSERT_EQ(QS71_Vexo_Play(port, nullptr), 1);
    if (!file) {
      const std::vector<uint8_t> bytes = FileBytes(clip.path);
      ASSERT_EQ(QS71_Vexo_InputData(port, bytes.data(), static_cast<uint32_t>(bytes.size())), 1);
    }
    {
      std::unique_lock<std::mutex> lock(channel.mutex);
      EXPECT_TRUE(channel.changed.wait_for(lock, 30s, [&] { return channel.shown >= 20; }));
      EXPECT_EQ(channel.md5s, clip.md5s);
    }
    EXPECT_EQ(ShedOf(port), 0u);
    EXPECT_EQ(QS71_Vexo_FreePort(port), 1);
  }
}

}  // namespace
