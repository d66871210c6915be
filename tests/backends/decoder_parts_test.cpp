// The decoder library's picture queue, playback clock, port turn, plane copy and arrival gaps on
// their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "arrival_gaps.h"
#include "earlier_pictures.h"
#include "picture_queue.h"
#include "plane_copy.h"
#include "playback_clock.h"
#include "port_control.h"
#include "qs71_linux.h"
#include "ring.h"

namespace {

using namespace std::chrono_literals;
using qs71::EarlierPictures;
using qs71::Picture;
using qs71::PictureQueue;
using qs71::PlaybackClock;

// The default of 6 bytes is one 2 x 2 picture in YV12: four luma bytes and one of each chroma. The
// size matters where the queue weighs pictures against its byte cap, so tests of order or
// generation leave it alone.
qs71::QueuedPicture PictureOf(uint64_t generation, int64_t pts, size_t bytes = 6) {
  qs71::QueuedPicture queued;
  queued.generation = generation;
  queued.picture.pts = pts;
  queued.picture.yv12.resize(bytes);
  return queued;
}

// The queue of a run, with the generations its hook was told of.
class PictureQueueTest : public testing::Test {
 protected:
  std::vector<uint64_t> told_;
  // The hook appends to told_, so told_ must stay declared above queue_, and run_ below it because
  // its initialiser calls the queue. BeginRun does not reach the hook: the tests expect told_ to
  // hold the generations of their restarts and nothing else.
  PictureQueue queue_{[this](uint64_t generation) { told_.push_back(generation); }};
  uint64_t run_ = queue_.BeginRun();
};

// Two pictures are queued under the first generation, then a seek raises the generation by one.
// The rest checks both sides of that change: the old number is refused for Push and Pop, while the
// new one carries the seek and accepts pictures.
TEST_F(PictureQueueTest, ARestartDropsWhatIsQueuedAndRefusesPicturesOfTheGenerationBefore) {
  const std::optional<qs71::DecodeWork> first = queue_.NextWork(run_);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(queue_.Push(PictureOf(first->generation, 10), run_));
  ASSERT_TRUE(queue_.Push(PictureOf(first->generation, 20), run_));

  qs71::Restart seek;
  seek.seekPts = 500;
  queue_.Start(seek);

  EXPECT_EQ(queue_.Size(), 0u);
  EXPECT_FALSE(queue_.Current(first->generation));
  EXPECT_FALSE(queue_.Push(PictureOf(first->generation, 30), run_));  // decoded before the seek
  const std::optional<qs71::DecodeWork> second = queue_.NextWork(run_);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->generation, first->generation + 1);
  EXPECT_EQ(second->seekPts, std::optional<int64_t>(500));
  EXPECT_EQ(told_, std::vector<uint64_t>{second->generation});
  // The seek is taken once.
  EXPECT_FALSE(queue_.NextWork(run_)->seekPts.has_value());
  EXPECT_TRUE(queue_.Push(PictureOf(second->generation, 500), run_));
  // Asking with the old generation yields nothing and must also leave the queued picture in place,
  // since the next line still takes it out with the right generation.
  EXPECT_FALSE(queue_.Pop(first->generation).has_value());
  EXPECT_EQ(queue_.Pop(second->generation)->picture.pts, 500);
}

// Three restarts arrive before the decoder asks for work, and it gets one piece of work for all of
// them. The later seek replaces the earlier one (9, not 7), but the flush asked for by the first
// restart survives the two that did not ask for it.
TEST_F(PictureQueueTest, RestartsNotYetTakenLeaveTheLastSeekAndEveryFlush) {
  qs71::Restart flush;
  flush.flushDecoder = true;
  queue_.Start(flush);
  qs71::Restart seek;
  seek.seekPts = 7;
  queue_.Start(seek);
  seek.seekPts = 9;
  queue_.Start(seek);

  const std::optional<qs71::DecodeWork> work = queue_.NextWork(run_);
  ASSERT_TRUE(work.has_value());
  EXPECT_EQ(work->seekPts, std::optional<int64_t>(9));
  EXPECT_TRUE(work->flushDecoder);
  // Merging affects what the decoder is handed, not the hook: it is told of each restart as it
  // happens, so three calls to Start give 1, 2 and 3.
  EXPECT_EQ(told_, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_FALSE(queue_.NextWork(run_)->flushDecoder);
}

// One request and the depth it must give. A request of 0 still gives 1, and so does a picture too
// large for the cap: 30000 x 30000 is 1350000000 bytes, of which none fits in 256 MiB. With a size
// of 0 x 0 there is nothing to weigh, so the request of 20 stands.
struct DepthCase {
  uint32_t buffers;
  int32_t width;
  int32_t height;
  size_t depth;
};

class QueueDepthTest : public testing::TestWithParam<DepthCase> {};

TEST_P(QueueDepthTest, IsTheBufferCountWithinTheByteCap) {
  PictureQueue queue([](uint64_t) {});
  queue.SetDepth(GetParam().buffers);
  queue.SetPictureSize(GetParam().width, GetParam().height);
  EXPECT_EQ(queue.Depth(), GetParam().depth);
}

// 7680 x 4320 pictures are 49766400 bytes: five fit in 256 MiB.
INSTANTIATE_TEST_SUITE_P(Cases, QueueDepthTest,
                         testing::Values(DepthCase{20, 0, 0, 20}, DepthCase{5, 704, 576, 5},
                                         DepthCase{0, 704, 576, 1},
                                         DepthCase{1000, 704, 576, QS71_MAX_DISPLAY_BUFFERS},
                                         DepthCase{20, 7680, 4320, 5}, DepthCase{3, 7680, 4320, 3},
                                         DepthCase{20, 30000, 30000, 1}));

// The announced 704 x 576 would let hundreds of pictures fit, but the one pushed holds 49766400
// bytes, so the cap must follow the larger size and allow five. SetDepth is not called, so this
// also relies on a default depth of at least five.
TEST_F(PictureQueueTest, APictureLargerThanTheSourceSaysBoundsTheDepth) {
  queue_.SetPictureSize(704, 576);
  const uint64_t generation = queue_.NextWork(run_)->generation;
  ASSERT_TRUE(queue_.Push(PictureOf(generation, 0, size_t{7680} * 4320 * 3 / 2), run_));
  EXPECT_EQ(queue_.Depth(), 5u);
}

// With a depth of 2, two pushes fill the queue and NextWork must block in another thread. The 100
// ms timeout shows that it waits; the 30 s limits are upper bounds for slow machines and cost
// nothing when the wait ends promptly.
TEST_F(PictureQueueTest, TheDecoderWaitsForRoomAndARunEndsItsWaits) {
  queue_.SetDepth(2);
  const uint64_t generation = queue_.NextWork(run_)->generation;
  ASSERT_TRUE(queue_.Push(PictureOf(generation, 1), run_));
  ASSERT_TRUE(queue_.Push(PictureOf(generation, 2), run_));

  std::future<std::optional<qs71::DecodeWork>> waiting =
      std::async(std::launch::async, [this] { return queue_.NextWork(run_); });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);  // full: it waits
  ASSERT_TRUE(queue_.Pop(generation).has_value());
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(waiting.get().has_value());

  // Picture 2 is still queued, so this third one fills the queue again and the next NextWork has
  // to wait for room.
  ASSERT_TRUE(queue_.Push(PictureOf(generation, 3), run_));
  std::future<std::optional<qs71::DecodeWork>> stopped =
      std::async(std::launch::async, [this] { return queue_.NextWork(run_); });
  // The other thread may or may not have reached its wait by now. Both orders must give the same
  // result: NextWork returns empty, and later pushes with this run are refused.
  queue_.EndRun();
  ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(stopped.get().has_value());
  EXPECT_FALSE(queue_.Push(PictureOf(generation, 4), run_));
}

TEST_F(PictureQueueTest, AnEndedGenerationWaitsForARestartAndItsMarkerIsShownLast) {
  const uint64_t generation = queue_.NextWork(run_)->generation;
  ASSERT_TRUE(queue_.Push(PictureOf(generation, 1), run_));
  // Ending the generation queues a marker behind the pictures already there. The display therefore
  // takes picture 1 first, with end unset, and then the marker with end set.
  queue_.End(generation, true);

  std::future<std::optional<qs71::DecodeWork>> waiting =
      std::async(std::launch::async, [this] { return queue_.NextWork(run_); });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  EXPECT_FALSE(queue_.Pop(generation)->end);
  EXPECT_TRUE(queue_.Pop(generation)->end);
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);  // room, but ended
  // Popping made room, but an ended generation has nothing more to decode, so room alone does not
  // release the decoder. A restart does, even one that asks for no seek and no flush, because it
  // opens the next generation.
  queue_.Start(qs71::Restart{});
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(waiting.get()->generation, generation + 1);
}

TEST_F(PictureQueueTest, BackwardGroupsQueueNewestFirstWhileTheDirectionHolds) {
  qs71::Restart backward;
  backward.backward = true;
  backward.backwardFrom = 49;
  queue_.Start(backward);
  const qs71::DecodeWork work = *queue_.NextWork(run_);
  EXPECT_TRUE(work.backward);
  EXPECT_EQ(work.backwardFrom, 49);

  std::deque<qs71::Picture> group(3);
  group[0].pts = 47;
  group[1].pts = 48;
  group[2].pts = 49;
  // The group is in display order, 47 to 49, and is queued from its back, so it pops as 49, 48,
  // 47. The third argument, 46, is where the next group backwards has to end, and it comes back as
  // backwardFrom in the next work.
  ASSERT_TRUE(queue_.PushBackward(group, work.generation, 46, run_));
  EXPECT_EQ(queue_.NextWork(run_)->backwardFrom, 46);
  EXPECT_EQ(queue_.Pop(work.generation)->picture.pts, 49);
  EXPECT_EQ(queue_.Pop(work.generation)->picture.pts, 48);
  EXPECT_EQ(queue_.Pop(work.generation)->picture.pts, 47);

  qs71::Restart forward;
  forward.seekPts = 0;
  queue_.Start(forward);
  // The generation given here is the current one, so it is not staleness that refuses the group:
  // the restart turned the direction forward, and a backward group no longer belongs in the queue.
  EXPECT_FALSE(queue_.PushBackward(group, work.generation + 1, 43, run_));
  EXPECT_FALSE(queue_.NextWork(run_)->backward);
  EXPECT_EQ(queue_.Size(), 0u);
}

TEST_F(PictureQueueTest, TheDisplayWaitsForAPictureItMayShow) {
  const uint64_t generation = queue_.NextWork(run_)->generation;
  // Declared before the future on purpose. A future from std::async waits for its thread when
  // destroyed, and locals go in reverse order, so the flag outlives the thread that reads it.
  std::atomic<bool> mayShow{false};
  std::future<std::optional<qs71::FrontPicture>> waiting = std::async(std::launch::async, [&] {
    return queue_.WaitForFront(run_, [&] { return mayShow.load(); });
  });
  ASSERT_TRUE(queue_.Push(PictureOf(generation, 40), run_));
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  mayShow = true;
  // The predicate reads a flag the queue knows nothing of, so changing the flag does not notify
  // the waiting thread. Whoever changes what such a predicate depends on has to call Wake
  // afterwards.
  queue_.Wake();
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
  const std::optional<qs71::FrontPicture> front = waiting.get();
  ASSERT_TRUE(front.has_value());
  EXPECT_EQ(front->pts, 40);
  EXPECT_EQ(front->generation, generation);
  EXPECT_FALSE(front->end);
}

// A clock of 25 frames per second in milliseconds, with the wakes it made.
class PlaybackClockTest : public testing::Test {
 protected:
  // Time stamps count in units of 0.001 s, so one frame at 25 per second is 40 units, the step
  // used between neighbouring pictures in these tests.
  void SetUp() override { clock_.SetFormat(0.001, 25); }

  int wakes_ = 0;
  PlaybackClock clock_{[this] {
    ++wakes_;
    // Woken without the clock's lock: it may be read from here.
    clock_.MayShow();
  }};
  // Due takes the present time as an argument, so the tests pass times relative to this fixed
  // point and check pacing without sleeping.
  const PlaybackClock::Clock::time_point start_ = PlaybackClock::Clock::now();
};

// Due times come from floating-point seconds turned into clock ticks, so an exact comparison could
// fail on rounding alone; one microsecond is allowed either way.
void ExpectNear(PlaybackClock::Clock::time_point due, PlaybackClock::Clock::time_point expected) {
  EXPECT_LE(std::chrono::abs(due - expected), 1us)
      << std::chrono::duration<double, std::micro>(due - expected).count() << " us off";
}

// The level is an exponent of two: the speed is 2 to the power of level, so 4 is sixteen times
// normal and -4 is one sixteenth.
struct Pace {
  int level;
  bool reverse;
};

class ClockPacingTest : public PlaybackClockTest, public testing::WithParamInterface<Pace> {};

TEST_P(ClockPacingTest, TheNextFrameIsDueOneIntervalOverTheSpeedAfterTheAnchor) {
  const Pace pace = GetParam();
  ASSERT_EQ(clock_.ChangeSpeed(pace.level), QS71_OK);
  clock_.SetReverse(pace.reverse);
  const int64_t anchor = 1000;
  const int64_t next = pace.reverse ? anchor - 40 : anchor + 40;
  const PlaybackClock::Timing first = clock_.Due(anchor, start_);
  ASSERT_TRUE(first.wait);
  ExpectNear(first.due, start_);
  // Asked 1 ms after the anchor, the answer must still be counted from the anchor. Counting from
  // the moment of asking would add that delay to each frame and playback would drift.
  const PlaybackClock::Timing second = clock_.Due(next, start_ + 1ms);
  ASSERT_TRUE(second.wait);
  // At level 4 the 40 ms frame lasts 40 / 16 = 2.5 ms, and at level -4 it lasts 40 x 16 = 640 ms.
  // Playing backward changes the next stamp from 1040 to 960 but not the length of the wait.
  const double interval = 0.040 / std::ldexp(1.0, pace.level);
  ExpectNear(second.due, start_ + std::chrono::duration_cast<PlaybackClock::Clock::duration>(
                                      std::chrono::duration<double>(interval)));
  EXPECT_EQ(clock_.Level(), pace.level);
}

INSTANTIATE_TEST_SUITE_P(Speeds, ClockPacingTest,
                         testing::Values(Pace{-4, false}, Pace{-2, false}, Pace{0, false},
                                         Pace{1, false}, Pace{4, false}, Pace{-4, true},
                                         Pace{0, true}, Pace{4, true}),
                         [](const testing::TestParamInfo<Pace>& pace) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and needs each to be unique, so the sign becomes a word: level
                           // -4 forward reads ForwardSlower4 and level 0 reads ForwardFaster0.
                           return std::string(pace.param.reverse ? "Backward" : "Forward") +
                                  (pace.param.level < 0 ? "Slower" : "Faster") +
                                  std::to_string(std::abs(pace.param.level));
                         });

// ChangeSpeed adds to the level: 0 + 4 reaches the upper limit, and 4 - 8 reaches the lower one at
// -4. A step beyond either limit returns the limit error and leaves the level where it was.
TEST_F(PlaybackClockTest, SpeedStopsAtOneSixteenthAndSixteen) {
  EXPECT_EQ(clock_.ChangeSpeed(4), QS71_OK);
  EXPECT_EQ(clock_.ChangeSpeed(1), QS71_ERR_LIMIT);
  EXPECT_EQ(clock_.Level(), 4);
  EXPECT_EQ(clock_.ChangeSpeed(-8), QS71_OK);
  EXPECT_EQ(clock_.ChangeSpeed(-1), QS71_ERR_LIMIT);
  EXPECT_EQ(clock_.Level(), -4);
  EXPECT_FALSE(clock_.Normal());
  clock_.Reset();
  EXPECT_TRUE(clock_.Normal());
}

TEST_F(PlaybackClockTest, ATimeStampFarFromTheClockIsShownAtOnceAndAnchorsIt) {
  ASSERT_TRUE(clock_.Due(0, start_).wait);
  // One hour later in the stream, a moment later in time.
  EXPECT_FALSE(clock_.Due(3600000, start_ + 40ms).wait);
  const PlaybackClock::Timing next = clock_.Due(3600040, start_ + 41ms);
  ASSERT_TRUE(next.wait);
  // The picture that jumped became the new anchor at the time it was shown, start_ + 40 ms. The
  // next one is 40 units later, hence 80 ms; against the old anchor it would be due an hour on.
  ExpectNear(next.due, start_ + 80ms);
}

TEST_F(PlaybackClockTest, PausedOrUnpacedPicturesAreDueAtOnce) {
  clock_.SetPaced(false);
  EXPECT_FALSE(clock_.Due(0, start_).wait);
  clock_.SetPaced(true);
  // Pausing does not work through Due, which asks for no wait here. What holds pictures back
  // during a pause is MayShow, so a picture let through by a step appears without delay.
  clock_.Pause(true);
  EXPECT_FALSE(clock_.Due(0, start_).wait);
}

// A thread sleeping until a due time can compare epochs to learn that the time no longer holds.
// Some of these calls set what is already set, such as SetPaced(true) on a clock that paces by
// default, and they too must change the epoch and wake exactly once.
TEST_F(PlaybackClockTest, EveryChangeThatMakesADueTimeWrongEndsTheWaitAndWakes) {
  const std::vector<std::function<void()>> changes = {
      [this] { clock_.Pause(true); },       [this] { clock_.Pause(false); },
      [this] { clock_.ChangeSpeed(1); },    [this] { clock_.SetPaced(true); },
      [this] { clock_.SetReverse(false); }, [this] { clock_.Restart(); },
      [this] { clock_.ShowOne(); },         [this] { clock_.Reset(); },
  };
  for (size_t each = 0; each < changes.size(); ++each) {
    const uint64_t epoch = clock_.Epoch();
    const int wakes = wakes_;
    changes[each]();
    EXPECT_NE(clock_.Epoch(), epoch) << "change " << each;
    EXPECT_EQ(wakes_, wakes + 1) << "change " << each;
  }
}

TEST_F(PlaybackClockTest, StepsShowOnePictureEachWhilePaused) {
  EXPECT_TRUE(clock_.MayShow());
  clock_.Pause(true);
  EXPECT_FALSE(clock_.MayShow());
  clock_.AddStep();
  clock_.AddStep();
  EXPECT_TRUE(clock_.MayShow());
  // Each step pays for one picture and Shown uses it up: two steps allow two pictures, and the
  // third check is refused.
  clock_.Shown();
  EXPECT_TRUE(clock_.MayShow());
  clock_.Shown();
  EXPECT_FALSE(clock_.MayShow());
  // A seek while paused shows the frame it reaches, and only that one.
  clock_.AddStep();
  clock_.AddStep();
  // ShowOne replaces the steps still waiting instead of adding to them. Two steps are pending
  // here, yet one call of Shown is enough to close the gate again.
  clock_.ShowOne();
  clock_.Shown();
  EXPECT_FALSE(clock_.MayShow());
  clock_.Pause(false);
  clock_.ShowOne();
  EXPECT_TRUE(clock_.MayShow());
  EXPECT_FALSE(clock_.Paused());
}

}  // namespace

namespace {

// Five values in and out of a block of three leave the front at the third slot (5 mod 3 = 2), so
// 5, 6 and 7 then fill the block round its end. Adding 8 forces it to grow, and the values must be
// laid out again from the front, not copied slot by slot.
TEST(RingTest, KeepsItsOrderAcrossTheEndOfItsBlockAndWhenItGrows) {
  qs71::Ring<int> ring(3);
  std::vector<int> out;
  for (int value = 0; value < 5; ++value) {  // wraps round the block of three
    ring.push_back(value);
    out.push_back(ring.take_front());
  }
  ring.push_back(5);
  ring.push_back(6);
  ring.push_back(7);
  ring.push_back(8);  // grows while wrapped
  EXPECT_EQ(ring.size(), 4u);
  std::vector<int> dropped;
  ring.clear([&](int value) { dropped.push_back(value); });
  EXPECT_EQ(out, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(dropped, (std::vector<int>{5, 6, 7, 8}));
  EXPECT_TRUE(ring.empty());
}

// Comparing data() shows that the same memory goes round, with no fresh allocation or copy. An
// empty store is reported by a buffer of capacity 0, so callers tell the two apart by capacity and
// not by size.
TEST_F(PictureQueueTest, BuffersGivenBackAreTakenAgainAndDroppedPicturesGiveTheirs) {
  queue_.SetDepth(2);
  EXPECT_EQ(queue_.TakeBuffer().capacity(), 0u);  // none yet
  qs71::PictureBytes shown(6000);
  const uint8_t* memory = shown.data();
  queue_.GiveBack(std::move(shown));
  qs71::PictureBytes taken = queue_.TakeBuffer();
  EXPECT_EQ(taken.data(), memory);
  EXPECT_EQ(taken.size(), 6000u);  // as it was: refilled without clearing

  const uint64_t generation = queue_.NextWork(run_)->generation;
  qs71::QueuedPicture queued = PictureOf(generation, 1);
  queued.picture.yv12 = std::move(taken);
  ASSERT_TRUE(queue_.Push(std::move(queued), run_));
  queue_.Start(qs71::Restart{});  // a seek drops the picture, not its buffer
  // The buffer taken here is a temporary and is freed at the end of the statement, so the store is
  // empty again before the count below begins.
  EXPECT_EQ(queue_.TakeBuffer().data(), memory);

  // Kept at most for a full queue, the picture shown and the one decoded.
  for (int each = 0; each < 6; ++each) {
    // Six buffers are offered at a depth of 2. The limit is 2 queued + 1 shown + 1 being decoded =
    // 4, so two of them are let go.
    queue_.GiveBack(qs71::PictureBytes(10));
  }
  int kept = 0;
  while (queue_.TakeBuffer().capacity() > 0) {
    ++kept;
  }
  EXPECT_EQ(kept, 4);
  queue_.GiveBack(qs71::PictureBytes(10));
  queue_.Reset();  // a closed port keeps none
  EXPECT_EQ(queue_.TakeBuffer().capacity(), 0u);
}

// The pictures kept from a seek for a step back.
class EarlierPicturesTest : public testing::Test {
 protected:
  // A 1080p picture: four are kept of it.
  static Picture Decoded(int64_t pts) {
    // Each byte holds the time stamp, which lets Kept and givenBack tell whose buffer they are
    // looking at. The stamp is cut to 8 bits, so tests should keep it below 256.
    Picture picture;
    picture.yv12.assign(size_t{1920} * 1080 * 3 / 2, static_cast<uint8_t>(pts));
    picture.width = 1920;
    picture.height = 1080;
    picture.pts = pts;
    return picture;
  }
  std::vector<int64_t> Kept(int64_t from, int64_t to) const {
    std::vector<int64_t> found;
    for (int64_t pts = from; pts <= to; ++pts) {
      if (const Picture* picture = earlier.Find(pts)) {
        EXPECT_EQ(picture->yv12.front(), static_cast<uint8_t>(pts));
        found.push_back(pts);
      }
    }
    return found;
  }

  std::vector<int64_t> givenBack;  // the first byte of each buffer given back
  EarlierPictures earlier{[this](EarlierPictures::Buffer buffer) {
    givenBack.push_back(buffer.empty() ? -1 : buffer.front());
  }};
};

TEST_F(EarlierPicturesTest, KeepsTheLastPicturesBeforeTheTargetOnceItIsReached) {
  // The arguments are the first stamp wanted, the key frame's stamp and the target. Of 0 to 9, the
  // last four before the target 10 stay and 0 to 5 are handed back in order. Nothing can be found
  // until Reached, because an unfinished seek may still be abandoned.
  earlier.Begin(6, 0, 10);
  EXPECT_EQ(earlier.WantedFrom(10), 6);
  for (int64_t pts = 0; pts < 10; ++pts) {
    earlier.Offer(Decoded(pts));
  }
  EXPECT_EQ(Kept(0, 20), std::vector<int64_t>{}) << "kept before the target was reached";
  earlier.Reached();
  EXPECT_EQ(Kept(0, 20), (std::vector<int64_t>{6, 7, 8, 9}));
  EXPECT_EQ(givenBack, (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(earlier.WantedFrom(10), 10);
}

TEST_F(EarlierPicturesTest, AnAbandonedSeekLeavesWhatTheSeekBeforeKept) {
  earlier.Begin(6, 0, 10);
  for (int64_t pts = 6; pts < 10; ++pts) {
    earlier.Offer(Decoded(pts));
  }
  earlier.Reached();
  earlier.Begin(2, 0, 6);
  earlier.Offer(Decoded(2));
  earlier.Offer(Decoded(3));
  // Beginning again before Reached gives up the pictures gathered so far: the buffers of 2 and 3
  // go back through the hook, while 6 to 9 from the completed seek can still be found.
  earlier.Begin(4, 0, 8);  // another seek before 6 was reached
  EXPECT_EQ(Kept(0, 20), (std::vector<int64_t>{6, 7, 8, 9}));
  EXPECT_EQ(givenBack, (std::vector<int64_t>{2, 3}));
  earlier.Clear();
  EXPECT_EQ(Kept(0, 20), std::vector<int64_t>{});
}

TEST_F(EarlierPicturesTest, PicturesBeforeTheKeyFrameOrPastTheCountAreNotKept) {
  // Leading pictures of an open group come out before their key frame.
  earlier.Begin(0, 5, 12);
  // The wanted start is 0, but the key frame at 5 is later, so 5 is the answer. Pictures 3 and 4
  // are returned for lying before it; of the seven from 5 to 11, four may stay, so 5, 6 and 7 are
  // returned as well.
  EXPECT_EQ(earlier.WantedFrom(12), 5);
  for (const int64_t pts : {3, 4, 5, 6, 7, 8, 9, 10, 11}) {
    earlier.Offer(Decoded(pts));
  }
  earlier.Reached();
  EXPECT_EQ(Kept(0, 20), (std::vector<int64_t>{8, 9, 10, 11}));
  EXPECT_EQ(givenBack, (std::vector<int64_t>{3, 4, 5, 6, 7}));
}

// Four is the most kept, however small the picture. Four 1080p pictures take 4 x 3110400 =
// 12441600 bytes, exactly one picture of 3840 x 2160, which is why that size gets a count of 1. A
// size of zero gives none.
TEST_F(EarlierPicturesTest, TheCountFallsWithThePictureSize) {
  EXPECT_EQ(EarlierPictures::CountFor(size_t{704} * 576 * 3 / 2), 4u);
  EXPECT_EQ(EarlierPictures::CountFor(size_t{1920} * 1080 * 3 / 2), 4u);
  EXPECT_EQ(EarlierPictures::CountFor(size_t{3840} * 2160 * 3 / 2), 1u);
  EXPECT_EQ(EarlierPictures::CountFor(0), 0u);
}

}  // namespace

namespace {

using qs71::PortControl;

// Who asks for a port's turn while another thread holds it, and what that
// holder is doing: a port thread meets a join by refusal (the join waits
// for it), anyone else waits for the turn and gets it.
struct TurnCase {
  const char* name;
  bool holderJoins;
  bool askerOnPortThread;
  bool refused;
};

class PortControlTest : public testing::TestWithParam<TurnCase> {};

TEST_P(PortControlTest, ASecondControlWaitsOrIsRefused) {
  const TurnCase& test = GetParam();
  PortControl control;
  std::promise<void> holding;
  std::promise<void> release;
  std::thread holder([&] {
    const PortControl::Turn turn(control, false);
    EXPECT_TRUE(turn.Held());
    if (test.holderJoins) {
      control.Joining();
    }
    // Signalled after Joining, so the asking thread is sure to meet the holder in the state the
    // case describes.
    holding.set_value();
    release.get_future().wait();
  });
  holding.get_future().wait();
  std::future<bool> asked = std::async(std::launch::async, [&] {
    const PortControl::Turn turn(control, test.askerOnPortThread);
    return turn.Held();
  });
  if (test.refused) {
    // The holder is released after this line, so the refusal has to arrive while the turn is still
    // held. An asker that waited instead would hang the test here.
    EXPECT_FALSE(asked.get());
    release.set_value();
  } else {
    EXPECT_EQ(asked.wait_for(30ms), std::future_status::timeout);  // waits for the holder
    release.set_value();
    EXPECT_TRUE(asked.get());
  }
  holder.join();
}

INSTANTIATE_TEST_SUITE_P(Turns, PortControlTest,
                         testing::Values(TurnCase{"PortThreadMeetsAJoin", true, true, true},
                                         TurnCase{"PortThreadMeetsAControl", false, true, false},
                                         TurnCase{"HostThreadMeetsAJoin", true, false, false},
                                         TurnCase{"HostThreadMeetsAControl", false, false, false}),
                         [](const testing::TestParamInfo<TurnCase>& param) {
                           return std::string(param.param.name);
                         });

// A port thread already waiting for the turn when its holder comes to a
// join is turned away then, not left waiting for the join that waits for it.
TEST(PortControlTurnTest, APortThreadWaitingWhenTheHolderJoinsIsRefused) {
  PortControl control;
  std::promise<void> held;
  std::promise<void> join;
  std::promise<void> done;
  std::thread holder([&] {
    const PortControl::Turn turn(control, false);
    held.set_value();
    join.get_future().wait();
    control.Joining();
    done.get_future().wait();
  });
  held.get_future().wait();
  std::future<bool> waiting = std::async(std::launch::async, [&] {
    const PortControl::Turn turn(control, true);
    return turn.Held();
  });
  EXPECT_EQ(waiting.wait_for(30ms), std::future_status::timeout);
  join.set_value();
  // The holder keeps its turn until done is set further down, so an answer at this point can come
  // from Joining alone and not from the turn being released.
  EXPECT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  done.set_value();
  holder.join();
}

// The holder asking again from inside its own control is refused; a join
// told by a thread that holds no turn changes nothing.
TEST(PortControlTurnTest, TheHolderAskingAgainIsRefused) {
  PortControl control;
  control.Joining();
  // Asking as a port thread makes the call above count: had Joining taken effect without a turn,
  // this request would be refused. The inner request comes from the same thread, where waiting
  // could never end.
  const PortControl::Turn outer(control, true);
  const PortControl::Turn inner(control, false);
  EXPECT_TRUE(outer.Held());
  EXPECT_FALSE(inner.Held());
}

}  // namespace

namespace {

// Rows of a plane copied into narrower rows of a picture, starting on and
// off the copy's store size; what lies past each row is left alone.
struct PlaneCopyCase {
  int32_t bytesWide;
  size_t destinationOffset;
};

class PlaneCopyTest : public testing::TestWithParam<PlaneCopyCase> {};

TEST_P(PlaneCopyTest, BothKindsCopyTheRowsExactlyAndNothingElse) {
  constexpr int32_t kRows = 3;
  constexpr uint8_t kUntouched = 0xA5;
  const int32_t width = GetParam().bytesWide;
  // The two strides differ from the width and from each other, so using the width or the wrong
  // stride to step between rows shows up from the second row on.
  const ptrdiff_t sourceStride = width + 37;
  const ptrdiff_t destinationStride = width + 5;
  std::vector<uint8_t> source(static_cast<size_t>(sourceStride * kRows));
  for (size_t i = 0; i < source.size(); ++i) {
    // Multiples of 7 alone would repeat every 256 bytes. Adding i / 251 shifts the pattern as it
    // goes on, so bytes taken from the wrong row or offset are unlikely to match.
    source[i] = static_cast<uint8_t>(i * 7 + i / 251);
  }
  for (const qs71::CopyKind kind : {qs71::CopyKind::kCached, qs71::CopyKind::kStreamed}) {
    std::vector<uint8_t> copied(
        GetParam().destinationOffset + static_cast<size_t>(destinationStride * kRows), kUntouched);
    uint8_t* to = copied.data() + GetParam().destinationOffset;
    qs71::CopyPlane(to, destinationStride, source.data(), sourceStride, width, kRows, kind);
    for (int32_t row = 0; row < kRows; ++row) {
      const uint8_t* rowCopied = to + row * destinationStride;
      EXPECT_TRUE(std::equal(rowCopied, rowCopied + width, source.data() + row * sourceStride))
          << "row " << row;
      EXPECT_TRUE(std::all_of(rowCopied + width, rowCopied + destinationStride,
                              [](uint8_t byte) { return byte == kUntouched; }))
          << "past row " << row;
    }
    // The bytes before the offset are a guard in front of the first row, catching a copy that
    // rounds its start down to an aligned address.
    EXPECT_TRUE(std::all_of(copied.begin(), copied.begin() + GetParam().destinationOffset,
                            [](uint8_t byte) { return byte == kUntouched; }));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, PlaneCopyTest,
                         testing::Values(PlaneCopyCase{1, 0}, PlaneCopyCase{15, 1},
                                         PlaneCopyCase{16, 0}, PlaneCopyCase{17, 9},
                                         PlaneCopyCase{31, 15}, PlaneCopyCase{100, 3},
                                         PlaneCopyCase{1920, 0}, PlaneCopyCase{1920, 7}));

struct GapsCase {
  const char* name;
  std::vector<int> gaps;  // ms from one read's arrival to the next one's; 0: the same block again
  int typical;            // ms
};

class ArrivalGapsTest : public testing::TestWithParam<GapsCase> {};

TEST_P(ArrivalGapsTest, TypicalIsTheMedianOfTheLastGapsBetweenBlocks) {
  qs71::ArrivalGaps gaps;
  auto arrived = qs71::ArrivalGaps::Clock::time_point{} + 1h;
  // The first arrival has nothing before it and makes no gap, so the case without further reads
  // expects a typical gap of zero.
  gaps.Note(arrived);
  for (const int gap : GetParam().gaps) {
    arrived += std::chrono::milliseconds(gap);
    gaps.Note(arrived);
  }
  EXPECT_EQ(gaps.Typical(), std::chrono::milliseconds(GetParam().typical));
}

// Repeats the pattern as a whole: {1, 2} twice gives 1, 2, 1, 2, which keeps the rhythm of bursts
// and silences.
std::vector<int> Repeated(std::vector<int> gaps, int times) {
  std::vector<int> all;
  for (int i = 0; i < times; ++i) {
    all.insert(all.end(), gaps.begin(), gaps.end());
  }
  return all;
}

std::vector<int> Joined(std::vector<int> first, const std::vector<int>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// Zero gaps are left out: counting them in the block read in pieces would give 0, not 144. Five
// rounds of bursts have a median of 1 although their mean is 601, and an even split takes the
// lower value. The change of rhythm needs a window under 30 gaps: with 15 of each, the even split
// would still answer 5.
INSTANTIATE_TEST_SUITE_P(
    Rhythms, ArrivalGapsTest,
    testing::Values(GapsCase{"OneBlock", {}, 0}, GapsCase{"Steady", Repeated({144}, 6), 144},
                    GapsCase{"ABlockReadInPieces", {144, 0, 0, 144, 0, 144}, 144},
                    GapsCase{"BurstsAndSilences", Repeated({1, 2, 1, 1, 3000}, 5), 1},
                    GapsCase{"AnEvenSplitLeansShort", {10, 1000}, 10},
                    GapsCase{"ANewRhythmReplacesTheOld",
                             Joined(Repeated({5}, 30), Repeated({100}, 15)), 100}),
    [](const testing::TestParamInfo<GapsCase>& rhythm) { return std::string(rhythm.param.name); });

}  // namespace
