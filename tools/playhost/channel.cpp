/*
 * Runs one play handle from creation to release through the plugin's table of functions. Start
 * gets the handle, sets the draw callback and then takes one of two paths: a file is opened by its
 * path, while a stream is opened empty and fed by a StreamPusher through Push. Calls on the handle
 * take handleLock_; the plugin's callbacks touch atomics and the event log instead. Stop ends
 * zoom, snapshots and pushing before it frees the handle, and the destructor calls it too.
 */
#include "channel.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace playhost {
namespace {

constexpr int32_t kBufferFull = PLAY_ERR_DECODER_BUFFER_FULL;
constexpr int32_t kIndexNotReady = PLAY_ERR_DECODER_INDEX_NOT_READY;
constexpr int64_t kStreamBuffer = int64_t{1024} * 1024;
constexpr double kDefaultStreamRate = 256 * 1024;
constexpr int kSnapQuality = 85;

PlayWindow AsPlayWindow(Window window) {
  return reinterpret_cast<PlayWindow>(static_cast<uintptr_t>(window));
}

// snprintf cuts a text that is too long at size - 1 characters and still writes the closing zero.
void CopyText(char* field, size_t size, const std::string& text) {
  std::snprintf(field, size, "%s", text.c_str());
}

}  // namespace

// The plugin is later given pointers to this channel and to these contexts, so the object must
// stay at its address until Stop has freed the handle.
Channel::Channel(const PluginApi& api, int index, Source source, Window window, EventLog& events)
    : api_(api), index_(index), source_(std::move(source)), window_(window), events_(events) {
  for (int mode = 0; mode < static_cast<int>(snapContexts_.size()); ++mode) {
    snapContexts_[static_cast<size_t>(mode)] = SnapContext{this, mode};
  }
}

Channel::~Channel() { Stop(); }

// Callers hold handleLock_, so the error is read before a call from another thread can come
// between. A refusal without a number gives -1 and no log entry. The default unlogged of 0 matches
// nothing, as a code of 0 has returned by then.
int32_t Channel::Answer(const char* call, int32_t result, int32_t unlogged) {
  if (result == 0) {
    return 0;
  }
  const int32_t code = api_.Play_GetLastError(handle_);
  if (code == 0) {
    return -1;
  }
  if (code != unlogged) {
    events_.Error(index_, call, code);
  }
  return code;
}

bool Channel::StartStep(const char* call, int32_t result) {
  const int32_t code = Answer(call, result);
  if (code == 0) {
    return true;
  }
  failure_ = code == -1 ? std::string(call) + " failed without an error number"
                        : std::to_string(code) + " " + PlayErrorText(code);
  return false;
}

// A failure part way leaves the handle allocated. Stop or the destructor frees it, and playing_,
// still false, keeps Play_Stop from being called for it.
bool Channel::Start(double streamRate, StreamBytes streamBytes) {
  std::unique_lock<std::mutex> lock(handleLock_);
  handle_ = api_.Play_GetPlayHandle();
  if (handle_ == nullptr) {
    events_.Error(index_, "Play_GetPlayHandle", 0);
    failure_ = "no play handle";
    return false;
  }
  if (!StartStep("Play_SetDrawCallback", api_.Play_SetDrawCallback(handle_, OnDraw, this))) {
    return false;
  }
  if (!IsFile()) {
    // StartStream takes the same lock, and std::mutex is not recursive, so this thread would block
    // on itself if it kept it.
    lock.unlock();
    return StartStream(streamRate, std::move(streamBytes));
  }
  // The || stops at the first refusal, so failure_ names that step. The end callback is set before
  // play begins, so even a very short file can report its end.
  if (!StartStep("Play_OpenFile", api_.Play_OpenFile(handle_, source_.path.c_str())) ||
      !StartStep("Play_SetFileEndCallback",
                 api_.Play_SetFileEndCallback(handle_, OnFileEnd, this)) ||
      !StartStep("Play_Play", api_.Play_Play(handle_, AsPlayWindow(window_)))) {
    return false;
  }
  playing_ = true;
  return true;
}

bool Channel::StartStream(double streamRate, StreamBytes bytes) {
  if (bytes == nullptr) {
    events_.Error(index_, "read the stream file", 0);
    failure_ = "the file cannot be read or is empty";
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(handleLock_);
    // Paced by the stream's time stamps: the picture moves evenly although
    // the bytes come in bursts of blocks.
    if (!StartStep("Play_SetStreamOpenMode", api_.Play_SetStreamOpenMode(handle_, 1)) ||
        !StartStep("Play_OpenStream", api_.Play_OpenStream(handle_, nullptr, 0, kStreamBuffer)) ||
        !StartStep("Play_Play", api_.Play_Play(handle_, AsPlayWindow(window_)))) {
      return false;
    }
    playing_ = true;
  }
  // The first rate above 0 wins: the caller's, then the stream's own, then 262144 bytes a second.
  // It is settled before bytes is moved into the pusher, as *bytes must not be read after that.
  double rate = streamRate;
  if (rate <= 0) {
    rate = TransportStreamRate(*bytes);
  }
  if (rate <= 0) {
    rate = kDefaultStreamRate;
  }
  pusher_ = std::make_unique<StreamPusher>(
      std::move(bytes), rate,
      [this](const uint8_t* data, size_t size) { return Push(data, size); });
  pusher_->Start();
  return true;
}

// Reads the error itself instead of through Answer, because a full buffer is an ordinary result
// here and must not land in the event log.
PushResult Channel::Push(const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> lock(handleLock_);
  if (api_.Play_InputStreamData(handle_, data, static_cast<int64_t>(size)) == 0) {
    return PushResult::kTaken;
  }
  const int32_t code = api_.Play_GetLastError(handle_);
  if (code == kBufferFull) {
    return PushResult::kFull;
  }
  events_.Error(index_, "Play_InputStreamData", code);
  if (code != 0) {
    std::fprintf(stderr, "playhost: cannot play %s: %d %s\n", source_.path.c_str(), code,
                 PlayErrorText(code));
  } else {
    std::fprintf(stderr, "playhost: cannot play %s: its bytes are refused\n", source_.path.c_str());
  }
  return PushResult::kFailed;
}

// A second call does nothing, as handle_ is null by then. LeaveZoom and StopSnapshot need the
// handle alive and lock for themselves, so they run before the lock is taken here. pusher_ is
// kept, so Report can still give its byte counts afterwards.
void Channel::Stop() {
  if (handle_ == nullptr) {
    return;
  }
  if (zoomed_) {
    LeaveZoom();
  }
  StopSnapshot();
  if (pusher_ != nullptr) {
    pusher_->Stop();  // its calls take the handle lock
  }
  std::lock_guard<std::mutex> lock(handleLock_);
  if (playing_) {
    Check("Play_Stop", api_.Play_Stop(handle_));
    playing_ = false;
  }
  api_.Play_FreePlayHandle(handle_);
  handle_ = nullptr;
}

// Counters and pusher figures are filled in at any time; those asked of the plugin stay 0 before
// play has started and after Stop.
ChannelStatus Channel::Report() {
  ChannelStatus status;
  status.shown = shown_.load();
  status.zoomDrawn = zoomDrawn_.load();
  status.paused = paused_;
  if (pusher_ != nullptr) {
    status.pushed = pusher_->Sent();
    status.streamBytes = pusher_->Total();
    status.ended = pusher_->Done();
  } else {
    status.ended = fileEnded_.load();
  }
  std::lock_guard<std::mutex> lock(handleLock_);
  if (handle_ == nullptr || !playing_) {
    return status;
  }
  status.frameRate = api_.Play_GetCurrentFrameRate(handle_);
  if (IsFile()) {
    status.playedFrames = api_.Play_GetFilePlayedFrames(handle_);
    status.totalFrames = api_.Play_GetFileTotalFrames(handle_);
    status.currentFrame = api_.Play_GetFileCurrentFrame(handle_);
    status.playedMs = api_.Play_GetFilePlayedTime(handle_);
    status.fileSeconds = api_.Play_GetFileTime(handle_);
    status.position = api_.Play_GetFilePlayPos(handle_);
  }
  return status;
}

int32_t Channel::SetPaused(bool paused) {
  std::lock_guard<std::mutex> lock(handleLock_);
  const int32_t answer = Answer("Play_Pause", api_.Play_Pause(handle_, paused ? 1 : 0));
  if (answer == 0) {
    paused_ = paused;
  }
  return answer;
}

int32_t Channel::StepForward() {
  std::lock_guard<std::mutex> lock(handleLock_);
  paused_ = true;  // a step leaves the picture paused
  return Answer("Play_OneByOne", api_.Play_OneByOne(handle_));
}

int32_t Channel::StepBack() {
  std::lock_guard<std::mutex> lock(handleLock_);
  if (!IsFile()) {
    return -1;
  }
  const int32_t answer = Answer("Play_FileOneByOneBack", api_.Play_FileOneByOneBack(handle_));
  if (answer == 0) {
    paused_ = true;
  }
  return answer;
}

int32_t Channel::PlayBackward() {
  std::lock_guard<std::mutex> lock(handleLock_);
  if (!IsFile()) {
    return -1;
  }
  // Passing kIndexNotReady keeps that one refusal out of the event log; the caller still gets its
  // number.
  const int32_t answer = Answer("Play_ReversePlay", api_.Play_ReversePlay(handle_), kIndexNotReady);
  if (answer == 0) {
    paused_ = false;
  }
  return answer;
}

int32_t Channel::Faster() {
  std::lock_guard<std::mutex> lock(handleLock_);
  return Answer("Play_Fast", api_.Play_Fast(handle_));
}

int32_t Channel::Slower() {
  std::lock_guard<std::mutex> lock(handleLock_);
  return Answer("Play_Slow", api_.Play_Slow(handle_));
}

int32_t Channel::SeekBy(float fraction) {
  std::lock_guard<std::mutex> lock(handleLock_);
  if (!IsFile()) {
    return -1;
  }
  // A move past either end is cut to the range: 0.95 + 0.1 gives 0.99, and 0.05 - 0.1 gives 0.
  // SeekTo passes its position on without such a cut.
  const float position = std::clamp(api_.Play_GetFilePlayPos(handle_) + fraction, 0.0f, 0.99f);
  return Answer("Play_SetFilePlayPos", api_.Play_SetFilePlayPos(handle_, position));
}

int32_t Channel::SeekTo(float position) {
  std::lock_guard<std::mutex> lock(handleLock_);
  if (!IsFile()) {
    return -1;
  }
  return Answer("Play_SetFilePlayPos", api_.Play_SetFilePlayPos(handle_, position));
}

// mode must be 0 to 2, as it picks the entry of snapContexts_, and snapshotDir must not be empty,
// as back() needs a last character. Channel 2 in mode 1 gets the file prefix ch2_mode1.
bool Channel::Snapshot(int mode, bool bmp, const Options& options) {
  SnapShotParam param{};
  param.format = bmp ? 1 : 0;
  param.jpegQuality = kSnapQuality;
  param.mode = static_cast<uint32_t>(mode);
  param.count = mode == 1 ? options.seriesCount : options.captureFrames;
  param.intervalMs = static_cast<uint32_t>(options.seriesIntervalMs);
  std::string folder = options.snapshotDir;
  if (folder.back() != '/') {
    folder += '/';
  }
  CopyText(param.folder, sizeof param.folder, folder);
  CopyText(param.prefix, sizeof param.prefix,
           "ch" + std::to_string(index_) + "_mode" + std::to_string(mode));
  std::lock_guard<std::mutex> lock(handleLock_);
  // Set first, as the shots may call back before the start returns; a
  // refused start leaves the job before it as it was.
  const int before = shotsLeft_.exchange(mode == 0 ? 0 : param.count);
  const bool started = Check("Play_StartSnapShot",
                             api_.Play_StartSnapShot(handle_, &param, OnSnapShot,
                                                     &snapContexts_[static_cast<size_t>(mode)]));
  if (!started) {
    shotsLeft_.store(before);
  }
  return started;
}

void Channel::StopSnapshot() {
  std::lock_guard<std::mutex> lock(handleLock_);
  Check("Play_StopSnapShot", api_.Play_StopSnapShot(handle_));
  // Cleared whatever the plugin answered. A shot reported late can take it below 0, which
  // SnapshotBusy also reads as not busy.
  shotsLeft_.store(0);
}

int32_t Channel::EnterZoom(Window zoomWindow) {
  std::lock_guard<std::mutex> lock(handleLock_);
  const int32_t answer =
      Answer("Play_EnterDigitalZoom",
             api_.Play_EnterDigitalZoom(handle_, AsPlayWindow(zoomWindow), OnZoomDraw, this));
  zoomed_ = answer == 0;
  return answer;
}

int32_t Channel::LeaveZoom() {
  std::lock_guard<std::mutex> lock(handleLock_);
  // Leaving answers -1 on every path: only a recorded error is a failure.
  api_.Play_LeaveDigitalZoom(handle_);
  // Answer would turn a code of 0 into -1, so the error is read directly and a normal leave
  // returns 0.
  const int32_t code = api_.Play_GetLastError(handle_);
  if (code != 0) {
    events_.Error(index_, "Play_LeaveDigitalZoom", code);
  }
  zoomed_ = false;
  return code;
}

int32_t Channel::SetRegion(float x, float y, float width, float height) {
  const DisplayZoomParam region{x, y, width, height, 0, 1, {0, 0}};
  std::lock_guard<std::mutex> lock(handleLock_);
  return Answer("Play_SetDisplayZoom", api_.Play_SetDisplayZoom(handle_, &region));
}

int Channel::PlaySound() {
  std::lock_guard<std::mutex> lock(handleLock_);
  if (api_.Play_PlaySound(handle_) == 0) {
    return 0;
  }
  const int32_t code = api_.Play_GetLastError(handle_);
  return code != 0 ? code : -1;
}

bool Channel::PictureSize(int32_t* width, int32_t* height) {
  std::lock_guard<std::mutex> lock(handleLock_);
  return api_.Play_GetPictureSize(handle_, width, height) == 0;
}

// Neither this nor the callbacks below take the handle lock, so one that arrives while a method
// holds it does not have to wait.
void PLAYPLUGIN_CALL Channel::OnDraw(int32_t, void*, void* user) {
  static_cast<Channel*>(user)->shown_.fetch_add(1);
}

void PLAYPLUGIN_CALL Channel::OnZoomDraw(int32_t, void*, void* user) {
  static_cast<Channel*>(user)->zoomDrawn_.fetch_add(1);
}

void PLAYPLUGIN_CALL Channel::OnFileEnd(int32_t, void* user) {
  static_cast<Channel*>(user)->fileEnded_.store(true);
}

void PLAYPLUGIN_CALL Channel::OnSnapShot(int32_t, const char* fileName, int32_t result,
                                         const SnapShotParam*, void* user) {
  const auto* context = static_cast<const SnapContext*>(user);
  Channel& channel = *context->channel;
  // Taking off a single shot, which was not counted in, would push the counter below 0.
  if (context->mode != 0) {
    channel.shotsLeft_.fetch_sub(1);
  }
  channel.events_.Snap(SnapRecord{channel.index_, context->mode, channel.events_.Seconds(), result,
                                  fileName != nullptr ? fileName : ""});
}

}  // namespace playhost
