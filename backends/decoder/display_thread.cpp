/*
 * Paces decoded pictures against the playback clock, in a loop that ends when the queue yields no
 * front for the run. It looks at the front without taking it, waits until it is due, then pops it
 * by generation; an empty pop sends it back to look again. A popped picture is either shed as late
 * or goes through Show, which releases sound before calling the host and painting.
 */
#include "display_thread.h"

#include <cmath>

#include "held_value.h"
#include "qs71_linux.h"

namespace qs71 {
namespace {

// Sound is handed to the mixer this far ahead of the picture shown.
constexpr double kSoundLeadSeconds = 0.1;

}  // namespace

void DisplayThread::Run(uint64_t run) {
  PlaybackClock& clock = parts_.clock;
  while (const std::optional<FrontPicture> front =
             parts_.queue.WaitForFront(run, [&clock] { return clock.MayShow(); })) {
    if (front->end) {
      if (parts_.queue.Pop(front->generation)) {
        AtEnd(front->generation);
      }
      continue;
    }
    const PlaybackClock::Timing timing = clock.Due(front->pts, PlaybackClock::Clock::now());
    // The due time holds for one clock epoch; when the epoch changes, the wait ends and the time
    // is worked out anew.
    if (timing.wait &&
        parts_.queue.WaitUntil(timing.due, run, front->generation,
                               [&clock, &timing] { return clock.Epoch() != timing.epoch; })) {
      continue;  // look again at what changed
    }
    std::optional<QueuedPicture> queued = parts_.queue.Pop(front->generation, true);
    if (!queued) {
      continue;
    }
    // Asked after the pop, so the queue's size counts only what waits behind this picture; before
    // it, a lone picture would count itself and be shed.
    if (LateForDisplay()) {
      parts_.shedding.CountShed();
      parts_.queue.GiveBack(std::move(queued->picture.yv12));
      continue;
    }
    clock.Shown();
    Show(std::move(*queued));
  }
}

bool DisplayThread::LateForDisplay() const {
  return parts_.shedding.Now() != LiveShedding::Step::kNone && parts_.source.RealTime() &&
         parts_.queue.Size() > 0;
}

void DisplayThread::AtEnd(uint64_t generation) {
  parts_.sound.Release(generation, -HUGE_VAL, HUGE_VAL);  // the sound's tail
  // A repeated end of one generation still releases sound, but does not call the host again.
  if (announced_ == generation) {
    return;
  }
  announced_ = generation;
  const CallbackSet set = parts_.callbacks.Snapshot();
  if (set.fileEnd != nullptr) {
    set.fileEnd(parts_.port, set.fileEndUser);
  }
}

void DisplayThread::Show(QueuedPicture queued) {
  const uint64_t generation = queued.generation;
  const std::shared_ptr<FileIndex> index = parts_.source.Index();
  const Picture& picture = parts_.shown.Show(&queued.picture, index.get());
  parts_.queue.GiveBack(std::move(queued.picture.yv12));  // the one shown before
  const MediaFormat format = parts_.source.Format();
  // With a time base of 1/90000, pts 180000 gives 2.0 s, so sound up to 2.1 s is released.
  const double shownAt = static_cast<double>(picture.pts) * format.timeBase;
  parts_.sound.Release(generation, shownAt, shownAt + kSoundLeadSeconds);
  const CallbackSet set = parts_.callbacks.Snapshot();
  if (set.display != nullptr) {
    DisplayInfo info{};
    info.port = parts_.port;
    info.frame = picture.yv12.data();
    info.frameSize = static_cast<int32_t>(picture.yv12.size());
    info.width = picture.width;
    info.height = picture.height;
    info.stamp = StampMilliseconds(format.Seconds(picture.pts));
    info.frameType = QS71_FRAME_YV12;
    info.user = set.displayUser;
    set.display(&info);
  }
  parts_.sink.Paint(picture);
}

}  // namespace qs71
