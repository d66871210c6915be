// The host threads' operations: every export that takes a handle, with
// valid and invalid arguments, each result and recorded error checked
// against what the interface allows for that operation.
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "stress_world.h"

namespace stress {
namespace {

// Each entry of four operation tables calls one or more plugin exports on a slot's handle, with
// arguments drawn at random on both sides of the plausible range. Results go through Expect,
// Command or Count, which note a violation and let the run continue, usually followed by a look at
// the calling thread's last error before the next export can disturb it. RandomOperation draws a
// table and then an entry. NewSlotHandle and FreeSlotHandle begin and end the life of a handle
// together with its tag, which the host callbacks use to recognise their slot.
// NullHandleOperations needs no slot at all.
constexpr int32_t kArg = PLAY_ERR_ARGUMENT;
constexpr int32_t kPort = PLAY_ERR_NO_PORT;
constexpr int32_t kDec = kDecoderError;
constexpr int64_t kOk = 0;
constexpr int64_t kFail = -1;
// The first value that needs more than 32 bits, 4294967296.
constexpr uint64_t kWide = uint64_t{1} << 32;

// The value serves only the message and takes no part in the test, so a caller that has already
// compared the result may pass a fixed number.
void Expect(const char* op, bool fine, int64_t value) {
  if (!fine) {
    TheWorld().violations.Add(std::string(op) + " gave " + std::to_string(value));
  }
}

// A 32-bit command: 0 or -1, and then only the errors it may record.
void Command(const char* op, int32_t result, std::initializer_list<int32_t> errors) {
  Expect(op, OneOf(result, {kOk, kFail}), result);
  // The export has already run as an argument of Command, so this reads the error that call left
  // on this thread. Another export in between would blur which call recorded it.
  CheckLastError(op, errors);
}

// A counting query: a 32-bit value widened with a zero high half.
void Count(const char* op, uint64_t result, std::initializer_list<int32_t> errors) {
  // A -1 widened with its sign becomes 0xFFFFFFFFFFFFFFFF and is reported, and the signed cast
  // prints it as -1. The same -1 with a zero high half is 0xFFFFFFFF and passes.
  Expect(op, result < kWide, static_cast<int64_t>(result));
  CheckLastError(op, errors);
}

// Both ends are included, so Pick(random, 0, 5) is zero, and thus false as a condition, one time
// in six. low must not exceed high.
int32_t Pick(std::mt19937& random, int32_t low, int32_t high) {
  return std::uniform_int_distribution<int32_t>(low, high)(random);
}
float PickFloat(std::mt19937& random, float low, float high) {
  return std::uniform_real_distribution<float>(low, high)(random);
}

// The rectangle may start before 0 and reach well past 1, and the two flags are drawn
// independently, so both or neither may be set.
DisplayZoomParam RandomZoom(std::mt19937& random) {
  DisplayZoomParam param{};
  param.left = PickFloat(random, -0.2f, 1.0f);
  param.top = PickFloat(random, -0.2f, 1.0f);
  param.width = PickFloat(random, 0.0f, 2.5f);
  param.height = PickFloat(random, 0.0f, 2.5f);
  param.relative = static_cast<uint8_t>(Pick(random, 0, 1));
  param.absolute = static_cast<uint8_t>(Pick(random, 0, 1));
  return param;
}

using Operation = std::function<void(Slot&, std::mt19937&)>;

// Opening, feeding and stopping.
const std::vector<Operation>& Openings() {
  // Built once, on the first call, and shared by all threads from then on. The entries capture
  // nothing and work only on the slot and generator they are given; a captured mutable value would
  // be shared between threads without a lock.
  static const std::vector<Operation> ops = {
      [](Slot& s, std::mt19937& r) {
        // Half the calls pass 2^32, whose low 32 bits are all zero: a size cut to 32 bits would
        // arrive as 0.
        Command("Play_OpenStream",
                Play_OpenStream(s.handle, nullptr, 0, Pick(r, 0, 1) ? 409600 : (int64_t{1} << 32)),
                {kPort, kDec});
      },
      [](Slot& s, std::mt19937& r) {
        Command("Play_OpenFile", Play_OpenFile(s.handle, Pick(r, 0, 1) ? "clip.mp4" : "other.ts"),
                {kPort, kDec});
      },
      [](Slot& s, std::mt19937& r) {
        Command("Play_Play", Play_Play(s.handle, Pick(r, 0, 5) ? kPlayWindow : nullptr),
                {kPort, kDec});
      },
      [](Slot& s, std::mt19937& r) {
        static const std::array<uint8_t, 188> block = {0x47};
        // One call in five gives length 0 with a valid pointer, so the empty input is tried apart
        // from a null buffer.
        const int64_t length = Pick(r, 0, 4) ? 188 : 0;
        Command("Play_InputStreamData", Play_InputStreamData(s.handle, block.data(), length),
                {kPort, kDec});
      },
      [](Slot& s, std::mt19937&) {
        // The host leaves digital zoom while it still plays, then stops.
        if (s.zoomEntered) {
          Command("Play_LeaveDigitalZoom", Play_LeaveDigitalZoom(s.handle), {kPort, kDec});
          s.zoomEntered = false;
        }
        Command("Play_Stop", Play_Stop(s.handle), {kPort, kDec});
      },
      [](Slot& s, std::mt19937& r) {
        // Every mode from -1 to 2 must give 0 and record nothing, with or without a port. Command
        // would also let a -1 pass, so it is not used here.
        Expect("Play_SetStreamOpenMode", Play_SetStreamOpenMode(s.handle, Pick(r, -1, 2)) == 0, 1);
        CheckLastError("Play_SetStreamOpenMode", {});
      },
      [](Slot& s, std::mt19937& r) {
        Command("Play_SetDisplayBuf", Play_SetDisplayBuf(s.handle, Pick(r, 1, 30)), {kPort, kDec});
      },
      [](Slot& s, std::mt19937&) {
        Command("Play_ResetSourceBuffer", Play_ResetSourceBuffer(s.handle), {kPort, kDec});
      },
      [](Slot& s, std::mt19937& r) {
        // Each query is checked before the next one runs, so a missing port is put down to the
        // right export. The decoder's error is not accepted from these four.
        Count("Play_GetSourceBufferRemain", Play_GetSourceBufferRemain(s.handle), {kPort});
        Count("Play_GetBufferValue", Play_GetBufferValue(s.handle, Pick(r, 0, 3)), {kPort});
        Count("Play_GetSpecialData", Play_GetSpecialData(s.handle), {kPort});
        Count("Play_GetSpecialDataEx", Play_GetSpecialDataEx(s.handle), {kPort});
      },
  };
  return ops;
}

// Playback control, positioning and the file queries.
const std::vector<Operation>& Controls() {
  static const std::vector<Operation> ops = {
      [](Slot& s, std::mt19937& r) {
        // A third of the calls pass 0. The rest pass 1 to 257, which includes 256: it is not zero,
        // yet its low byte is.
        Command("Play_Pause", Play_Pause(s.handle, Pick(r, 0, 2) == 0 ? 0 : Pick(r, 1, 0x101)),
                {kPort, kDec});
      },
      [](Slot& s, std::mt19937&) {
        Command("Play_Fast", Play_Fast(s.handle), {kPort, kDec});
      },
      [](Slot& s, std::mt19937&) {
        Command("Play_Slow", Play_Slow(s.handle), {kPort, kDec});
      },
      [](Slot& s, std::mt19937&) {
        Command("Play_OneByOne", Play_OneByOne(s.handle), {kPort, kDec});
      },
      [](Slot& s, std::mt19937&) {
        Command("Play_FileOneByOneBack", Play_FileOneByOneBack(s.handle), {kPort, kDec});
      },
      [](Slot& s, std::mt19937&) {
        Command("Play_ReversePlay", Play_ReversePlay(s.handle), {kPort, kDec});
      },
      [](Slot& s, std::mt19937&) {
        Command("Play_RefreshPlay", Play_RefreshPlay(s.handle), {kPort, kDec});
      },
      [](Slot& s, std::mt19937& r) {
        Command("Play_SetFilePlayPos", Play_SetFilePlayPos(s.handle, PickFloat(r, -0.5f, 1.5f)),
                {kPort, kDec});
      },
      [](Slot& s, std::mt19937& r) {
        // The number is widened to 64 bits before the shift, as shifting a 32-bit value by 32 is
        // undefined. With the high bit drawn, frame 10 becomes 4294967306, which has the same low
        // 32 bits as 10.
        Command(
            "Play_SetFileCurrentFrame",
            Play_SetFileCurrentFrame(s.handle, Pick(r, -5, 5000) + (int64_t{Pick(r, 0, 1)} << 32)),
            {kPort, kDec});
      },
      [](Slot& s, std::mt19937& r) {
        Command("Play_SetPlayedTimeEx", Play_SetPlayedTimeEx(s.handle, Pick(r, 0, 100000)),
                {kPort, kDec});
      },
      [](Slot& s, std::mt19937&) {
        // With a handle the answer must be exactly 0.0 in any state; the -1.0 belongs to a null
        // handle. The message shows only the whole part of another value.
        const float position = Play_GetFilePlayPos(s.handle);
        Expect("Play_GetFilePlayPos", position == 0.0f, static_cast<int64_t>(position));
        CheckLastError("Play_GetFilePlayPos", {kPort});
        Count("Play_GetFileTime", Play_GetFileTime(s.handle), {kPort});
        Count("Play_GetFileTotalFrames", Play_GetFileTotalFrames(s.handle), {kPort});
        Count("Play_GetFilePlayedFrames", Play_GetFilePlayedFrames(s.handle), {kPort});
        Count("Play_GetFilePlayedTime", Play_GetFilePlayedTime(s.handle), {kPort});
        Count("Play_GetFileCurrentFrame", Play_GetFileCurrentFrame(s.handle), {kPort});
        Count("Play_GetCurrentFrameRate", Play_GetCurrentFrameRate(s.handle), {kPort});
      },
  };
  return ops;
}

// Picture, sound and the settings that reach the decoder.
const std::vector<Operation>& Settings() {
  static const std::vector<Operation> ops = {
      [](Slot& s, std::mt19937& r) {
        int32_t width = -1;
        int32_t height = -1;
        // The height pointer is null one time in six, which is why the argument error is allowed
        // here. What is written to the outputs is not examined.
        Command("Play_GetPictureSize",
                Play_GetPictureSize(s.handle, &width, Pick(r, 0, 5) ? &height : nullptr),
                {kArg, kPort, kDec});
      },
      [](Slot& s, std::mt19937& r) {
        int32_t c[4] = {};
        Command("Play_GetColorParam",
                Play_GetColorParam(s.handle, &c[0], &c[1], &c[2], Pick(r, 0, 5) ? &c[3] : nullptr),
                {kArg, kPort, kDec});
        Command("Play_SetColorParam", Play_SetColorParam(s.handle, 64, 64, 64, Pick(r, 0, 128)),
                {kPort, kDec});
      },
      [](Slot& s, std::mt19937& r) {
        Command("Play_ThrowBFrameNum", Play_ThrowBFrameNum(s.handle, Pick(r, 0, 2)), {kPort, kDec});
        Command("Play_SetDecodeFrameType", Play_SetDecodeFrameType(s.handle, Pick(r, 0, 2)),
                {kPort, kDec});
      },
      [](Slot& s, std::mt19937& r) {
        if (Pick(r, 0, 1)) {
          Command("Play_PlaySound", Play_PlaySound(s.handle), {kPort, kDec});
        } else {
          Command("Play_PlaySoundShare", Play_PlaySoundShare(s.handle), {kPort, kDec});
        }
        // Either 0 or 1 is accepted, because the call before it may have been refused.
        const unsigned status = Play_GetSoundStatus(s.handle);
        Expect("Play_GetSoundStatus", status <= 1, status);
      },
      [](Slot& s, std::mt19937& r) {
        // Sound is off afterwards, unless the shared stop found no port.
        int32_t result = 0;
        if (Pick(r, 0, 1)) {
          result = Play_StopSound(s.handle);
          // A missing port is not an accepted error for this stop, while the shared one below may
          // record it.
          Command("Play_StopSound", result, {kDec});
        } else {
          result = Play_StopSoundShare(s.handle);
          Command("Play_StopSoundShare", result, {kPort, kDec});
        }
        const unsigned status = Play_GetSoundStatus(s.handle);
        // A stop that gave 0 with the status still 1 is reported; after a -1 any status passes.
        Expect("Play_GetSoundStatus", status == 0 || result == -1, status);
      },
      [](Slot& s, std::mt19937& r) {
        // Volumes from -5 to 120 are sent, but what is read back must lie between -1 and 100. It
        // is not compared with the value just set.
        Command("Play_SetVolume", Play_SetVolume(s.handle, Pick(r, -5, 120)), {kPort, kDec});
        const int32_t volume = Play_GetVolume(s.handle);
        Expect("Play_GetVolume", volume >= -1 && volume <= 100, volume);
        CheckLastError("Play_GetVolume", {kPort});
      },
      [](Slot& s, std::mt19937& r) {
        Command("Play_AdjustWaveAudio", Play_AdjustWaveAudio(s.handle, Pick(r, -10, 10)),
                {kPort, kDec});
        Command("Play_SetDDrawDevice", Play_SetDDrawDevice(s.handle, Pick(r, 0, 2)), {kPort, kDec});
        Command("Play_SetSecretKey", Play_SetSecretKey(s.handle, 1, "key", 3), {kPort, kDec});
      },
      [](Slot& s, std::mt19937&) {
        // Only -1 is right here, whatever the state of the handle, so a 0 counts as a violation.
        Expect("Play_FEC_Enable", Play_FEC_Enable(s.handle) == -1, 0);
        CheckLastError("Play_FEC_Enable", {PLAY_ERR_NOT_SUPPORTED});
      },
  };
  return ops;
}

// Callbacks, digital zoom, the display region and snapshots.
const std::vector<Operation>& Pictures() {
  static const std::vector<Operation> ops = {
      [](Slot& s, std::mt19937& r) {
        // One draw decides for both callbacks, so they are set together or, one time in six,
        // cleared together. The tag is passed as the user value either way.
        const bool given = Pick(r, 0, 5) != 0;
        Command("Play_SetDrawCallback",
                Play_SetDrawCallback(s.handle, given ? HostDraw : nullptr, s.tag), {kArg});
        Command("Play_SetFileEndCallback",
                Play_SetFileEndCallback(s.handle, given ? HostFileEnd : nullptr, s.tag),
                {kArg, kDec});
      },
      [](Slot& s, std::mt19937&) {
        Command("Play_SetEncTypeChangeCallBack",
                Play_SetEncTypeChangeCallBack(s.handle, HostEncChange, s.tag), {kDec});
        Command("Play_SetDecodeDataCallBack",
                Play_SetDecodeDataCallBack(s.handle, HostDecode, s.tag), {kDec});
      },
      [](Slot& s, std::mt19937&) {
        const int32_t result = Play_EnterDigitalZoom(s.handle, kZoomWindow, HostZoomDraw, s.tag);
        Command("Play_EnterDigitalZoom", result, {kPort, kDec});
        // A failed enter leaves the flag as it was: with zoom already entered, a -1 here does not
        // mean that it has been left.
        s.zoomEntered = s.zoomEntered || result == 0;
      },
      [](Slot& s, std::mt19937&) {
        const int32_t result = Play_LeaveDigitalZoom(s.handle);
        Command("Play_LeaveDigitalZoom", result, {kPort, kDec});
        // The flag falls only when the leave gave 0. After a refusal it stays set, so a later stop
        // still leaves the zoom first.
        s.zoomEntered = s.zoomEntered && result != 0;
      },
      [](Slot& s, std::mt19937& r) {
        const DisplayZoomParam param = RandomZoom(r);
        Command("Play_SetDisplayZoom",
                Play_SetDisplayZoom(s.handle, Pick(r, 0, 9) ? &param : nullptr),
                {kArg, kPort, kDec});
      },
      [](Slot& s, std::mt19937& r) {
        const SnapShotParam param = RandomSnapshot(s, r);
        Command("Play_StartSnapShot",
                Play_StartSnapShot(s.handle, Pick(r, 0, 9) ? &param : nullptr,
                                   Pick(r, 0, 4) ? HostSnapshot : nullptr, s.tag),
                {kArg, kPort, kDec});
      },
      [](Slot& s, std::mt19937&) {
        // Stopping must give 0 and record nothing even when no snapshot is running or the handle
        // has no port.
        Expect("Play_StopSnapShot", Play_StopSnapShot(s.handle) == 0, -1);
        CheckLastError("Play_StopSnapShot", {});
      },
  };
  return ops;
}

}  // namespace

// Also used by the callbacks, which pass their own thread's generator. It only reads the slot.
SnapShotParam RandomSnapshot(const Slot& slot, std::mt19937& random) {
  SnapShotParam param{};
  param.format = Pick(random, 0, 2);
  param.jpegQuality = Pick(random, -10, 150);
  // Modes run past both ends: -1 becomes 4294967295 and 4 is one too many. HostSnapshot reports
  // any mode above 3 that reaches it, so these must be refused before a callback is made.
  param.mode = static_cast<uint32_t>(Pick(random, -1, 4));
  param.count = Pick(random, -1, 3);
  param.intervalMs = static_cast<uint32_t>(Pick(random, 0, 15));
  // The folder stays below the slot's own, since HostSnapshot reports file names that do not begin
  // with the run's snapshot root. A path longer than the field is cut and still terminated.
  std::snprintf(param.folder, sizeof param.folder, "%s/%d", slot.folder.c_str(),
                Pick(random, 0, 2));
  std::snprintf(param.prefix, sizeof param.prefix, "p%d_", Pick(random, 0, 9));
  return param;
}

// The slot must hold a handle: on a null one Play_StopSnapShot gives -1, which its entry would
// report. Tables are equally likely whatever their length, so one of the nine entries in
// Openings() comes up once in 36 draws, and one of the seven in Pictures() once in 28. A new entry
// makes only its own table's others rarer.
void RandomOperation(Slot& slot, std::mt19937& random) {
  static const std::array<const std::vector<Operation>*, 4> groups = {&Openings(), &Controls(),
                                                                      &Settings(), &Pictures()};
  const auto& group = *groups[static_cast<size_t>(Pick(random, 0, 3))];
  group[static_cast<size_t>(Pick(random, 0, static_cast<int32_t>(group.size()) - 1))](slot, random);
}

// The caller must hold the slot's `use`, as a callback does through OwnedSlot. An empty slot is
// left alone, so a second free does nothing.
void FreeSlotHandle(Slot& slot) {
  // Copies, because the slot's fields are cleared before the handle is freed and the tag is still
  // written after that.
  PlayHandle* const handle = slot.handle;
  HandleTag* const tag = slot.tag;
  if (handle == nullptr) {
    return;
  }
  // Called without looking at zoomEntered: a handle that is not in zoom, or not playing, may
  // answer -1.
  Command("Play_LeaveDigitalZoom", Play_LeaveDigitalZoom(handle), {kPort, kDec});
  slot.zoomEntered = false;
  Expect("Play_StopSnapShot", Play_StopSnapShot(handle) == 0, -1);
  CheckLastError("Play_StopSnapShot", {});
  Command("Play_Stop", Play_Stop(handle), {kPort, kDec});
  // Out of the slot before the free: nobody reaches the handle afterwards.
  slot.handle = nullptr;
  // OwnedSlot compares this tag with the callback's own, so a callback that gets the slot later
  // finds no handle, even once a new one has moved in.
  slot.tag = nullptr;
  // Must be stored before the phase becomes kFreed. CheckPortAndUser reports a callback that began
  // at kFreed unless this is true, so a late store could turn a permitted late callback into a
  // violation.
  tag->freedInside.store(InHostCallback());
  tag->phase.store(HandleTag::kFreeing);
  Expect("Play_FreePlayHandle", Play_FreePlayHandle(handle) == 0, -1);
  CheckLastError("Play_FreePlayHandle", {});
  // Only after the free has returned: callbacks that begin while it is still running see kFreeing
  // and are accepted.
  tag->phase.store(HandleTag::kFreed);
}

// The slot must be empty, since its old handle would be overwritten without being freed. On either
// failure the slot's fields are left as they were.
void NewSlotHandle(Slot& slot, std::mt19937& random) {
  HandleTag* const tag = TheWorld().tags.Issue(slot);
  if (tag == nullptr) {
    TheWorld().violations.Add("more handles than the run has tags for");
    return;
  }
  PlayHandle* const handle = Play_GetPlayHandle();
  if (handle == nullptr) {
    TheWorld().violations.Add("Play_GetPlayHandle gave null");
    // The tag is already issued but no handle will ever use it, so it goes straight to its final
    // phase.
    tag->phase.store(HandleTag::kFreed);
    return;
  }
  // Handle and tag are in the slot before any callback is set below, so a callback carrying this
  // tag can match it to the slot.
  slot.handle = handle;
  slot.tag = tag;
  slot.zoomEntered = false;
  // Two separate draws, so a new handle may start with both callbacks, either one or none.
  if (Pick(random, 0, 1)) {
    Command("Play_SetDrawCallback", Play_SetDrawCallback(handle, HostDraw, tag), {});
  }
  if (Pick(random, 0, 1)) {
    Command("Play_SetFileEndCallback", Play_SetFileEndCallback(handle, HostFileEnd, tag), {kDec});
  }
}

void NullHandleOperations(std::mt19937& random) {
  SnapShotParam snap{};
  DisplayZoomParam zoom{};
  int32_t width = 0;
  int32_t height = 0;
  // Draws 0 to 5; the 5 lands in the default case.
  switch (Pick(random, 0, 5)) {
    case 0:
      Expect("Play_Play(null)", Play_Play(nullptr, kPlayWindow) == -1, 0);
      Expect("Play_Stop(null)", Play_Stop(nullptr) == -1, 0);
      break;
    case 1:
      // The record merely lends four readable bytes, so the null handle is the only thing wrong
      // with the call.
      Expect("Play_InputStreamData(null)", Play_InputStreamData(nullptr, &snap, 4) == -1, 0);
      Expect("Play_GetFileTime(null)", Play_GetFileTime(nullptr) == 0, 1);
      break;
    case 2:
      // The refusal value differs by export: -1.0 here, 0 for the file time above, -1 for the
      // commands.
      Expect("Play_GetFilePlayPos(null)", Play_GetFilePlayPos(nullptr) == -1.0f, 0);
      Expect("Play_GetPictureSize(null)", Play_GetPictureSize(nullptr, &width, &height) == -1, 0);
      break;
    case 3:
      Expect("Play_StartSnapShot(null)", Play_StartSnapShot(nullptr, &snap, nullptr, nullptr) == -1,
             0);
      Expect("Play_StopSnapShot(null)", Play_StopSnapShot(nullptr) == -1, 0);
      break;
    case 4:
      Expect("Play_EnterDigitalZoom(null)",
             Play_EnterDigitalZoom(nullptr, kZoomWindow, HostZoomDraw, nullptr) == -1, 0);
      Expect("Play_SetDisplayZoom(null)", Play_SetDisplayZoom(nullptr, &zoom) == -1, 0);
      break;
    default:
      // Freeing null succeeds with 0, unlike the other commands here.
      Expect("Play_FreePlayHandle(null)", Play_FreePlayHandle(nullptr) == 0, -1);
      Expect("Play_GetLastError(null)", Play_GetLastError(nullptr) == -1, 0);
      break;
  }
  // One check covers whichever case ran: a null handle must leave no error on the thread.
  CheckLastError("null handle", {});
}

}  // namespace stress
