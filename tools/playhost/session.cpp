/*
 * Runs one playback session from opening the windows to writing the summary. Setup gives each
 * channel a cell and starts it, Schedule puts the timed actions in order, and the loop in Run then
 * performs due actions, passes on keys, prints progress and tests for the end about every 20 ms.
 * Timed controls and keys act on the same selected channel and share the pan, region and zoom
 * methods, so the recorded regions and the owner of the zoom cell stay common to both. Timed
 * controls wait for their picture and are listed in the summary, while keys call the channel and
 * return. Finish runs once on either way out, even after a failed setup, and reports on the
 * channels before it stops them.
 */
#include "session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

#include "png_writer.h"

namespace playhost {
namespace {

constexpr double kProgressEvery = 0.25;
constexpr double kQuietAfterEnd = 0.5;  // no new frame for this long: all shown
constexpr double kStalledAfter = 15;    // headless: no frame at all for this long
constexpr double kFrameWait = 2.0;      // for the picture a step or a seek shows
constexpr double kIndexWait = 5.0;      // for the file's index, which stepping back needs
// The one plugin error that WhenIndexed takes as a reason to try again.
constexpr int32_t kIndexNotReady = PLAY_ERR_DECODER_INDEX_NOT_READY;

std::string BaseName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// Polls test every 10 ms on the calling thread and returns false once the time is up. While it
// waits, the session loop reads no keys and polls no windows, so the waits are kept to a few
// seconds. With zero or negative seconds the test is not called at all.
template <class Test>
bool WaitFor(Test test, double seconds) {
  // The cast is needed because a duration in fractional seconds does not convert implicitly to the
  // clock's integer ticks.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  while (std::chrono::steady_clock::now() < deadline) {
    if (test()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Fixed(2.5, 3) gives "2.500". Text beyond 31 characters is cut, since snprintf keeps within the
// buffer.
std::string Fixed(double value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

// Where a channel's picture is before a control: a file's frame shown, a
// stream's pictures painted.
struct PictureMark {
  uint64_t frame = 0;
  int64_t shown = 0;
};

// Take the mark before calling the control: a picture that arrives during the call would otherwise
// count as the old one, and the wait would run to its limit.
PictureMark Mark(Channel& channel) {
  const ChannelStatus status = channel.Report();
  return {status.currentFrame, status.shown};
}

// Waits for the picture a control asked for, after the mark.
void AwaitNewPicture(Channel& channel, const PictureMark& mark) {
  // A file's frame number is compared with != because a seek or a step back lowers it; a stream
  // has only its count of painted pictures to go by. The result is dropped, so a picture that does
  // not come costs kFrameWait and nothing else, as does a seek that lands on the frame already
  // shown.
  WaitFor(
      [&] {
        const ChannelStatus status = channel.Report();
        return channel.IsFile() ? status.currentFrame != mark.frame : status.shown > mark.shown;
      },
      kFrameWait);
}

// Calls control until the file's index it needs is built; its last answer.
template <class Call>
int32_t WhenIndexed(Call control) {
  // Both -1 and the not-ready error are tried again until kIndexWait is over; 0 or another error
  // ends the wait at once. A caller that gets -1 or kIndexNotReady back therefore knows that the
  // time ran out.
  int32_t answer = -1;
  WaitFor(
      [&] {
        answer = control();
        return answer != -1 && answer != kIndexNotReady;
      },
      kIndexWait);
  return answer;
}

// The name of a control a stream cannot take; empty when it can.
std::string FileOnly(const Control& control) {
  // Only the direction decides for a step: a count of -2 gives "step back", while 2 gives an empty
  // name because streams can step forward. RunControl puts the name into its error text.
  switch (control.kind) {
    case Control::Kind::kSeek:
      return "seek";
    case Control::Kind::kReverse:
      return "reverse";
    case Control::Kind::kStep:
      return control.count < 0 ? "step back" : "";
    default:
      return "";
  }
}

// Controls after which the frame shown is worth listing.
bool MovesPicture(Control::Kind kind) {
  // For these kinds RunControl adds from= and frame= to the summary line, and only on a file,
  // since a stream has no frame position to compare.
  return kind == Control::Kind::kPause || kind == Control::Kind::kResume ||
         kind == Control::Kind::kStep || kind == Control::Kind::kSeek ||
         kind == Control::Kind::kReverse;
}

// A stream file that does not start as one the plugin reads is pushed all
// the same, with a warning: a wrong file given by mistake shows nothing.
void WarnOfUnknownStream(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Other kinds of start print nothing. The check has no result, so it cannot keep a channel from
  // starting.
  const StreamStart start = KnownStreamStart(bytes);
  if (start == StreamStart::kText) {
    std::fprintf(stderr, "playhost: warning: %s looks like text, not a stream; pushing it anyway\n",
                 path.c_str());
  } else if (start == StreamStart::kUnknown) {
    std::fprintf(stderr,
                 "playhost: warning: %s does not start as a known stream (transport, program or "
                 "elementary video); pushing it anyway\n",
                 path.c_str());
  }
}

}  // namespace

int Session::Run() {
  // Finish also follows a failed setup, so that channels already started are stopped and the
  // errors so far reach the summary.
  if (!Setup()) {
    Finish();
    return 1;
  }
  Schedule();
  // An interactive session does not end by itself when the channels end or stall; see Finished. If
  // raw mode cannot be entered, only the key help is left out and the flag stays set.
  interactive_ = !options_.headless && Terminal::InputIsTerminal();
  if (interactive_ && terminal_.EnterRawMode()) {
    std::printf(
        "playhost: keys: space pause, . , step, [ ] seek, + - speed, b backward, "
        "s S d snapshots, z zoom, r region, arrows pan, tab channel, q quit\n");
  }
  while (true) {
    // One time serves the whole round. RunDue can block for seconds while a control waits for its
    // picture, and the progress and end tests after it still count from the start of the round.
    const double now = events_.Seconds();
    RunDue(now);
    bool closed = false;
    std::vector<int> keys = windows_.Poll(&closed);
    const std::vector<int> typed = terminal_.ReadKeys();
    keys.insert(keys.end(), typed.begin(), typed.end());
    for (int key : keys) {
      HandleKey(key);
    }
    // A closed window ends the session the same way as the q key, through the first test in
    // Finished.
    quit_ = quit_ || closed;
    ShowProgress(now);
    if (Finished(now)) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Finish();
  // Read after Finish, which can add errors of its own for screenshots and for snapshots that
  // never started.
  return events_.Errors().empty() ? 0 : 1;
}

bool Session::Setup() {
  // Channels beyond the number of sources start over from the first: 4 channels with 2 sources
  // play 0, 1, 0, 1. A set channel count needs at least one source, as the index is taken modulo
  // their number.
  const size_t count =
      options_.channels > 0 ? static_cast<size_t>(options_.channels) : options_.sources.size();
  std::vector<std::string> labels;
  for (size_t i = 0; i < count; ++i) {
    const Source& source = options_.sources[i % options_.sources.size()];
    labels.push_back("ch" + std::to_string(i) +
                     (source.kind == Source::Kind::kFile ? " file " : " live stream ") +
                     BaseName(source.path));
  }
  // Copied before the zoom label is added, so an index here is a channel index. LabelRegion goes
  // back to these names when the whole picture is shown.
  labels_ = labels;
  const bool zoomTimed =
      std::any_of(options_.controls.begin(), options_.controls.end(),
                  [](const Control& control) { return control.kind == Control::Kind::kZoomOn; });
  // A session with windows gets the zoom cell in any case, because the z key can ask for it at any
  // moment. A headless one gets it only when the command line names a zoom, at the start or timed.
  const bool wantsZoom = options_.zoomChannel.has_value() || !options_.headless || zoomTimed;
  if (wantsZoom) {
    // The zoom cell comes right after the channels' cells: with 2 channels it is cell 2. The zoom
    // methods take a negative zoomCell_ to mean that there is none.
    zoomCell_ = static_cast<int>(labels.size());
    labels.push_back("digital zoom");
  }
  std::string error;
  // The windows must exist before the channels, since each channel is built with the window of its
  // cell.
  if (!windows_.Open(&error) ||
      !windows_.Create(labels, options_.cellWidth, options_.cellHeight, &error)) {
    std::fprintf(stderr, "playhost: %s\n", error.c_str());
    events_.Error(-1, "windows", 0);
    return false;
  }
  StreamFiles streamFiles;
  std::set<std::string> warned;  // once for the channels of a stream file
  regions_.assign(count, Region{});
  for (size_t i = 0; i < count; ++i) {
    const Source& source = options_.sources[i % options_.sources.size()];
    // The channel is stored before it is started, so one that fails to start is still reported on
    // and stopped by Finish.
    channels_.push_back(
        std::make_unique<Channel>(api_, static_cast<int>(i), source, windows_.Cell(i), events_));
    // Kept in step with channels_: ShowProgress uses one index for both.
    rates_.emplace_back();
    const StreamBytes bytes =
        source.kind == Source::Kind::kStream ? streamFiles.Get(source.path) : nullptr;
    if (bytes != nullptr && warned.insert(source.path).second) {
      WarnOfUnknownStream(source.path, *bytes);
    }
    if (!channels_.back()->Start(options_.streamRate, bytes)) {
      std::fprintf(stderr, "playhost: cannot play %s: %s\n", source.path.c_str(),
                   channels_.back()->Failure().c_str());
      return false;
    }
  }
  if (options_.sound) {
    // Only the first channel is heard. A refusal is noted in the summary and does not end the
    // setup.
    const int code = channels_.front()->PlaySound();
    summary_.Set("sound", code == 0 ? "on" : "failed error=" + CodeWithText(code));
  } else {
    summary_.Set("sound", "off");
  }
  for (auto& channel : channels_) {
    // One call for each step: 2 calls Faster twice, -1 calls Slower once. The answers are not
    // looked at here, unlike in ChangeSpeed.
    for (int step = 0; step < std::abs(options_.speedSteps); ++step) {
      options_.speedSteps > 0 ? channel->Faster() : channel->Slower();
    }
  }
  return true;
}

void Session::Schedule() {
  for (const SnapRequest& snap : options_.snaps) {
    timed_.push_back(Timed{snap.seconds, Timed::What::kSnap, snap, {}});
  }
  for (const Control& control : options_.controls) {
    timed_.push_back(Timed{control.seconds, Timed::What::kControl, {}, control});
  }
  if (options_.stepBackAt) {
    timed_.push_back(Timed{*options_.stepBackAt, Timed::What::kStepBack, {}, {}});
  }
  // RunDue stops at the first action that is not due, so the list must be sorted by time. The
  // stable sort keeps actions of equal time in the order they were added: snapshots, then controls
  // as given, then the step back.
  std::stable_sort(timed_.begin(), timed_.end(),
                   [](const Timed& a, const Timed& b) { return a.seconds < b.seconds; });
}

// Works through timed_ with nextTimed_, which only moves forward. An action that is due but cannot
// run yet holds back those behind it, so the order of the schedule is kept even when pictures come
// late.
void Session::RunDue(double now) {
  StartWaitingSnaps();
  // Zoom needs a picture size: it waits for the first frame of its channel.
  if (options_.zoomChannel && zoomCell_ >= 0 &&
      *options_.zoomChannel < static_cast<int>(channels_.size())) {
    Channel& channel = *channels_[static_cast<size_t>(*options_.zoomChannel)];
    if (channel.Report().shown > 0) {
      ZoomOn(channel);  // a failure is logged
      // Cleared after a single try, whatever the answer, so a refused zoom is not asked for again
      // in every round.
      options_.zoomChannel.reset();
    }
  }
  while (nextTimed_ < timed_.size() && timed_[nextTimed_].seconds <= now) {
    const Timed& due = timed_[nextTimed_];
    const bool snap = due.what == Timed::What::kSnap;
    const bool select =
        due.what == Timed::What::kControl && due.control.kind == Control::Kind::kSelect;
    // Snapshots have a channel of their own; everything else goes to the channel selected at the
    // moment the action runs, so an earlier select changes the target of later controls.
    const size_t target = snap ? static_cast<size_t>(options_.snapChannel) : selected_;
    if (target >= channels_.size()) {
      events_.Error(static_cast<int>(target), "no such channel", 0);
      // Skipping past the entry is what lets the loop go on to the next one.
      ++nextTimed_;
      continue;
    }
    Channel& channel = *channels_[target];
    if (!select && channel.Report().shown == 0) {
      // Returns without advancing, so the same action is tried again in the next round. A select
      // needs no picture and is let through, which allows the schedule to leave a channel that
      // shows nothing yet.
      return;  // every action on a picture waits for the first one
    }
    switch (due.what) {
      case Timed::What::kSnap:
        // Goes through the queue even when the plugin is free, so that it cannot overtake a
        // snapshot that is already waiting.
        waitingSnaps_.push_back(due.snap);
        StartWaitingSnaps();
        break;
      case Timed::What::kStepBack:
        StepBackOnce(channel);
        break;
      case Timed::What::kControl:
        RunControl(due.control);
        break;
    }
    ++nextTimed_;
  }
}

// A job of the plugin refuses a new one while it has shots to take (a
// series held by a pause, say): a snapshot waits for it, the other timed
// actions do not.
void Session::StartWaitingSnaps() {
  // Says nothing here, because RunDue records the error when a snapshot for such a channel falls
  // due.
  if (static_cast<size_t>(options_.snapChannel) >= channels_.size()) {
    return;
  }
  Channel& channel = *channels_[static_cast<size_t>(options_.snapChannel)];
  size_t started = 0;
  // Busy is asked again before each start, as the job just started may refuse the next. With three
  // waiting and the first keeping the plugin busy, one is started and two stay in order for a
  // later round.
  while (started < waitingSnaps_.size() && !channel.SnapshotBusy()) {
    const SnapRequest& snap = waitingSnaps_[started++];
    channel.Snapshot(snap.mode, snap.bmp, options_);
  }
  // Erased after the loop, because snap refers into the vector while the loop runs.
  waitingSnaps_.erase(waitingSnaps_.begin(),
                      waitingSnaps_.begin() + static_cast<std::ptrdiff_t>(started));
}

// Pauses, steps two frames forward, then one back, and resumes whatever the result. From frame 10
// the two steps lead to 12, which is recorded as from, and a good step back ends on 11.
void Session::StepBackOnce(Channel& channel) {
  if (!channel.IsFile()) {
    events_.Error(channel.Index(), "step back on a stream", 0);
    return;
  }
  channel.SetPaused(true);
  for (int step = 0; step < 2; ++step) {
    const PictureMark mark = Mark(channel);
    channel.StepForward();
    AwaitNewPicture(channel, mark);
  }
  const uint64_t from = channel.Report().currentFrame;
  const bool stepped = WhenIndexed([&] { return channel.StepBack(); }) == 0;
  // Waits for exactly the frame before from. If it does not come in time, step_back.to still
  // records the frame really shown, while step_back.done tells only whether the plugin accepted
  // the call.
  WaitFor([&] { return channel.Report().currentFrame + 1 == from; }, kFrameWait);
  summary_.Set("step_back.from", static_cast<long long>(from));
  summary_.Set("step_back.to", static_cast<long long>(channel.Report().currentFrame));
  summary_.Set("step_back.done", stepped ? 1 : 0);
  channel.SetPaused(false);
}

void Session::RunControl(const Control& control) {
  // Taken before the control runs, since waiting for the index or a picture can take seconds.
  const double at = events_.Seconds();
  // The selection changes before the channel is looked up, so the summary line names the newly
  // selected channel.
  if (control.kind == Control::Kind::kSelect) {
    Select(static_cast<size_t>(control.count));
  }
  Channel& channel = *channels_[selected_];
  const std::string fileOnly = FileOnly(control);
  if (!fileOnly.empty() && !channel.IsFile()) {
    events_.Error(channel.Index(), fileOnly + " on a stream", 0);
    return;
  }
  // Read before Apply; the frame= value below is read after it, so the two show the move. A step
  // of 2 from frame 10 gives from=10 frame=12.
  const uint64_t from = channel.Report().currentFrame;
  const Outcome outcome = Apply(control, channel);
  std::string line = "action=" + ControlName(control.kind);
  if (!control.value.empty()) {
    line += " value=" + control.value;
  }
  line += " channel=" + std::to_string(channel.Index()) + " at=" + Fixed(at, 3);
  if (outcome.call != nullptr) {
    line += std::string(" call=") + outcome.call + " result=" + std::to_string(outcome.answer);
  }
  if (MovesPicture(control.kind) && channel.IsFile()) {
    line +=
        " from=" + std::to_string(from) + " frame=" + std::to_string(channel.Report().currentFrame);
  }
  if (control.kind == Control::Kind::kRegion || control.kind == Control::Kind::kPan ||
      control.kind == Control::Kind::kZoomOff) {
    // The region comes from regions_, so after a refused region or pan the line shows the one
    // still in force.
    line += " region=" + RegionText(channel);
  }
  summary_.Append("controls", line);
}

// Carries out one control and returns the name of the export behind it with its answer. A select
// has been dealt with by RunControl already and gives an empty outcome.
Session::Outcome Session::Apply(const Control& control, Channel& channel) {
  switch (control.kind) {
    case Control::Kind::kPause:
      return {"Play_Pause", channel.SetPaused(true)};
    case Control::Kind::kResume:
      return {"Play_Pause", channel.SetPaused(false)};
    case Control::Kind::kStep:
      return Step(channel, control.count);
    case Control::Kind::kSeek: {
      const PictureMark mark = Mark(channel);
      const int32_t answer =
          control.relative ? channel.SeekBy(control.fraction) : channel.SeekTo(control.fraction);
      // A refused seek brings no new picture, and waiting for one would cost the full kFrameWait.
      if (answer == 0) {
        AwaitNewPicture(channel, mark);
      }
      return {"Play_SetFilePlayPos", answer};
    }
    case Control::Kind::kReverse: {
      const PictureMark mark = Mark(channel);
      const int32_t answer = WhenIndexed([&] { return channel.PlayBackward(); });
      // The index was still not built after kIndexWait; recording it as an error makes the session
      // return 1.
      if (answer == kIndexNotReady) {
        events_.Error(channel.Index(), "Play_ReversePlay", answer);
      }
      if (answer == 0) {
        AwaitNewPicture(channel, mark);
      }
      return {"Play_ReversePlay", answer};
    }
    case Control::Kind::kSpeed:
      return ChangeSpeed(channel, control.count);
    case Control::Kind::kZoomOn:
      return {"Play_EnterDigitalZoom", ZoomOn(channel)};
    case Control::Kind::kZoomOff:
      return {"Play_LeaveDigitalZoom", ZoomOff(channel)};
    case Control::Kind::kRegion:
      return {"Play_SetDisplayZoom", ApplyRegion(channel, control.region)};
    case Control::Kind::kPan:
      // Pan works on the selected channel, which is the one RunControl passes in here.
      return {"Play_SetDisplayZoom", Pan(control.region.x, control.region.y)};
    case Control::Kind::kSelect:
      break;
  }
  return {};
}

// Frame by frame, each step waiting for its picture, until one is refused.
Session::Outcome Session::Step(Channel& channel, int frames) {
  const bool back = frames < 0;
  int32_t answer = 0;
  // A count of -3 makes up to three steps back, and the first refusal ends them and becomes the
  // answer. Waiting for each picture keeps the next mark from being taken on an old frame. A count
  // of 0 calls nothing and answers 0.
  for (int step = 0; step < std::abs(frames) && answer == 0; ++step) {
    const PictureMark mark = Mark(channel);
    answer = back ? WhenIndexed([&] { return channel.StepBack(); }) : channel.StepForward();
    if (answer == 0) {
      AwaitNewPicture(channel, mark);
    }
  }
  return {back ? "Play_FileOneByOneBack" : "Play_OneByOne", answer};
}

Session::Outcome Session::ChangeSpeed(Channel& channel, int steps) {
  int32_t answer = 0;
  // Stops at the first refusal and returns it, so a result of 0 means that every step was
  // accepted.
  for (int step = 0; step < std::abs(steps) && answer == 0; ++step) {
    answer = steps > 0 ? channel.Faster() : channel.Slower();
  }
  return {steps > 0 ? "Play_Fast" : "Play_Slow", answer};
}

bool Session::Finished(double now) {
  if (quit_) {
    return true;
  }
  // A set duration decides alone: neither the end of the channels nor a stall ends the session
  // earlier.
  if (options_.seconds > 0) {
    return now >= options_.seconds;
  }
  int64_t frames = 0;
  bool allEnded = true;
  for (auto& channel : channels_) {
    const ChannelStatus status = channel->Report();
    frames += status.shown;
    allEnded = allEnded && status.ended;
  }
  // The sum over all channels is watched, so one channel that still paints keeps the whole session
  // from counting as stalled.
  if (frames != lastFrames_) {
    lastFrames_ = frames;
    lastFrameAt_ = now;
  }
  if (interactive_) {
    return false;
  }
  // With the last picture at 10 s, the session ends with an error in the first round after 25 s.
  // Time spent paused counts too when no other channel paints.
  if (now - lastFrameAt_ > kStalledAfter) {
    events_.Error(-1, "no frame shown for " + Fixed(kStalledAfter, 0) + " s", 0);
    return true;
  }
  // An ended channel may still have pictures to show, hence the quiet time after the last one.
  // Timed actions still to come also keep the session open.
  return allEnded && nextTimed_ == timed_.size() && now - lastFrameAt_ >= kQuietAfterEnd;
}

// Acts on the selected channel with one call and without waiting for the picture, so the loop
// stays responsive. The answers are not used and nothing is added to the list of controls.
void Session::HandleKey(int key) {
  if (channels_.empty()) {
    return;
  }
  Channel& channel = *channels_[selected_];
  switch (key) {
    case 'q':
    case kKeyEscape:
      quit_ = true;
      break;
    case ' ':
      channel.SetPaused(!channel.Paused());
      break;
    case '.':
      channel.StepForward();
      break;
    case ',':
      channel.StepBack();
      break;
    case 'b':
      channel.PlayBackward();
      break;
    case '[':
      channel.SeekBy(-0.1f);
      break;
    case ']':
      channel.SeekBy(0.1f);
      break;
    case '+':
    case '=':
      channel.Faster();
      break;
    case '-':
      channel.Slower();
      break;
    case 's':
      // Snapshot keys go straight to the channel and not through waitingSnaps_, so they are not
      // held until a running job is done.
      channel.Snapshot(0, false, options_);
      break;
    case 'S':
      channel.Snapshot(1, false, options_);
      break;
    case 'd':
      channel.Snapshot(2, false, options_);
      break;
    case 'z':
      ToggleZoom();
      break;
    case 'r': {
      const float width = regions_[selected_].width;
      // Goes round from the whole picture to a half, a quarter and back. The limits lie midway
      // between the sizes, so widths set by a timed region fit in as well: 0.8 leads to 0.5, and
      // 0.6 to 0.25.
      const float size = width > 0.75f ? 0.5f : width > 0.375f ? 0.25f : 1.0f;
      // Centres the region: size 0.5 starts at 0.25, and size 0.25 at 0.375.
      const float start = size < 1 ? (1 - size) / 2 : 0;
      ApplyRegion(channel, Region{start, start, size, size});
      break;
    }
    case '0':
      ApplyRegion(channel, Region{});
      break;
    case kKeyLeft:
      Pan(-0.1f, 0);
      break;
    case kKeyRight:
      Pan(0.1f, 0);
      break;
    case kKeyUp:
      Pan(0, -0.1f);
      break;
    case kKeyDown:
      Pan(0, 0.1f);
      break;
    case '\t':
      // Wraps after the last channel: with 3 channels, 2 is followed by 0.
      Select((selected_ + 1) % channels_.size());
      break;
    default:
      break;
  }
}

void Session::Select(size_t channel) { selected_ = channel; }

int32_t Session::Pan(float dx, float dy) {
  // The move is in sizes of the region, so a pan covers less of the picture the closer the view.
  // From x 0.25 with width 0.5, a dx of 0.1 leads to 0.30, and the limit is 0.5, where the region
  // meets the right edge. The inner max keeps the upper bound of clamp from falling below the
  // lower one, which clamp does not allow.
  Region region = regions_[selected_];
  // A region wider than the picture stays where it is.
  region.x = std::clamp(region.x + dx * region.width, 0.0f, std::max(1 - region.width, 0.0f));
  region.y = std::clamp(region.y + dy * region.height, 0.0f, std::max(1 - region.height, 0.0f));
  return ApplyRegion(*channels_[selected_], region);
}

int32_t Session::ApplyRegion(Channel& channel, const Region& region) {
  const int32_t answer = channel.SetRegion(region.x, region.y, region.width, region.height);
  // Stored only once the plugin has accepted it, so that Pan, the r key and the summary start from
  // what is really shown.
  if (answer == 0) {
    regions_[static_cast<size_t>(channel.Index())] = region;
    LabelRegion(channel);
  }
  return answer;
}

void Session::LabelRegion(const Channel& channel) {
  const auto index = static_cast<size_t>(channel.Index());
  const Region& region = regions_[index];
  // Exact comparison works because the whole picture is set from the plain values 0 and 1, not
  // from a calculation that rounds.
  const bool whole = region.x == 0 && region.y == 0 && region.width == 1 && region.height == 1;
  windows_.SetLabel(index,
                    whole ? labels_[index] : labels_[index] + "  region " + RegionText(channel));
}

std::string Session::RegionText(const Channel& channel) const {
  const Region& region = regions_[static_cast<size_t>(channel.Index())];
  return Fixed(region.x, 2) + "," + Fixed(region.y, 2) + "," + Fixed(region.width, 2) + "x" +
         Fixed(region.height, 2);
}

void Session::ToggleZoom() {
  if (zoomCell_ < 0) {
    return;
  }
  Channel& channel = *channels_[selected_];
  // When another channel holds the zoom, the key moves it to the selected one, as ZoomOn first
  // takes it from its holder.
  if (zoomChannel_ == channel.Index()) {
    ZoomOff(channel);
  } else {
    ZoomOn(channel);
  }
}

int32_t Session::ZoomOn(Channel& channel) {
  if (zoomCell_ < 0) {
    return -1;
  }
  // There is one zoom cell, so its holder must leave before the next channel enters. If entering
  // then fails, zoomChannel_ stays at -1 and the cell belongs to no channel.
  if (zoomChannel_ >= 0) {
    ZoomOff(*channels_[static_cast<size_t>(zoomChannel_)]);
  }
  const int32_t answer = channel.EnterZoom(windows_.Cell(static_cast<size_t>(zoomCell_)));
  if (answer == 0) {
    zoomChannel_ = channel.Index();
    windows_.SetLabel(static_cast<size_t>(zoomCell_),
                      "digital zoom of ch" + std::to_string(zoomChannel_));
  }
  return answer;
}

int32_t Session::ZoomOff(Channel& channel) {
  const int32_t answer = channel.LeaveZoom();
  // Leaving shows the whole picture in the play window again.
  regions_[static_cast<size_t>(channel.Index())] = Region{};
  LabelRegion(channel);
  // A channel without the zoom leaves the cell and its label alone. A match also proves that the
  // cell exists, since only ZoomOn sets zoomChannel_ to a channel.
  if (zoomChannel_ == channel.Index()) {
    zoomChannel_ = -1;
    windows_.SetLabel(static_cast<size_t>(zoomCell_), "digital zoom");
  }
  return answer;
}

void Session::ShowProgress(double now) {
  if (now - lastProgress_ < kProgressEvery) {
    return;
  }
  std::string line;
  for (size_t i = 0; i < channels_.size(); ++i) {
    const ChannelStatus status = channels_[i]->Report();
    Rate& rate = rates_[i];
    // The rate is measured over at least a second, though the line is printed more often: 25 new
    // pictures in 1.25 s give 20 fps, shown until the next measurement.
    if (now - rate.lastSeconds >= 1.0) {
      rate.fps = static_cast<double>(status.shown - rate.lastShown) / (now - rate.lastSeconds);
      rate.lastShown = status.shown;
      rate.lastSeconds = now;
    }
    line += (i == selected_ && interactive_ ? "*ch" : "ch") + std::to_string(i) + " ";
    if (channels_[i]->IsFile()) {
      line += Bar(status.position, 12) + " " +
              Fixed(static_cast<double>(status.playedMs) / 1000, 1) + "/" +
              std::to_string(status.fileSeconds) + "s f" + std::to_string(status.currentFrame) +
              "/" + std::to_string(status.totalFrames);
    } else {
      // At least 1, so that an empty stream does not divide by zero.
      const double total = static_cast<double>(std::max<size_t>(status.streamBytes, 1));
      line += Bar(static_cast<double>(status.pushed) / total, 12) + " " +
              Fixed(static_cast<double>(status.pushed) / 1e6, 1) + "MB f" +
              std::to_string(status.shown);
    }
    line += " " + Fixed(rate.fps, 0) + "fps" + (status.paused ? " paused" : "") + "  ";
  }
  line += Fixed(now, 1) + "s";
  terminal_.Progress(line);
  lastProgress_ = now;
}

void Session::TakeScreenshots() {
  std::error_code failed;
  // This overload reports through the error code and does not throw. A folder that cannot be made
  // shows up below, as a failed write for each picture.
  std::filesystem::create_directories(options_.screenshotDir, failed);
  std::vector<std::pair<std::string, Window>> shots;
  for (size_t i = 0; i < channels_.size(); ++i) {
    shots.emplace_back("ch" + std::to_string(i) + ".png", windows_.Cell(i));
  }
  if (zoomCell_ >= 0) {
    shots.emplace_back("zoom.png", windows_.Cell(static_cast<size_t>(zoomCell_)));
  }
  shots.emplace_back("window.png", windows_.Main());
  for (const auto& [name, window] : shots) {
    const std::string path = (std::filesystem::path(options_.screenshotDir) / name).string();
    RgbImage image;
    std::string error;
    // A failed capture skips the write, and either failure is recorded before going on with the
    // remaining windows.
    if (!windows_.Capture(window, &image, &error) || !WritePng(path, image, &error)) {
      std::fprintf(stderr, "playhost: screenshot %s: %s\n", path.c_str(), error.c_str());
      events_.Error(-1, "screenshot " + name, 0);
      continue;
    }
    summary_.Append("screenshots",
                    std::to_string(image.width) + "x" + std::to_string(image.height) + " " + path);
  }
}

// The order matters: screenshots come first, while the channels still play into their windows, the
// channel reports come before Stop, and the errors are read last, so that those added here are
// included.
void Session::Finish() {
  terminal_.EndProgress();
  if (!options_.screenshotDir.empty() && windows_.Cells() > 0) {
    TakeScreenshots();
  }
  const double seconds = events_.Seconds();
  summary_.SetSeconds("session.seconds", seconds);
  summary_.Set("channels", static_cast<long long>(channels_.size()));
  for (auto& channel : channels_) {
    const ChannelStatus status = channel->Report();
    int32_t width = 0;
    int32_t height = 0;
    channel->PictureSize(&width, &height);
    const std::string key = "channel." + std::to_string(channel->Index()) + ".";
    summary_.Set(key + "kind", channel->IsFile() ? "file" : "stream");
    summary_.Set(key + "path", channel->Input().path);
    summary_.Set(key + "frames_shown", status.shown);
    summary_.Set(key + "zoom_frames", status.zoomDrawn);
    summary_.Set(key + "ended", status.ended ? 1 : 0);
    // An average over the whole session, pauses and the time for screenshots included: 100
    // pictures in 8 s give 12.5.
    summary_.SetSeconds(key + "fps", seconds > 0 ? static_cast<double>(status.shown) / seconds : 0);
    summary_.Set(key + "frame_rate", static_cast<long long>(status.frameRate));
    summary_.Set(key + "picture", std::to_string(width) + "x" + std::to_string(height));
    summary_.Set(key + "label", windows_.Label(static_cast<size_t>(channel->Index())));
    if (channel->IsFile()) {
      summary_.Set(key + "played_frames", static_cast<long long>(status.playedFrames));
      summary_.Set(key + "total_frames", static_cast<long long>(status.totalFrames));
    } else {
      summary_.Set(key + "bytes_pushed", static_cast<long long>(status.pushed));
      summary_.Set(key + "stream_bytes", static_cast<long long>(status.streamBytes));
    }
  }
  // What is still queued now will not be taken any more. It has to be recorded before the errors
  // are collected below.
  for (const SnapRequest& snap : waitingSnaps_) {
    events_.Error(options_.snapChannel,
                  "snapshot mode " + std::to_string(snap.mode) + " behind an unfinished job", 0);
  }
  for (auto& channel : channels_) {
    channel->Stop();
  }
  for (const SnapRecord& snap : events_.Snaps()) {
    summary_.Append("snapshots", "mode=" + std::to_string(snap.mode) +
                                     " channel=" + std::to_string(snap.channel) +
                                     " at=" + Fixed(snap.seconds, 3) + " result=" +
                                     std::to_string(snap.result) + " file=" + snap.file);
  }
  const std::vector<std::string> errors = events_.Errors();
  summary_.Set("errors.count", static_cast<long long>(errors.size()));
  for (const std::string& error : errors) {
    summary_.Append("errors", error);
  }
  WriteSummary();
}

// No path means that no summary was asked for, which counts as success. Finish does not use the
// result, so a failed write is printed but does not change what Run returns.
bool Session::WriteSummary() {
  if (options_.summaryPath.empty()) {
    return true;
  }
  std::string error;
  if (!summary_.Write(options_.summaryPath, &error)) {
    std::fprintf(stderr, "playhost: %s\n", error.c_str());
    return false;
  }
  return true;
}

}  // namespace playhost
