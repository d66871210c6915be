#include "file_player.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <system_error>
#include <utility>

#include "qs71_linux.h"

namespace qs71 {
namespace {

// A bound below the largest int64_t: doubles under it convert to one.
constexpr double kBelowInt64Max = 9.2e18;

bool IsThread(const std::thread& thread) { return thread.get_id() == std::this_thread::get_id(); }

// The player whose thread the calling thread is, from its first step to its
// last: a thread being joined is still its player's, though its std::thread
// was moved out of the player.
thread_local const FilePlayer* t_player = nullptr;

std::atomic<bool> g_failThreads{false};

// A thread of the player running work, or none (not joinable) when it
// cannot be made: a thread limit reached, or no memory. Nothing work throws
// leaves the thread.
template <class Work>
std::thread PlayerThread(const FilePlayer* player, Work work) noexcept {
  try {
    if (g_failThreads.load(std::memory_order_relaxed)) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::thread([player, work = std::move(work)]() mutable noexcept {
      t_player = player;
      try {
        work();
      } catch (...) {  // an index, run or callback cut short; the port goes on
      }
    });
  } catch (...) {
    return std::thread();
  }
}

}  // namespace

void FailPlayerThreads(bool fail) { g_failThreads.store(fail, std::memory_order_relaxed); }

FilePlayer::FilePlayer(int32_t port, Callbacks& callbacks, AudioTrack& audio, PortControl& control)
    : port_(port),
      callbacks_(callbacks),
      control_(control),
      audio_(audio),
      audioDecoder_(audio),
      queue_([&audio](uint64_t generation) { audio.Flush(generation); }),
      clock_([this] { queue_.Wake(); }),
      sink_(MakeWindowSink(port, callbacks, [this](Picture* shown) { return shown_.Copy(shown); })),
      decoding_(DecodingThread::Parts{port, callbacks, source_, queue_, settings_, audioDecoder_,
                                      [this] { TakeFormat(); }, shedding_, live_, clock_}),
      display_(DisplayThread::Parts{port, callbacks, source_, queue_, clock_, shown_, *sink_, audio,
                                    shedding_}) {
  // Room for every thread of the port at once, so that keeping one (a stop
  // from its own callback) never allocates: it cannot run out of memory
  // with the stopped run's other threads still to be joined.
  finished_.reserve(kThreadsOfAPort);
}

FilePlayer::~FilePlayer() {
  Close();
  JoinFinished();
}

int32_t FilePlayer::Open(const std::string& name) {
  const int32_t opened = source_.OpenFile(name, &audioDecoder_);
  if (opened != QS71_OK) {
    return opened;
  }
  TakeFormat();
  shown_.Reset();
  StartIndex();
  return QS71_OK;
}

void FilePlayer::StartIndex() {
  MediaSource::IndexWork job;
  try {
    job = source_.IndexJob();
  } catch (const std::bad_alloc&) {
    return;  // the file plays without an index, as when its thread cannot be made
  }
  std::lock_guard<std::mutex> lock(threads_);
  indexThread_ = PlayerThread(this, [this, job = std::move(job)] {
    if (job.index->Build(job.path, job.stream, job.untimed)) {
      const CallbackSet set = callbacks_.Snapshot();
      if (set.fileRef != nullptr) {
        set.fileRef(port_, set.fileRefUser);
      }
    }
  });
}

void FilePlayer::TakeFormat() {
  const MediaFormat format = source_.Format();
  clock_.SetFormat(format.timeBase, format.frameRate);
  queue_.SetPictureSize(format.width, format.height);
  // Shown as soon as decoded, a live stream's pictures beyond its bound
  // would all be late.
  const bool realTime = live_ && source_.RealTime();
  queue_.CapDepth(realTime ? LiveShedding::PicturesWithin(format.frameRate) : 0);
}

void FilePlayer::SetPacing(bool paced) {
  live_ = paced && source_.IsStream();
  if (!paced) {
    shedding_.Off();
  }
  clock_.SetPaced(paced);
}

void FilePlayer::Close() {
  source_.Interrupt();
  StopThreads();
  std::thread index;
  {
    std::lock_guard<std::mutex> lock(threads_);
    index = std::move(indexThread_);
  }
  JoinOrKeep(index);
  sink_->Release();
  source_.Release();
  queue_.Reset();
  shown_.Forget();
  clock_.Reset();
  clock_.SetPaced(true);
  live_ = false;
  shedding_.Off();
  FollowPicture();
}

int32_t FilePlayer::OpenStream(uint32_t capacity, bool paced) {
  const int32_t opened = source_.OpenStream(capacity, !paced);
  if (opened != QS71_OK) {
    return opened;
  }
  // The stream's mode sets its pacing anew, as a live play.
  clock_.SetPaced(paced);
  live_ = true;
  shedding_.ResetCount();
  shown_.Reset();
  return QS71_OK;
}

int32_t FilePlayer::CloseStream() {
  if (!source_.IsStream()) {
    return QS71_ERR_WRONG_ORDER;
  }
  Close();
  return QS71_OK;
}

int32_t FilePlayer::Input(const uint8_t* data, uint32_t size) { return source_.Input(data, size); }

int32_t FilePlayer::ResetStream() {
  // The old bytes go before the new generation starts, or some of them could still be decoded into
  // it.
  const int32_t cleared = source_.ClearStream();
  if (cleared != QS71_OK) {
    return cleared;
  }
  Restart restart;
  restart.flushDecoder = true;
  queue_.Start(restart);
  clock_.Restart();
  return QS71_OK;
}

bool FilePlayer::OnOwnThread() const { return t_player == this; }

void FilePlayer::JoinOrKeep(std::thread& thread) {
  if (!thread.joinable()) {
    return;
  }
  if (IsThread(thread)) {
    std::lock_guard<std::mutex> lock(threads_);
    finished_.push_back(std::move(thread));
  } else {
    control_.Joining();  // the thread's callbacks get no turn from now on
    thread.join();
  }
}

void FilePlayer::JoinFinished() {
  std::vector<std::thread> waiting;
  {
    std::lock_guard<std::mutex> lock(threads_);
    // JoinOrKeep may put the calling thread back into finished_, so the loop goes over a list of
    // its own.
    waiting.swap(finished_);
  }
  for (std::thread& thread : waiting) {
    JoinOrKeep(thread);
  }
}

bool FilePlayer::EarlierRunsEnded() {
  JoinFinished();
  std::lock_guard<std::mutex> lock(threads_);
  return finished_.empty();
}

bool FilePlayer::StartThreads() {
  std::thread decode;
  {
    std::lock_guard<std::mutex> lock(threads_);
    const uint64_t run = queue_.BeginRun();
    decodeThread_ = PlayerThread(this, [this, run] { decoding_.Run(run); });
    displayThread_ = PlayerThread(this, [this, run] { display_.Run(run); });
    if (decodeThread_.joinable() && displayThread_.joinable()) {
      running_ = true;
      return true;
    }
    queue_.EndRun();  // the half of the run that started ends at once
    decode = std::move(decodeThread_);
    displayThread_ = std::thread();
  }
  JoinOrKeep(decode);
  return false;
}

void FilePlayer::StopThreads() {
  std::thread decode;
  std::thread display;
  {
    std::lock_guard<std::mutex> lock(threads_);
    queue_.EndRun();  // also for a thread that cannot be joined now
    decode = std::move(decodeThread_);
    display = std::move(displayThread_);
  }
  JoinOrKeep(decode);
  JoinOrKeep(display);
  JoinFinished();
  running_ = false;
}

int32_t FilePlayer::Play(void* window) {
  const int32_t shown = sink_->SetWindow(window);
  if (!source_.HasMedia()) {
    return QS71_ERR_WRONG_ORDER;
  }
  if (shown != QS71_OK) {
    return shown;  // a window that cannot be painted: nothing starts
  }
  if (!running_ && !EarlierRunsEnded()) {
    return QS71_ERR_WRONG_ORDER;  // from a callback of the run it stopped
  }
  const bool wasRunning = running_;
  if (!wasRunning && !StartThreads()) {
    return QS71_ERR_THREAD;  // the port stays as it was: opened, stopped
  }
  clock_.Pause(false);
  if (wasRunning && clock_.Reverse()) {
    TurnForward();
  }
  FollowPicture();
  return QS71_OK;
}

bool FilePlayer::TurnForward() {
  // Cleared first, because SeekToPts reads the direction and would otherwise go backward again.
  clock_.SetReverse(false);
  const std::shared_ptr<FileIndex> index = source_.Index();
  const OnScreen::Summary shown = shown_.Now();
  if (index != nullptr && index->Ready() && shown.shown) {
    // With frame 41 of 100 shown this seeks to 42; with 99 shown it stays at 99.
    SeekToPts(index->PtsOf(std::min(shown.frame + 1, index->Frames() - 1)));
    return true;
  }
  queue_.Start(Restart{});  // forward from where decoding is
  return false;
}

int32_t FilePlayer::Stop() {
  if (!source_.HasMedia()) {
    return QS71_ERR_WRONG_ORDER;
  }
  // The decoding thread may wait for a stream's next bytes: a stopped
  // stream takes no more.
  source_.EndStream();
  StopThreads();
  shown_.ClearPlayed();
  if (source_.IsStream()) {
    queue_.Start(Restart{});
    FollowPicture();
    return QS71_OK;
  }
  // The next Play starts from the beginning.
  Restart restart;
  restart.seekPts = source_.Format().startPts;
  queue_.Start(restart);
  clock_.Reset();
  FollowPicture();
  return QS71_OK;
}

int32_t FilePlayer::Pause(bool pause) {
  if (!running_) {
    return QS71_ERR_WRONG_ORDER;
  }
  clock_.Pause(pause);
  FollowPicture();
  return QS71_OK;
}

int32_t FilePlayer::ChangeSpeed(int step) {
  if (!running_) {
    return QS71_ERR_WRONG_ORDER;
  }
  const int32_t changed = clock_.ChangeSpeed(step);
  FollowPicture();
  return changed;
}

void FilePlayer::FollowPicture() { audio_.Follow(running_ && !clock_.Paused(), clock_.Normal()); }

int32_t FilePlayer::StepForward() {
  if (!running_) {
    return QS71_ERR_WRONG_ORDER;
  }
  clock_.Pause(true);
  if (clock_.Reverse() && TurnForward()) {
    FollowPicture();
    return QS71_OK;  // the seek shows the frame after the one shown
  }
  FollowPicture();
  clock_.AddStep();
  return QS71_OK;
}

int32_t FilePlayer::SeekToPts(int64_t pts) {
  if (!source_.IsOpen()) {
    return QS71_ERR_WRONG_ORDER;
  }
  const std::shared_ptr<FileIndex> index = source_.Index();
  Restart restart;
  if (clock_.Reverse() && index != nullptr && index->Ready()) {
    restart.backward = true;
    restart.backwardFrom = index->FrameOf(pts);
  } else {
    restart.seekPts = pts;
  }
  // Posted before ShowOne, so that the one picture allowed while paused is meant for the new
  // place, not the old one.
  queue_.Start(restart);
  clock_.ShowOne();  // when paused, the frame reached is shown
  return QS71_OK;
}

int32_t FilePlayer::StepBack() {
  if (!running_) {
    return QS71_ERR_WRONG_ORDER;
  }
  const std::shared_ptr<FileIndex> index = source_.Index();
  if (index == nullptr || !index->Ready()) {
    return QS71_ERR_INDEX_NOT_READY;
  }
  const OnScreen::Summary shown = shown_.Now();
  // Checked before the clock is changed, so a refused step leaves playback as it was.
  if (!shown.shown || shown.frame == 0) {
    return QS71_ERR_SEEK;
  }
  clock_.Pause(true);
  clock_.SetReverse(false);
  FollowPicture();
  return SeekToPts(index->PtsOf(shown.frame - 1));
}

int32_t FilePlayer::PlayBackward() {
  if (!running_) {
    return QS71_ERR_WRONG_ORDER;
  }
  const std::shared_ptr<FileIndex> index = source_.Index();
  if (index == nullptr || !index->Ready()) {
    return QS71_ERR_INDEX_NOT_READY;
  }
  const OnScreen::Summary shown = shown_.Now();
  Restart restart;
  restart.backward = true;
  // With frame 10 shown, playback starts at 9; with none shown in a file of 100 frames, at 99.
  restart.backwardFrom = shown.shown ? shown.frame - 1 : index->Frames() - 1;
  // The forward pictures go before the clock turns, so that none is paced
  // backward.
  queue_.Start(restart);
  clock_.SetReverse(true);
  clock_.Pause(false);
  FollowPicture();
  return QS71_OK;
}

int32_t FilePlayer::SetColour(const Colour& colour) {
  if (!colour.Valid()) {
    return QS71_ERR_BAD_ARGUMENT;
  }
  if (!source_.IsOpen()) {
    return QS71_ERR_WRONG_ORDER;
  }
  settings_.SetColour(colour);
  return QS71_OK;
}

int32_t FilePlayer::SeekToFrame(int64_t frame) {
  const std::shared_ptr<FileIndex> index = source_.Index();
  if (index == nullptr || !index->Ready()) {
    return QS71_ERR_INDEX_NOT_READY;
  }
  // Without this check PtsOf would quietly clamp a number outside the file to its nearest end.
  if (frame < 0 || frame >= index->Frames()) {
    return QS71_ERR_BAD_ARGUMENT;
  }
  return SeekToPts(index->PtsOf(frame));
}

int32_t FilePlayer::SeekToMilliseconds(int64_t milliseconds) {
  if (source_.IsStream()) {
    return milliseconds == 0 ? ResetStream() : QS71_ERR_FILE_ONLY;
  }
  if (!source_.IsOpen()) {
    return QS71_ERR_WRONG_ORDER;
  }
  const double seconds = static_cast<double>(milliseconds) / 1000.0;
  if (seconds < 0 || seconds > source_.DurationSeconds()) {
    return QS71_ERR_BAD_ARGUMENT;
  }
  const MediaFormat format = source_.Format();
  // With a time base of 1/90000 and a start of 3600, 2000 milliseconds become 180000 + 3600 =
  // 183600.
  const double offset =
      std::round(seconds / format.timeBase) + static_cast<double>(format.startPts);
  // Written as a negation so that NaN is refused too; converting it or a value out of range to
  // int64_t is undefined.
  if (!(std::fabs(offset) < kBelowInt64Max)) {
    return QS71_ERR_BAD_ARGUMENT;
  }
  auto pts = static_cast<int64_t>(offset);
  const std::shared_ptr<FileIndex> index = source_.Index();
  if (index != nullptr && index->Ready() && index->Frames() > 0) {
    // Goes to the last frame at or before that time: with frames at 1000 and 4600, a wanted 4000
    // becomes 1000. Until the index is ready the computed time is used as it is.
    pts = index->PtsOf(index->FrameOf(pts));
  }
  return SeekToPts(pts);
}

int32_t FilePlayer::SeekToFraction(float fraction) {
  if (!(fraction >= 0.0f && fraction <= 1.0f)) {
    return QS71_ERR_BAD_ARGUMENT;
  }
  // A hostile file's duration may lie beyond what 64-bit milliseconds hold.
  const double milliseconds = static_cast<double>(fraction) * source_.DurationSeconds() * 1000.0;
  if (!(milliseconds >= 0.0 && milliseconds < kBelowInt64Max)) {
    return QS71_ERR_BAD_ARGUMENT;
  }
  // Cut, not rounded: the end of a 12.3456 second file becomes 12345 milliseconds, where 12346
  // would be refused as past the end.
  return SeekToMilliseconds(static_cast<int64_t>(milliseconds));
}

}  // namespace qs71
