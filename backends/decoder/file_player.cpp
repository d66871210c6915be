#include "file_player.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

extern "C" {
#include <libavutil/log.h>
}

#include "outside/yv12_layout.h"
#include "qs71_linux.h"
#include "x11_display.h"

namespace qs71 {
namespace {

constexpr int kSlowest = -4;  // 1/16
constexpr int kFastest = 4;   // 16
constexpr size_t kMaxDepth = QS71_MAX_DISPLAY_BUFFERS;
// Sound is handed to the mixer this far ahead of the picture shown.
constexpr double kSoundLeadSeconds = 0.1;
// Time stamps further than this many frame intervals (and this long) from
// the clock are a discontinuity, not a time to wait for.
constexpr double kDiscontinuityFrames = 8;
constexpr double kDiscontinuityFloorSeconds = 0.5;
// A bound below the largest int64_t: doubles under it convert to one.
constexpr double kBelowInt64Max = 9.2e18;

bool IsThread(const std::thread& thread) { return thread.get_id() == std::this_thread::get_id(); }

// A value for a 32-bit field of a result, held at the field's limits: the
// time stamps of a damaged file may lie anywhere.
template <class Field>
Field Held(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  return static_cast<Field>(std::clamp(value,
                                       static_cast<double>(std::numeric_limits<Field>::min()),
                                       static_cast<double>(std::numeric_limits<Field>::max())));
}

// A time for the callbacks' 32-bit millisecond field.
int32_t StampMilliseconds(double seconds) { return Held<int32_t>(seconds * 1000.0); }

}  // namespace

int32_t FilePlayer::Open(const std::string& name) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (file_ != nullptr) {
    return QS71_ERR_WRONG_ORDER;
  }
  std::unique_ptr<VideoFile> file;
  const int32_t opened = VideoFile::Open(name, &file);
  if (opened != QS71_OK) {
    return opened;
  }
  name_ = name;
  file->SetAudioSink(&audioDecoder_);
  TakeFormat(*file);
  file_ = std::move(file);
  index_ = std::make_shared<FileIndex>();
  hasShown_ = false;
  shownFrame_ = 0;
  playedFrames_ = 0;
  sequence_ = 0;
  // The index is of the stream the player plays, not the container's first
  // choice: that may be one without a decoder, or without frames.
  const FileIndex::Untimed untimed{file_->StartPts(), file_->FrameDuration()};
  indexThread_ =
      std::thread([this, index = index_, path = name_, stream = file_->VideoStream(), untimed] {
        if (index->Build(path, stream, untimed)) {
          const CallbackSet set = callbacks_.Snapshot();
          if (set.fileRef != nullptr) {
            set.fileRef(port_, set.fileRefUser);
          }
        }
      });
  return QS71_OK;
}

void FilePlayer::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (source_ != nullptr) {
      source_->Close();  // ends a read the decoding thread waits in
    }
    if (index_ != nullptr) {
      index_->Cancel();  // a long file's index is not waited for
    }
  }
  StopThreads();
  JoinOrKeep(indexThread_);
  {
    std::lock_guard<std::mutex> paint(paintMutex_);
    presenter_.reset();
    if (display_ != nullptr) {
      x11::ReleaseDisplay();
      display_ = nullptr;
    }
    window_ = nullptr;
    windowMissing_ = false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  file_.reset();
  index_.reset();
  queue_.clear();
  hasShown_ = false;
  seekRequest_.reset();
  skipBefore_ = INT64_MIN;
  decodeEnded_ = false;
  endAnnounced_ = false;
  paused_ = false;
  speedLevel_ = 0;
  queuedPicture_ = 0;
  reader_.reset();
  source_.reset();
  refusal_ = QS71_OK;
  stream_ = false;
  paced_ = true;
  audio_.Flush(generation_);
  FollowPicture();
}

void FilePlayer::TakeFormat(const VideoFile& file) {
  timeBase_ = file.TimeBase();
  frameRate_ = file.FrameRate();
  fileDuration_ = file.Duration();
  startPts_ = file.StartPts();
  width_ = file.Width();
  height_ = file.Height();
}

int32_t FilePlayer::OpenStream(uint32_t capacity, bool paced) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ != nullptr || source_ != nullptr) {
    return QS71_ERR_WRONG_ORDER;
  }
  if (capacity == 0) {
    return QS71_ERR_BAD_ARGUMENT;
  }
  if (capacity > QS71_MAX_SOURCE_BYTES) {
    return QS71_ERR_LIMIT;
  }
  source_ = std::make_unique<SourceBuffer>(capacity);
  reader_ = std::make_unique<StreamReader>(*source_);
  refusal_ = QS71_OK;
  stream_ = true;
  paced_ = paced;
  hasShown_ = false;
  shownFrame_ = 0;
  playedFrames_ = 0;
  sequence_ = 0;
  lastWidth_ = 0;
  lastHeight_ = 0;
  lastCodec_ = 0;
  return QS71_OK;
}

int32_t FilePlayer::CloseStream() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (source_ == nullptr) {
      return QS71_ERR_WRONG_ORDER;
    }
  }
  Close();
  return QS71_OK;
}

int32_t FilePlayer::Input(const uint8_t* data, uint32_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (source_ == nullptr) {
    return QS71_ERR_WRONG_ORDER;
  }
  if (data == nullptr && size > 0) {
    return QS71_ERR_BAD_ARGUMENT;
  }
  if (refusal_ != QS71_OK) {
    return refusal_;  // the stream cannot be played: its bytes would only wait
  }
  return source_->Push(data, size) ? QS71_OK : QS71_ERR_BUFFER_FULL;
}

int32_t FilePlayer::ResetStream() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (source_ == nullptr) {
    return QS71_ERR_WRONG_ORDER;
  }
  source_->Clear();
  reader_->Clear();
  NewGeneration();
  queue_.clear();
  flushPending_ = true;
  anchored_ = false;
  changed_.notify_all();
  return QS71_OK;
}

bool FilePlayer::IsStream() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stream_;
}

uint32_t FilePlayer::SourceWaiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return source_ == nullptr ? 0 : static_cast<uint32_t>(source_->Waiting());
}

uint32_t FilePlayer::FramesWaiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<uint32_t>(queue_.size());
}

bool FilePlayer::OpenPushedStream(std::unique_lock<std::mutex>& lock, uint64_t run) {
  StreamReader* reader = reader_.get();
  lock.unlock();
  std::unique_ptr<VideoFile> opened;
  const int32_t result = VideoFile::OpenStream(reader, &opened);
  if (result == QS71_OK) {
    opened->SetAudioSink(&audioDecoder_);
  }
  lock.lock();
  if (result != QS71_OK || Over(run)) {
    // Closed before a picture arrived, or a stream not played here.
    if (result != QS71_OK && !Over(run)) {
      refusal_ = result;
    }
    decodeEnded_ = true;
    return false;
  }
  TakeFormat(*opened);
  file_ = std::move(opened);
  return true;
}

bool FilePlayer::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return file_ != nullptr;
}

bool FilePlayer::OnOwnThread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return IsThread(decodeThread_) || IsThread(displayThread_) || IsThread(indexThread_) ||
         std::any_of(finished_.begin(), finished_.end(), IsThread);
}

void FilePlayer::JoinOrKeep(std::thread& thread) {
  if (!thread.joinable()) {
    return;
  }
  if (IsThread(thread)) {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_.push_back(std::move(thread));
  } else {
    thread.join();
  }
}

void FilePlayer::JoinFinished() {
  std::vector<std::thread> waiting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting.swap(finished_);
  }
  for (std::thread& thread : waiting) {
    if (IsThread(thread)) {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_.push_back(std::move(thread));
    } else {
      thread.join();
    }
  }
}

int32_t FilePlayer::Play(void* window) {
  {
    std::lock_guard<std::mutex> paint(paintMutex_);
    if (window != window_ || (window != nullptr && presenter_ == nullptr)) {
      presenter_.reset();
      if (display_ != nullptr) {
        x11::ReleaseDisplay();
        display_ = nullptr;
      }
      window_ = window;
      windowMissing_ = false;
      if (window_ != nullptr) {
        display_ = x11::AcquireDisplay();
        if (display_ != nullptr) {
          presenter_ = std::make_unique<x11::Presenter>(
              display_, static_cast<Window>(reinterpret_cast<uintptr_t>(window_)));
          presenter_->SetCrop(crop_);
        }
      }
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ == nullptr && source_ == nullptr) {
    return QS71_ERR_WRONG_ORDER;
  }
  paused_ = false;
  anchored_ = false;
  if (running_ && reverse_) {
    // Forward again from the frame after the one shown.
    reverse_ = false;
    if (index_ != nullptr && index_->Ready() && hasShown_) {
      SeekToPts(index_->PtsOf(std::min(shownFrame_ + 1, index_->Frames() - 1)));
    }
  }
  if (!running_) {
    running_ = true;
    const uint64_t run = ++run_;
    decodeThread_ = std::thread([this, run] { DecodeLoop(run); });
    displayThread_ = std::thread([this, run] { DisplayLoop(run); });
  }
  FollowPicture();
  changed_.notify_all();
  return QS71_OK;
}

void FilePlayer::StopThreads() {
  std::thread decode;
  std::thread display;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++run_;  // ends the current run, also for a thread that cannot be joined now
    decode = std::move(decodeThread_);
    display = std::move(displayThread_);
  }
  changed_.notify_all();
  JoinOrKeep(decode);
  JoinOrKeep(display);
  JoinFinished();
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = false;
}

int32_t FilePlayer::Stop() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (file_ == nullptr && source_ == nullptr) {
    return QS71_ERR_WRONG_ORDER;
  }
  if (source_ != nullptr) {
    // The decoding thread may wait for a stream's next bytes: a stopped
    // stream takes no more.
    source_->Close();
  }
  lock.unlock();
  StopThreads();
  lock.lock();
  FollowPicture();
  if (stream_) {
    queue_.clear();
    NewGeneration();
    playedFrames_ = 0;
    return QS71_OK;
  }
  // The next Play starts from the beginning.
  queue_.clear();
  NewGeneration();
  seekRequest_ = startPts_;
  skipBefore_ = INT64_MIN;
  decodeEnded_ = false;
  endAnnounced_ = false;
  paused_ = false;
  stepsPending_ = 0;
  speedLevel_ = 0;
  reverse_ = false;
  anchored_ = false;
  playedFrames_ = 0;
  return QS71_OK;
}

int32_t FilePlayer::Pause(bool pause) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) {
    return QS71_ERR_WRONG_ORDER;
  }
  paused_ = pause;
  anchored_ = false;
  FollowPicture();
  changed_.notify_all();
  return QS71_OK;
}

int32_t FilePlayer::ChangeSpeed(int step) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) {
    return QS71_ERR_WRONG_ORDER;
  }
  const int level = speedLevel_ + step;
  if (level < kSlowest || level > kFastest) {
    return QS71_ERR_LIMIT;
  }
  speedLevel_ = level;
  anchored_ = false;
  FollowPicture();
  changed_.notify_all();
  return QS71_OK;
}

double FilePlayer::Speed() const { return std::ldexp(1.0, speedLevel_); }

double FilePlayer::DiscontinuitySeconds() const {
  const double interval = frameRate_ > 0 ? 1.0 / frameRate_ : 0.04;
  return std::max(kDiscontinuityFrames * interval / Speed(), kDiscontinuityFloorSeconds);
}

void FilePlayer::NewGeneration() {
  ++generation_;
  audio_.Flush(generation_);
}

void FilePlayer::FollowPicture() {
  audio_.Follow(running_ && !paused_, speedLevel_ == 0 && !reverse_);
}

int32_t FilePlayer::StepForward() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) {
    return QS71_ERR_WRONG_ORDER;
  }
  paused_ = true;
  FollowPicture();
  if (reverse_) {
    reverse_ = false;
    if (index_ != nullptr && index_->Ready() && hasShown_) {
      return SeekToPts(index_->PtsOf(std::min(shownFrame_ + 1, index_->Frames() - 1)));
    }
  }
  ++stepsPending_;
  changed_.notify_all();
  return QS71_OK;
}

int32_t FilePlayer::SeekToPts(int64_t pts) {
  if (file_ == nullptr) {
    return QS71_ERR_WRONG_ORDER;
  }
  NewGeneration();
  queue_.clear();
  if (reverse_ && index_ != nullptr && index_->Ready()) {
    reverseNext_ = index_->FrameOf(pts);
  } else {
    seekRequest_ = pts;
  }
  decodeEnded_ = false;
  endAnnounced_ = false;
  anchored_ = false;
  if (paused_) {
    stepsPending_ = 1;  // show the frame reached
  }
  changed_.notify_all();
  return QS71_OK;
}

int32_t FilePlayer::StepBack() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) {
    return QS71_ERR_WRONG_ORDER;
  }
  if (index_ == nullptr || !index_->Ready()) {
    return QS71_ERR_INDEX_NOT_READY;
  }
  if (!hasShown_ || shownFrame_ == 0) {
    return QS71_ERR_SEEK;
  }
  paused_ = true;
  reverse_ = false;
  FollowPicture();
  return SeekToPts(index_->PtsOf(shownFrame_ - 1));
}

int32_t FilePlayer::PlayBackward() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) {
    return QS71_ERR_WRONG_ORDER;
  }
  if (index_ == nullptr || !index_->Ready()) {
    return QS71_ERR_INDEX_NOT_READY;
  }
  reverse_ = true;
  paused_ = false;
  FollowPicture();
  NewGeneration();
  queue_.clear();
  seekRequest_.reset();
  decodeEnded_ = false;
  endAnnounced_ = false;
  anchored_ = false;
  reverseNext_ = hasShown_ ? shownFrame_ - 1 : index_->Frames() - 1;
  changed_.notify_all();
  return QS71_OK;
}

int32_t FilePlayer::SetColour(const Colour& colour) {
  if (!colour.Valid()) {
    return QS71_ERR_BAD_ARGUMENT;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ == nullptr) {
    return QS71_ERR_WRONG_ORDER;
  }
  colour_ = colour;
  return QS71_OK;
}

Colour FilePlayer::GetColour() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return colour_;
}

int32_t FilePlayer::SeekToFrame(int64_t frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index_ == nullptr || !index_->Ready()) {
    return QS71_ERR_INDEX_NOT_READY;
  }
  if (frame < 0 || frame >= index_->Frames()) {
    return QS71_ERR_BAD_ARGUMENT;
  }
  return SeekToPts(index_->PtsOf(frame));
}

int32_t FilePlayer::SeekToMilliseconds(int64_t milliseconds) {
  if (IsStream()) {
    return milliseconds == 0 ? ResetStream() : QS71_ERR_FILE_ONLY;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ == nullptr) {
    return QS71_ERR_WRONG_ORDER;
  }
  const double seconds = static_cast<double>(milliseconds) / 1000.0;
  if (seconds < 0 || seconds > DurationSeconds()) {
    return QS71_ERR_BAD_ARGUMENT;
  }
  const double offset = std::round(seconds / timeBase_) + static_cast<double>(startPts_);
  if (!(std::fabs(offset) < kBelowInt64Max)) {
    return QS71_ERR_BAD_ARGUMENT;
  }
  int64_t pts = static_cast<int64_t>(offset);
  if (index_ != nullptr && index_->Ready() && index_->Frames() > 0) {
    pts = index_->PtsOf(index_->FrameOf(pts));
  }
  return SeekToPts(pts);
}

int32_t FilePlayer::SeekToFraction(float fraction) {
  if (!(fraction >= 0.0f && fraction <= 1.0f)) {
    return QS71_ERR_BAD_ARGUMENT;
  }
  double duration = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    duration = DurationSeconds();
  }
  // A hostile file's duration may lie beyond what 64-bit milliseconds hold.
  const double milliseconds = static_cast<double>(fraction) * duration * 1000.0;
  if (!(milliseconds >= 0.0 && milliseconds < kBelowInt64Max)) {
    return QS71_ERR_BAD_ARGUMENT;
  }
  return SeekToMilliseconds(static_cast<int64_t>(milliseconds));
}

int32_t FilePlayer::Refresh() {
  std::unique_lock<std::mutex> paint(paintMutex_);
  if (presenter_ == nullptr) {
    return QS71_OK;  // nothing is painted without a window
  }
  const int32_t repainted = presenter_->Repaint();
  if (repainted == x11::kNothingToShow) {
    return QS71_ERR_NO_PICTURE;
  }
  NotePainted(repainted);
  if (repainted != x11::kPresented) {
    return QS71_ERR_DISPLAY;
  }
  const CallbackSet set = callbacks_.Snapshot();
  if (set.draw != nullptr) {
    x11::DrawTarget target = presenter_->Target();
    paint.unlock();
    set.draw(port_, &target, set.drawUser);
  }
  return QS71_OK;
}

int32_t FilePlayer::SetRegion(const QS71_Rect* region) {
  x11::Crop crop;
  if (region != nullptr) {
    if (region->right <= region->left || region->bottom <= region->top || region->left < 0 ||
        region->top < 0) {
      return QS71_ERR_BAD_ARGUMENT;
    }
    crop = x11::Crop{region->left, region->top, region->right - region->left,
                     region->bottom - region->top};
  }
  std::lock_guard<std::mutex> paint(paintMutex_);
  crop_ = crop;
  if (presenter_ != nullptr) {
    presenter_->SetCrop(crop_);
  }
  return QS71_OK;
}

void FilePlayer::SetDisplayBuffers(uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  depth_ = std::clamp<size_t>(count, 1, kMaxDepth);
  changed_.notify_all();
}

void FilePlayer::SkipFrames(bool keyFramesOnly, bool bidirectional) {
  std::lock_guard<std::mutex> lock(mutex_);
  skipping_ = Skipping{keyFramesOnly, bidirectional};
}

void FilePlayer::SetPacing(bool paced) {
  std::lock_guard<std::mutex> lock(mutex_);
  paced_ = paced;
  anchored_ = false;
  changed_.notify_all();
}

void FilePlayer::DecodeLoop(uint64_t run) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait(lock, [this, run] {
      return Over(run) || seekRequest_.has_value() || (!decodeEnded_ && queue_.size() < Depth());
    });
    if (Over(run)) {
      return;
    }
    if (stream_ && file_ == nullptr) {
      if (!OpenPushedStream(lock, run)) {
        continue;
      }
    }
    if (flushPending_) {
      flushPending_ = false;
      file_->Flush();
    }
    if (reverse_) {
      DecodeBackward(lock, run);
      continue;
    }
    if (seekRequest_) {
      const int64_t target = *seekRequest_;
      seekRequest_.reset();
      const FileIndex::Key key = index_ != nullptr && index_->Ready()
                                     ? index_->KeyAtOrBefore(target)
                                     : FileIndex::Key{target, -1};
      skipBefore_ = target;
      lock.unlock();
      file_->Seek(key.pts, key.position);
      lock.lock();
      continue;
    }
    const uint64_t generation = generation_;
    const int64_t skipBefore = skipBefore_;
    const Colour colour = colour_;
    const std::optional<Skipping> skipping = std::exchange(skipping_, std::nullopt);
    const double timeBase = timeBase_;
    const int64_t startPts = startPts_;
    const int codec = file_->CodecId();
    lock.unlock();
    if (skipping) {
      file_->SkipFrames(skipping->keyFramesOnly, skipping->bidirectional);
    }
    Slot slot;
    audioDecoder_.SetGeneration(generation);
    const bool decoded = file_->Next(&slot.picture);
    if (decoded) {
      ApplyColour(colour, slot.picture.yv12.data(), slot.picture.width, slot.picture.height);
    }
    if (decoded && slot.picture.pts >= skipBefore) {
      const CallbackSet set = callbacks_.Snapshot();
      if (set.decode != nullptr) {
        QS71_FrameInfo info{
            slot.picture.width, slot.picture.height,
            StampMilliseconds(
                (static_cast<double>(slot.picture.pts) - static_cast<double>(startPts)) * timeBase),
            QS71_FRAME_YV12, static_cast<int32_t>(std::lround(frameRate_))};
        set.decode(port_, slot.picture.yv12.data(), static_cast<int32_t>(slot.picture.yv12.size()),
                   &info, set.decodeUser, 0);
      }
    }
    lock.lock();
    if (generation != generation_) {
      continue;  // a seek came meanwhile
    }
    if (!decoded && stream_ && !Over(run)) {
      if (NextStreamPart(lock, run)) {
        continue;
      }
    }
    if (!decoded) {
      slot.end = true;
      decodeEnded_ = true;
    } else if (slot.picture.pts < skipBefore) {
      continue;  // decoded on the way from the key frame to the seek target
    } else if (stream_) {
      // A new codec or picture size, or both at once, is one change.
      const bool changed =
          lastWidth_ != 0 && (slot.picture.width != lastWidth_ ||
                              slot.picture.height != lastHeight_ || codec != lastCodec_);
      lastWidth_ = slot.picture.width;
      lastHeight_ = slot.picture.height;
      lastCodec_ = codec;
      if (changed) {
        lock.unlock();
        const CallbackSet set = callbacks_.Snapshot();
        if (set.encChange != nullptr) {
          set.encChange(port_, set.encChangeUser);
        }
        lock.lock();
        if (generation != generation_) {
          continue;
        }
      }
    }
    slot.generation = generation;
    queuedPicture_ = slot.picture.yv12.size();
    queue_.push_back(std::move(slot));
    changed_.notify_all();
  }
}

bool FilePlayer::NextStreamPart(std::unique_lock<std::mutex>& lock, uint64_t run) {
  StreamReader* reader = reader_.get();
  lock.unlock();
  const bool another = reader->NextPart();
  lock.lock();
  // The next part is opened as a new stream; the part that ended has given
  // out all of its pictures.
  return another && !Over(run) && OpenPushedStream(lock, run);
}

size_t FilePlayer::Depth() const {
  const size_t picture = std::max<size_t>(
      queuedPicture_, static_cast<size_t>(width_) * static_cast<size_t>(height_) * 3 / 2);
  const size_t fitting = picture == 0 ? depth_ : QS71_MAX_QUEUED_BYTES / picture;
  return std::clamp<size_t>(fitting, 1, depth_);
}

void FilePlayer::DecodeBackward(std::unique_lock<std::mutex>& lock, uint64_t run) {
  if (index_ == nullptr || !index_->Ready() || reverseNext_ < 0) {
    decodeEnded_ = true;  // the beginning was reached: playback waits there
    return;
  }
  const int64_t targetPts = index_->PtsOf(reverseNext_);
  const FileIndex::Key key = index_->KeyAtOrBefore(targetPts);
  const size_t keep = Depth();
  const uint64_t generation = generation_;
  const Colour colour = colour_;
  const std::shared_ptr<FileIndex> index = index_;
  lock.unlock();
  // Bounded memory: of a long group only the last frames before the target
  // are kept, and the rest is decoded again by the next round.
  std::deque<Picture> kept;
  file_->Seek(key.pts, key.position);
  Picture picture;
  while (file_->Next(&picture) && picture.pts <= targetPts) {
    if (picture.pts >= key.pts) {
      kept.push_back(std::move(picture));
      if (kept.size() > keep) {
        kept.pop_front();
      }
    }
    picture = Picture();
  }
  for (Picture& each : kept) {
    ApplyColour(colour, each.yv12.data(), each.width, each.height);
  }
  lock.lock();
  if (generation != generation_ || !reverse_ || Over(run)) {
    return;  // a seek, a change of direction or a stop came meanwhile
  }
  if (kept.empty()) {
    reverseNext_ -= 1;
    return;
  }
  reverseNext_ = index->FrameOf(kept.front().pts) - 1;
  for (auto each = kept.rbegin(); each != kept.rend(); ++each) {
    Slot slot;
    slot.picture = std::move(*each);
    slot.generation = generation;
    queue_.push_back(std::move(slot));
  }
  changed_.notify_all();
}

void FilePlayer::DisplayLoop(uint64_t run) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    changed_.wait(
        lock, [&] { return Over(run) || (!queue_.empty() && (!paused_ || stepsPending_ > 0)); });
    if (Over(run)) {
      return;
    }
    if (queue_.front().end) {
      audio_.Release(queue_.front().generation, -HUGE_VAL, HUGE_VAL);  // the sound's tail
      queue_.pop_front();
      if (!endAnnounced_) {
        endAnnounced_ = true;
        lock.unlock();
        const CallbackSet set = callbacks_.Snapshot();
        if (set.fileEnd != nullptr) {
          set.fileEnd(port_, set.fileEndUser);
        }
        lock.lock();
      }
      continue;
    }
    if (!paused_ && paced_) {
      const int64_t pts = queue_.front().picture.pts;
      if (!anchored_) {
        anchored_ = true;
        anchorClock_ = std::chrono::steady_clock::now();
        anchorPts_ = pts;
      }
      // Backward playback runs the time stamps down. Worked out in floating
      // point: hostile time stamps lie anywhere.
      const double elapsed = reverse_ ? static_cast<double>(anchorPts_) - static_cast<double>(pts)
                                      : static_cast<double>(pts) - static_cast<double>(anchorPts_);
      const double offset = elapsed * timeBase_ / Speed();
      const double behind =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - anchorClock_).count();
      if (!(std::fabs(offset - behind) <= DiscontinuitySeconds())) {
        // A jump of the time stamps (a camera's clock changed, a reconnect):
        // the clock starts again at this picture, which is shown now.
        anchorClock_ = std::chrono::steady_clock::now();
        anchorPts_ = pts;
        continue;
      }
      const auto due =
          anchorClock_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(offset));
      const uint64_t generation = generation_;
      const bool interrupted = changed_.wait_until(lock, due, [&] {
        return Over(run) || paused_ || generation != generation_ || !anchored_;
      });
      if (interrupted) {
        continue;  // look again at what changed
      }
    } else if (paused_) {
      --stepsPending_;
    }
    Slot slot = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();  // room for the decoder
    std::swap(shown_, slot.picture);
    hasShown_ = true;
    ++playedFrames_;
    shownFrame_ = index_ != nullptr && index_->Ready() ? index_->FrameOf(shown_.pts) : sequence_;
    ++sequence_;
    const double shownAt = static_cast<double>(shown_.pts) * timeBase_;
    audio_.Release(slot.generation, shownAt, shownAt + kSoundLeadSeconds);
    const int32_t stamp = StampMilliseconds(Seconds(shown_.pts));
    lock.unlock();
    Show(shown_, stamp);
    lock.lock();
  }
}

void FilePlayer::Show(Picture& picture, int32_t stampMs) {
  const CallbackSet set = callbacks_.Snapshot();
  if (set.display != nullptr) {
    DisplayInfo info{};
    info.port = port_;
    info.frame = picture.yv12.data();
    info.frameSize = static_cast<int32_t>(picture.yv12.size());
    info.width = picture.width;
    info.height = picture.height;
    info.stamp = stampMs;
    info.frameType = QS71_FRAME_YV12;
    info.user = set.displayUser;
    set.display(&info);
  }
  std::unique_lock<std::mutex> paint(paintMutex_);
  if (presenter_ == nullptr) {
    return;
  }
  const yv12::Layout layout = yv12::Of(picture.width, picture.height);
  const uint8_t* planes[3] = {picture.yv12.data(), picture.yv12.data() + layout.uOffset,
                              picture.yv12.data() + layout.vOffset};
  const int32_t chromaStride = layout.chromaWidth;
  const int32_t strides[3] = {picture.width, chromaStride, chromaStride};
  const int32_t presented =
      presenter_->Present(planes, strides, picture.width, picture.height, crop_);
  NotePainted(presented);
  if (presented != x11::kPresented || set.draw == nullptr) {
    return;
  }
  // The host is called without the painting lock, so that it may stop or
  // close from its callback; it draws through a copy of the target.
  x11::DrawTarget target = presenter_->Target();
  paint.unlock();
  set.draw(port_, &target, set.drawUser);
}

// A missing window is said once each time it goes missing; every picture
// tries it again, so that one made or mapped later is painted, and a
// refresh meanwhile reports the display error.
void FilePlayer::NotePainted(int32_t result) {
  if (result != x11::kWindowLost) {
    windowMissing_ = false;
    return;
  }
  if (!windowMissing_) {
    windowMissing_ = true;
    av_log(nullptr, AV_LOG_WARNING,
           "qs71: port %d: window %#lx cannot be painted, it does not exist; painting goes on "
           "once it does\n",
           static_cast<int>(port_),
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window_)));
  }
}

double FilePlayer::DurationSeconds() const {
  return index_ != nullptr && index_->Ready() && index_->Duration() > 0 ? index_->Duration()
                                                                        : fileDuration_;
}

int32_t FilePlayer::PictureSize(int32_t* width, int32_t* height) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_ == nullptr) {
    return QS71_ERR_WRONG_ORDER;
  }
  *width = hasShown_ ? shown_.width : width_;
  *height = hasShown_ ? shown_.height : height_;
  return QS71_OK;
}

uint32_t FilePlayer::FileSeconds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return Held<uint32_t>(std::round(DurationSeconds()));
}

uint32_t FilePlayer::TotalFrames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index_ != nullptr && index_->Ready()) {
    return static_cast<uint32_t>(index_->Frames());
  }
  return Held<uint32_t>(std::round(fileDuration_ * frameRate_));
}

uint32_t FilePlayer::PlayedFrames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return playedFrames_;
}

uint32_t FilePlayer::PlayedMilliseconds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hasShown_ ? Held<uint32_t>(std::round(Seconds(shown_.pts) * 1000.0)) : 0;
}

uint32_t FilePlayer::CurrentFrame() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<uint32_t>(shownFrame_);
}

uint32_t FilePlayer::FrameRate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<uint32_t>(std::lround(frameRate_));
}

float FilePlayer::Position() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const double duration = DurationSeconds();
  if (!hasShown_ || duration <= 0) {
    return 0.0f;
  }
  return static_cast<float>(std::clamp(Seconds(shown_.pts) / duration, 0.0, 1.0));
}

int32_t FilePlayer::ShownPicture(Picture* picture) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!hasShown_) {
    return QS71_ERR_NO_PICTURE;
  }
  *picture = shown_;
  return QS71_OK;
}

}  // namespace qs71
