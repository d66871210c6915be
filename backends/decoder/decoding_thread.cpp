#include "decoding_thread.h"

#include <cmath>
#include <deque>

#include "held_value.h"
#include "outside/yv12_layout.h"
#include "qs71_linux.h"

namespace qs71 {

void DecodingThread::Run(uint64_t run) {
  // No stamp is below this, so a new run starts without skipping pictures.
  skipBefore_ = INT64_MIN;
  earlier_.Clear();  // of the file played before
  while (const std::optional<DecodeWork> work = parts_.queue.NextWork(run)) {
    VideoFile* file = parts_.source.File();
    if (file == nullptr) {
      // A pushed stream is opened here, where waiting for its first bytes
      // holds up no one.
      if (!OpenPart(work->generation, run)) {
        // OpenPart has already ended this generation in the queue; the loop waits for the next
        // order.
        continue;
      }
      file = parts_.source.File();
    }
    if (work->flushDecoder) {
      file->Flush();
    }
    if (work->backward) {
      Backward(*work, *file, run);
    } else if (work->seekPts) {
      Seek(*work, *file, run);
    } else {
      Forward(*work, *file, run);
    }
  }
  earlier_.Clear();
}

void DecodingThread::Seek(const DecodeWork& work, VideoFile& file, uint64_t run) {
  const std::shared_ptr<FileIndex> index = parts_.source.Index();
  int64_t target = *work.seekPts;
  // Without a finished index neither the key frame nor its place in the file is known. The file
  // gets the bare target with -1 for the position, and Forward skips up to the target.
  if (index == nullptr || !index->Ready()) {
    earlier_.Abandon();
    skipBefore_ = target;
    file.Seek(target, -1);
    return;
  }
  int64_t frame = index->FrameOf(target);
  if (const Picture* kept = earlier_.Find(target)) {
    if (!QueueKept(*kept, work.generation, run)) {
      // A newer generation has overtaken this seek, so the file is not moved for it.
      return;
    }
    // Decoding goes on after it; past the last frame nothing more is queued.
    ++frame;
    target = frame < index->Frames() ? index->PtsOf(frame) : index->PtsOf(frame) + 1;
  }
  const FileIndex::Key key = index->KeyAtOrBefore(target);
  const size_t bytes = yv12::Of(file.Width(), file.Height()).size;
  const auto count = static_cast<int64_t>(EarlierPictures::CountFor(bytes));
  // The range kept for a later seek starts count frames before the target, or at the key frame
  // when there are fewer. With a count of 8, frame 100 gives frame 92, and frame 5 gives the key
  // frame.
  earlier_.Begin(frame >= count ? index->PtsOf(frame - count) : key.pts, key.pts, target);
  skipBefore_ = target;
  file.Seek(key.pts, key.position);
}

bool DecodingThread::QueueKept(const Picture& kept, uint64_t generation, uint64_t run) {
  QueuedPicture queued;
  queued.generation = generation;
  queued.picture.yv12 = parts_.queue.TakeBuffer();
  // Copied, not moved, so the kept picture can serve again. Kept pictures are without colour
  // adjustment; the current one is applied to the copy, so it never adds up.
  queued.picture.yv12.assign(kept.yv12.begin(), kept.yv12.end());
  queued.picture.width = kept.width;
  queued.picture.height = kept.height;
  queued.picture.pts = kept.pts;
  ApplyColour(parts_.settings.GetColour(), queued.picture.yv12.data(), kept.width, kept.height);
  TellDecoded(queued.picture);
  return parts_.queue.Push(std::move(queued), run);
}

bool DecodingThread::OpenPart(uint64_t generation, uint64_t run) {
  const int32_t result = parts_.source.OpenStreamPart(&parts_.sound);
  if (result != QS71_OK) {
    // Closed before a picture arrived, or a stream not played here.
    if (!parts_.queue.RunOver(run)) {
      parts_.source.Refuse(result);
    }
    parts_.queue.End(generation, false);
    return false;
  }
  parts_.formatTaken();
  if (parts_.live.load()) {
    parts_.shedding.Begin(parts_.source.Format().frameRate);
  } else {
    parts_.shedding.Off();
  }
  VideoFile::LateBy lateBy;
  if (!parts_.source.RealTime()) {
    // Paced: as far behind as its pictures are late.
    lateBy = [&clock = parts_.clock](int64_t pts) {
      return clock.LateBy(pts, PlaybackClock::Clock::now());
    };
  }
  parts_.source.File()->SetShedding(&parts_.shedding, std::move(lateBy));
  return true;
}

bool DecodingThread::NextPart(uint64_t generation, uint64_t run) {
  // The next part is opened as a new stream; the part that ended has given
  // out all of its pictures.
  return parts_.source.IsStream() && !parts_.queue.RunOver(run) && parts_.source.NextPart() &&
         !parts_.queue.RunOver(run) && OpenPart(generation, run);
}

void DecodingThread::Forward(const DecodeWork& work, VideoFile& file, uint64_t run) {
  if (const std::optional<DecodeSettings::Skipping> skipping = parts_.settings.TakeSkipping()) {
    file.SkipFrames(skipping->keyFramesOnly, skipping->bidirectional);
  }
  const Colour colour = parts_.settings.GetColour();
  const int codec = file.CodecId();
  QueuedPicture queued;
  queued.generation = work.generation;
  parts_.sound.SetGeneration(work.generation);
  // The buffer is taken once a picture is there to fill: a live stream's
  // decoding thread waits for its bytes without holding one.
  const bool decoded = file.Next(&queued.picture, earlier_.WantedFrom(skipBefore_),
                                 [this] { return parts_.queue.TakeBuffer(); });
  Picture& picture = queued.picture;
  if (decoded && picture.pts < skipBefore_) {
    // Decoded on the way from the key frame to the seek target.
    earlier_.Offer(std::move(picture));
    return;
  }
  earlier_.Reached();
  if (decoded && picture.shed) {
    parts_.queue.GiveBack(std::move(picture.yv12));
    return;  // the channel runs behind: not shown
  }
  if (decoded) {
    ApplyColour(colour, picture.yv12.data(), picture.width, picture.height);
    TellDecoded(picture);
  }
  if (!parts_.queue.Current(work.generation)) {
    parts_.queue.GiveBack(std::move(picture.yv12));
    return;  // a seek came meanwhile
  }
  if (!decoded) {
    parts_.queue.GiveBack(std::move(picture.yv12));
    if (!NextPart(work.generation, run)) {
      parts_.queue.End(work.generation, true);
    }
    return;
  }
  if (parts_.source.IsStream() && parts_.source.FormatChanged(picture, codec)) {
    const CallbackSet set = parts_.callbacks.Snapshot();
    if (set.encChange != nullptr) {
      set.encChange(parts_.port, set.encChangeUser);
    }
  }
  parts_.queue.Push(std::move(queued), run);
}

void DecodingThread::TellDecoded(const Picture& picture) {
  // The callback runs on a copy of the set with no lock held, so the host may change its
  // registrations from inside it. It runs on the decoding thread, which waits for it.
  const CallbackSet set = parts_.callbacks.Snapshot();
  if (set.decode == nullptr) {
    return;
  }
  const MediaFormat format = parts_.source.Format();
  QS71_FrameInfo info{picture.width, picture.height, StampMilliseconds(format.Seconds(picture.pts)),
                      QS71_FRAME_YV12, static_cast<int32_t>(std::lround(format.frameRate))};
  set.decode(parts_.port, picture.yv12.data(), static_cast<int32_t>(picture.yv12.size()), &info,
             set.decodeUser, 0);
}

void DecodingThread::Backward(const DecodeWork& work, VideoFile& file, uint64_t run) {
  const std::shared_ptr<FileIndex> index = parts_.source.Index();
  if (index == nullptr || !index->Ready() || work.backwardFrom < 0) {
    parts_.queue.End(work.generation, false);  // the beginning was reached: playback waits there
    return;
  }
  const int64_t targetPts = index->PtsOf(work.backwardFrom);
  const FileIndex::Key key = index->KeyAtOrBefore(targetPts);
  const Colour colour = parts_.settings.GetColour();
  // Bounded memory: of a long group only the last frames before the target
  // are kept, and the rest is decoded again by the next round.
  std::deque<Picture> kept;
  earlier_.Abandon();
  file.Seek(key.pts, key.position);
  Picture picture;
  while (file.Next(&picture) && picture.pts <= targetPts) {
    // Pictures stamped before the key frame belong to an earlier stretch, which a later round
    // decodes from its own key frame.
    if (picture.pts >= key.pts) {
      kept.push_back(std::move(picture));
      // With a depth of 10, a key frame at 0 and a target of 49, frames 40 to 49 remain. The next
      // round then ends at 39 and starts from the same key frame.
      if (kept.size() > work.depth) {
        kept.pop_front();
      }
    }
    picture = Picture();
  }
  for (Picture& each : kept) {
    ApplyColour(colour, each.yv12.data(), each.width, each.height);
  }
  // When nothing could be decoded, the next round still moves one frame back, so playback does not
  // ask for the same frame forever.
  const int64_t next = kept.empty() ? work.backwardFrom - 1 : index->FrameOf(kept.front().pts) - 1;
  parts_.queue.PushBackward(std::move(kept), work.generation, next, run);
}

}  // namespace qs71
