/*
 * Opens a file or a pushed stream on one play handle, passes controls to it and tears it down
 * again. For a stream, Start also sets a StreamPusher going, whose thread feeds the bytes back
 * through Push. The controls take lock_, check playing_ and turn the plugin's result into their
 * return value through Answer. The lock is not recursive: Answer, StartStream and StopLocked
 * expect it held, while Stop and CheckDisplay must be called without it.
 */
#include "channel.h"

#include <cstdio>
#include <utility>

namespace qtwall {
namespace {

constexpr int64_t kStreamBuffer = int64_t{1024} * 1024;

}  // namespace

Channel::Channel(Source source) : source_(std::move(source)) {}

Channel::~Channel() { Stop(); }

// The error is asked for right after the failed call, on the same thread and under the same lock,
// so no other call on the handle comes between. An answer of -1 leaves lastError_ as it was.
int32_t Channel::Answer(int32_t result) {
  if (result == 0) {
    return 0;
  }
  const int32_t code = handle_ != nullptr ? Play_GetLastError(handle_) : 0;
  if (code == 0) {
    return -1;
  }
  lastError_.store(code);
  return code;
}

// Needs a channel without a handle, since handle_ is overwritten here. After a failure in the
// steps before Play_Play the handle is still held, and Stop or the destructor frees it.
bool Channel::Start(PlayWindow window) {
  std::lock_guard<std::mutex> lock(lock_);
  handle_ = Play_GetPlayHandle();
  if (handle_ == nullptr) {
    lastError_.store(PLAY_ERR_DECODER_OUT_OF_MEMORY);
    return false;
  }
  if (Answer(Play_SetDrawCallback(handle_, OnDraw, this)) != 0) {
    return false;
  }
  if (!IsFile()) {
    return StartStream(window);
  }
  // A file plays from Play_OpenFile on; Play_Play gives it the window.
  if (Answer(Play_OpenFile(handle_, source_.path.c_str())) != 0) {
    return false;
  }
  // Set before Play_Play because the file already plays once opened: if giving it the window
  // fails, StopLocked sees the flag and calls Play_Stop before freeing the handle.
  playing_.store(true);
  if (Answer(Play_Play(handle_, window)) != 0) {
    StopLocked();
    return false;
  }
  return true;
}

// Runs under the lock Start holds, so the pusher's first Push waits until Start has returned.
bool Channel::StartStream(PlayWindow window) {
  StreamBytes bytes = ReadStreamFile(source_.path);
  if (bytes == nullptr) {
    lastError_.store(PLAY_ERR_DECODER_CANNOT_OPEN);
    return false;
  }
  // Mode 1 paces the pictures by their time stamps, so that they move evenly
  // although the bytes come in bursts of blocks.
  if (Answer(Play_SetStreamOpenMode(handle_, 1)) != 0 ||
      Answer(Play_OpenStream(handle_, nullptr, 0, kStreamBuffer)) != 0 ||
      Answer(Play_Play(handle_, window)) != 0) {
    return false;
  }
  // Must be true before the pusher starts: Push answers kFailed while it is false, and one kFailed
  // ends the pusher's thread for good.
  playing_.store(true);
  // Worked out before bytes is moved into the pusher. A rate of 0 means the pusher sends without
  // pacing.
  const double rate = TransportStreamRate(*bytes);
  pusher_ = std::make_unique<StreamPusher>(
      std::move(bytes), rate,
      [this](const uint8_t* data, size_t size) { return Push(data, size); });
  pusher_->Start();
  return true;
}

// Runs on the pusher's thread. A full buffer is an ordinary answer here, so it goes back as kFull
// without touching lastError_; other errors are recorded and end the pushing.
PushResult Channel::Push(const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!playing_.load()) {
    return PushResult::kFailed;
  }
  if (Play_InputStreamData(handle_, data, static_cast<int64_t>(size)) == 0) {
    return PushResult::kTaken;
  }
  const int32_t code = Play_GetLastError(handle_);
  if (code == PLAY_ERR_DECODER_BUFFER_FULL) {
    return PushResult::kFull;
  }
  lastError_.store(code);
  return PushResult::kFailed;
}

void Channel::Stop() {
  // The pusher's calls take the lock: end them before taking it here.
  if (pusher_ != nullptr) {
    pusher_->Stop();
  }
  // A repeated Stop, such as the destructor's after an explicit one, finds handle_ null in
  // StopLocked and does nothing more.
  std::lock_guard<std::mutex> lock(lock_);
  StopLocked();
}

void Channel::StopLocked() {
  if (handle_ == nullptr) {
    return;
  }
  // The exchange clears the flag while reading it, so a zoom already left through LeaveZoom is not
  // left a second time.
  if (zoomed_.exchange(false)) {
    Play_LeaveDigitalZoom(handle_);
  }
  Play_StopSnapShot(handle_);
  if (playing_.exchange(false)) {
    Play_Stop(handle_);
  }
  Play_FreePlayHandle(handle_);
  handle_ = nullptr;
}

// The handle is queried only while playing_ is true under the lock, which keeps Stop from freeing
// it midway. For a stopped channel the frame and time fields stay 0, but the count of pictures and
// the last error are still filled in.
ChannelStatus Channel::Status() {
  ChannelStatus status;
  status.shown = shown_.load();
  status.lastError = lastError_.load();
  status.paused = paused_.load();
  std::lock_guard<std::mutex> lock(lock_);
  status.playing = playing_.load();
  if (!status.playing) {
    return status;
  }
  status.frameRate = Play_GetCurrentFrameRate(handle_);
  // Also a stream's: the time of the picture shown now.
  status.playedMs = Play_GetSpecialData(handle_);
  if (IsFile()) {
    status.frame = Play_GetFileCurrentFrame(handle_);
    status.totalFrames = Play_GetFileTotalFrames(handle_);
  }
  return status;
}

int32_t Channel::SetPaused(bool paused) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!playing_.load()) {
    return -1;
  }
  const int32_t answer = Answer(Play_Pause(handle_, paused ? 1 : 0));
  if (answer == 0) {
    // Changed only once the plugin has accepted the call, so Paused() does not report a pause that
    // was refused.
    paused_.store(paused);
  }
  return answer;
}

int32_t Channel::StepForward() {
  std::lock_guard<std::mutex> lock(lock_);
  if (!playing_.load()) {
    return -1;
  }
  const int32_t answer = Answer(Play_OneByOne(handle_));
  if (answer == 0) {
    paused_.store(true);  // a step holds the picture
  }
  return answer;
}

int32_t Channel::StepBack() {
  std::lock_guard<std::mutex> lock(lock_);
  if (!playing_.load() || !IsFile()) {
    return -1;
  }
  const int32_t answer = Answer(Play_FileOneByOneBack(handle_));
  if (answer == 0) {
    paused_.store(true);
  }
  return answer;
}

int32_t Channel::SeekTo(float position) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!playing_.load() || !IsFile()) {
    return -1;
  }
  return Answer(Play_SetFilePlayPos(handle_, position));
}

int32_t Channel::SeekToFrame(int64_t frame) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!playing_.load() || !IsFile()) {
    return -1;
  }
  return Answer(Play_SetFileCurrentFrame(handle_, frame));
}

int32_t Channel::SetRegion(const DisplayZoomParam& region) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!playing_.load()) {
    return -1;
  }
  return Answer(Play_SetDisplayZoom(handle_, &region));
}

int32_t Channel::ResetRegion() { return SetRegion(DisplayZoomParam{0, 0, 1, 1, 0, 1, {0, 0}}); }

int32_t Channel::EnterZoom(PlayWindow zoomWindow) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!playing_.load()) {
    return -1;
  }
  const int32_t answer = Answer(Play_EnterDigitalZoom(handle_, zoomWindow, nullptr, nullptr));
  zoomed_.store(answer == 0);
  return answer;
}

int32_t Channel::LeaveZoom() {
  std::lock_guard<std::mutex> lock(lock_);
  // The flag is cleared before the plugin answers, so even a failed leave is not tried again by
  // StopLocked.
  if (!playing_.load() || !zoomed_.exchange(false)) {
    return -1;
  }
  return Answer(Play_LeaveDigitalZoom(handle_));
}

// The lock is held across the callback, so OnShot writes shotFile_ without locking; taking lock_
// there would deadlock. Clearing shotFile_ first keeps an earlier shot's name from being returned
// when this one fails.
std::string Channel::Snapshot(const std::string& folder, const std::string& prefix) {
  SnapShotParam shot{};  // format 0: JPEG; mode 0: one shot, now, on this thread
  std::snprintf(shot.folder, sizeof shot.folder, "%s", folder.c_str());
  std::snprintf(shot.prefix, sizeof shot.prefix, "%s", prefix.c_str());
  std::lock_guard<std::mutex> lock(lock_);
  shotFile_.clear();
  if (!playing_.load() || Answer(Play_StartSnapShot(handle_, &shot, OnShot, this)) != 0) {
    return {};
  }
  return shotFile_;
}

int32_t Channel::Refresh() {
  std::lock_guard<std::mutex> lock(lock_);
  if (!playing_.load()) {
    return -1;
  }
  return Answer(Play_RefreshPlay(handle_));
}

// Refresh has released the lock by the time its answer is compared, so Stop can take it. Errors
// other than PLAY_ERR_DECODER_DISPLAY leave the channel playing. A failed pusher is kept after
// Stop, so later calls return false again.
bool Channel::CheckDisplay() {
  if (pusher_ != nullptr && pusher_->Failed()) {
    Stop();
    return false;
  }
  if (Refresh() == PLAY_ERR_DECODER_DISPLAY) {
    Stop();
  }
  return Playing();
}

// Counts without lock_, so a picture being drawn does not wait for a control that holds it; the
// counter is atomic for that reason.
void PLAYPLUGIN_CALL Channel::OnDraw(int32_t, void*, void* user) {
  static_cast<Channel*>(user)->shown_.fetch_add(1);
}

// Mode 0 calls back before Play_StartSnapShot returns, on the same thread.
void PLAYPLUGIN_CALL Channel::OnShot(int32_t, const char* fileName, int32_t result,
                                     const SnapShotParam*, void* user) {
  auto* channel = static_cast<Channel*>(user);
  if (result == 0 && fileName != nullptr) {
    channel->shotFile_ = fileName;
  } else {
    channel->lastError_.store(PLAY_ERR_DECODER_WRITE_FILE);  // result: a system error, or -1
  }
}

}  // namespace qtwall
