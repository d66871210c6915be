// The host threads' operations on the real libraries, chosen at random by
// weight: control, positioning, repaints, zoom, snapshots, queries and
// settings beside the openings and plays of real_openings.cpp. Each result
// and recorded error is checked against what the interface allows.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "real_calls.h"
#include "real_operations.h"
#include "real_world.h"

namespace real_stress {
namespace {

// 2^32 = 4294967296, one more than the largest 32-bit value.
constexpr uint64_t kWide = uint64_t{1} << 32;
// PictureQueries expects exactly this size, so a clip of other dimensions among the files or
// streams needs a change here.
constexpr int kClipWidth = 160;
constexpr int kClipHeight = 120;
// Frames per second of the clips, times the top of the speed ladder.
constexpr uint64_t kFastestRate = uint64_t{25} * 16;

// A counting query: a 32-bit value widened with a zero high half, at most
// highest.
void Count(const char* op, uint64_t result, uint64_t highest = kWide - 1) {
  // Catches a sign-extended failure: -1 widened through 32 unsigned bits is 4294967295 and passes,
  // while -1 widened directly is 18446744073709551615 and fails.
  Expect(op, result <= highest, "gave " + std::to_string(result));
  CheckLastError(op);
}

void Pause(Slot& s, std::mt19937& r) {
  // Besides 1 and 0 come two other nonzero values; the low byte of 0x100 is zero, so code looking
  // at that byte alone would take it for 0.
  static constexpr std::array<int32_t, 4> kPauses = {1, 0, 2, 0x100};
  Command("Play_Pause", PLAY(Play_Pause, s.handle, kPauses[static_cast<size_t>(Pick(r, 0, 3))]));
}

void Speed(Slot& s, std::mt19937& r) {
  if (OneIn(r, 2)) {
    Command("Play_Fast", PLAY(Play_Fast, s.handle));
  } else {
    Command("Play_Slow", PLAY(Play_Slow, s.handle));
  }
}

void Step(Slot& s, std::mt19937& r) {
  if (OneIn(r, 2)) {
    Command("Play_OneByOne", PLAY(Play_OneByOne, s.handle));
  } else {
    Command("Play_FileOneByOneBack", PLAY(Play_FileOneByOneBack, s.handle));
  }
}

void Reverse(Slot& s, std::mt19937&) {
  Command("Play_ReversePlay", PLAY(Play_ReversePlay, s.handle));
}

void Seek(Slot& s, std::mt19937& r) {
  switch (Pick(r, 0, 2)) {
    case 0:
      // The range overshoots 0 to 1 at both ends, so positions before the start and past the end
      // are asked for too.
      Command("Play_SetFilePlayPos",
              PLAY(Play_SetFilePlayPos, s.handle, PickFloat(r, -0.2f, 1.2f)));
      break;
    case 1:
      // A clip of 100 frames gives -2 to 105. With no file open clipFrames is 0 and the draw runs
      // from -2 to 5.
      Command("Play_SetFileCurrentFrame",
              PLAY(Play_SetFileCurrentFrame, s.handle,
                   int64_t{Pick(r, -2, static_cast<int32_t>(s.clipFrames) + 5)}));
      break;
    default:
      Command("Play_SetPlayedTimeEx",
              PLAY(Play_SetPlayedTimeEx, s.handle, int64_t{OneIn(r, 3) ? 0 : Pick(r, 0, 5000)}));
      break;
  }
}

// Pauses and paints the paused picture again: the draw and zoom draw
// callbacks run on this thread meanwhile, and may free the handle.
void RefreshPaused(Slot& s, std::mt19937& r) {
  Command("Play_Pause", PLAY(Play_Pause, s.handle, 1));
  // The handle is tested before each repaint, as the one before may have freed it and cleared the
  // slot.
  for (int again = Pick(r, 1, 3); again > 0 && s.handle != nullptr; --again) {
    Command("Play_RefreshPlay", PLAY(Play_RefreshPlay, s.handle));
  }
  // Some slots are left paused on purpose, so that later operations meet a paused handle.
  if (s.handle != nullptr && OneIn(r, 2)) {
    Command("Play_Pause", PLAY(Play_Pause, s.handle, 0));
  }
}

void DisplayZoom(Slot& s, std::mt19937& r) {
  DisplayZoomParam param{};
  // The rectangle may start outside the picture and reach far beyond it: left 0.9 with width 1.2
  // ends at 2.1. A width or height of 0 is at the edge of the draw.
  param.left = PickFloat(r, -0.1f, 0.9f);
  param.top = PickFloat(r, -0.1f, 0.9f);
  param.width = PickFloat(r, 0.0f, 1.2f);
  param.height = PickFloat(r, 0.0f, 1.2f);
  // The two flags are drawn apart, so both set and neither set occur as well.
  param.relative = static_cast<uint8_t>(Pick(r, 0, 1));
  param.absolute = static_cast<uint8_t>(Pick(r, 0, 1));
  Command("Play_SetDisplayZoom",
          PLAY(Play_SetDisplayZoom, s.handle, OneIn(r, 10) ? nullptr : &param));
}

void EnterZoom(Slot& s, std::mt19937& r) {
  const int32_t result = PLAY(Play_EnterDigitalZoom, s.handle, AsWindow(s.zoomWindow),
                              OneIn(r, 5) ? nullptr : HostZoomDraw, static_cast<void*>(s.tag));
  Command("Play_EnterDigitalZoom", result);
  // A refused entry does not undo an earlier one, so the flag stays set once zoom was entered.
  // StopSlot goes by it to leave zoom before stopping.
  s.zoomEntered = s.zoomEntered || result == 0;
}

void LeaveZoom(Slot& s, std::mt19937&) {
  const int32_t result = PLAY(Play_LeaveDigitalZoom, s.handle);
  Command("Play_LeaveDigitalZoom", result);
  // Cleared only when leaving succeeded; after a refusal StopSlot tries once more.
  s.zoomEntered = s.zoomEntered && result != 0;
}

// A shot of any mode; modes 0 and 3 call back on this thread before the
// start returns, and the callback may free the handle.
void Snapshot(Slot& s, std::mt19937& r) {
  const SnapShotParam param = RandomSnapshot(s, r);
  // Some shots are started without a callback.
  Command("Play_StartSnapShot",
          PLAY(Play_StartSnapShot, s.handle, &param, OneIn(r, 5) ? nullptr : HostSnapshot,
               static_cast<void*>(s.tag)));
}

void StopSnapShot(Slot& s, std::mt19937&) {
  // Must succeed without a recorded error even when no shot is running, since nothing here checks
  // that one was started.
  Expect("Play_StopSnapShot", PLAY(Play_StopSnapShot, s.handle) == 0, "refused");
  Expect("Play_StopSnapShot", CheckLastError("Play_StopSnapShot") == 0, "recorded");
}

// Gives StopSlot the signature the operation table needs.
void Stop(Slot& s, std::mt19937&) { StopSlot(s); }

// Compares with every clip and not with the slot's own, because the caller allows the length of a
// medium opened earlier.
bool IsClipLength(uint64_t frames) {
  const std::vector<StressClip>& files = TheWorld().files;
  return std::any_of(files.begin(), files.end(), [frames](const StressClip& clip) {
    return static_cast<uint64_t>(clip.frames) == frames;
  });
}

void FileQueries(Slot& s) {
  const float position = PLAY(Play_GetFilePlayPos, s.handle);
  // Holds whatever is open, or nothing; a NaN fails too, as both comparisons with it are false.
  Expect("Play_GetFilePlayPos", position >= 0.0f && position <= 1.0f,
         "gave " + std::to_string(position));
  CheckLastError("Play_GetFilePlayPos");
  // After a refused opening, which closed the medium, the handle still
  // counts as playing and the decoder answers for the medium it had: the
  // frames of one of the clips, or none.
  const uint64_t total = PLAY(Play_GetFileTotalFrames, s.handle);
  Expect("Play_GetFileTotalFrames", total == 0 || IsClipLength(total),
         "gave " + std::to_string(total));
  CheckLastError("Play_GetFileTotalFrames");
  // Of the file opened last, while known to be open.
  Count("Play_GetFileCurrentFrame", PLAY(Play_GetFileCurrentFrame, s.handle),
        s.opened == Opened::kFile ? static_cast<uint64_t>(s.clipFrames) : kWide - 1);
  Count("Play_GetFileTime", PLAY(Play_GetFileTime, s.handle), 60);
  Count("Play_GetFilePlayedFrames", PLAY(Play_GetFilePlayedFrames, s.handle));
  Count("Play_GetFilePlayedTime", PLAY(Play_GetFilePlayedTime, s.handle));
  // The bound is 25 * 16 = 400.
  Count("Play_GetCurrentFrameRate", PLAY(Play_GetCurrentFrameRate, s.handle), kFastestRate);
}

void PictureQueries(Slot& s) {
  // The -1 marks show whether a refusal wrote anything: success must give 160x120, and a refusal
  // that changed only one of the two still fails the check.
  int32_t width = -1;
  int32_t height = -1;
  const int32_t result = PLAY(Play_GetPictureSize, s.handle, &width, &height);
  Command("Play_GetPictureSize", result);
  Expect("Play_GetPictureSize",
         result == 0 ? width == kClipWidth && height == kClipHeight : width == -1 && height == -1,
         std::to_string(result) + " with " + std::to_string(width) + "x" + std::to_string(height));
  // Starting from -1 lets a value that a successful call left unwritten fall outside 0 to 128 and
  // be reported.
  std::array<int32_t, 4> colour = {-1, -1, -1, -1};
  if (PLAY(Play_GetColorParam, s.handle, &colour[0], &colour[1], &colour[2], &colour[3]) == 0) {
    Expect("Play_GetColorParam",
           std::all_of(colour.begin(), colour.end(), [](int32_t c) { return c >= 0 && c <= 128; }),
           "a colour value beyond 0..128");
  }
  CheckLastError("Play_GetColorParam");
  const int32_t volume = PLAY(Play_GetVolume, s.handle);
  // -1 is allowed beside 0 to 100, so a query without an answer does not count as a violation.
  Expect("Play_GetVolume", volume >= -1 && volume <= 100, "gave " + std::to_string(volume));
  CheckLastError("Play_GetVolume");
  Expect("Play_GetSoundStatus", PLAY(Play_GetSoundStatus, s.handle) <= 1, "beyond 1");
}

void Queries(Slot& s, std::mt19937& r) {
  FileQueries(s);
  PictureQueries(s);
  // These four are held only to the 32-bit limit, Count's default, as nothing in the slot tells
  // what they should be.
  Count("Play_GetSourceBufferRemain", PLAY(Play_GetSourceBufferRemain, s.handle));
  Count("Play_GetBufferValue", PLAY(Play_GetBufferValue, s.handle, Pick(r, 0, 2)));
  Count("Play_GetSpecialData", PLAY(Play_GetSpecialData, s.handle));
  Count("Play_GetSpecialDataEx", PLAY(Play_GetSpecialDataEx, s.handle));
}

// Several ranges go past what the queries accept: a colour value up to 140 against 128, a volume
// of -5 to 105 against 100 at most. A setting stored unchecked would thus show up in
// PictureQueries.
void Settings(Slot& s, std::mt19937& r) {
  Command("Play_SetDisplayBuf", PLAY(Play_SetDisplayBuf, s.handle, Pick(r, 1, 30)));
  Command("Play_SetColorParam",
          PLAY(Play_SetColorParam, s.handle, Pick(r, 0, 128), 64, 64, Pick(r, 0, 140)));
  Command("Play_ThrowBFrameNum", PLAY(Play_ThrowBFrameNum, s.handle, Pick(r, 0, 2)));
  Command("Play_SetDecodeFrameType", PLAY(Play_SetDecodeFrameType, s.handle, Pick(r, 0, 2)));
  Command("Play_SetVolume", PLAY(Play_SetVolume, s.handle, Pick(r, -5, 105)));
  Command("Play_AdjustWaveAudio", PLAY(Play_AdjustWaveAudio, s.handle, Pick(r, -70, 30)));
}

// A registration without a port: the decoder refuses it, for want of one.
void ExpectRegistered(const char* op, int32_t result) {
  const int32_t error = Command(op, result);
  // Either answer will do because the slot may or may not have a port by now. NewSlotHandle is
  // stricter and demands the refusal, since its handle has just been made.
  Expect(op, result == 0 || (result == -1 && error == kNoSuchPort),
         "gave " + std::to_string(result) + " recording " + std::to_string(error));
}

void Callbacks(Slot& s, std::mt19937& r) {
  // Unlike the registrations below, this one must succeed with or without a port.
  const int32_t draw = PLAY(Play_SetDrawCallback, s.handle, HostDraw, static_cast<void*>(s.tag));
  Expect("Play_SetDrawCallback", draw == 0 && CheckLastError("Play_SetDrawCallback") == 0,
         "refused");
  ExpectRegistered("Play_SetFileEndCallback",
                   PLAY(Play_SetFileEndCallback, s.handle, HostFileEnd, static_cast<void*>(s.tag)));
  if (OneIn(r, 2)) {
    ExpectRegistered("Play_SetDecodeDataCallBack", PLAY(Play_SetDecodeDataCallBack, s.handle,
                                                        HostDecode, static_cast<void*>(s.tag)));
  } else {
    ExpectRegistered(
        "Play_SetEncTypeChangeCallBack",
        PLAY(Play_SetEncTypeChangeCallBack, s.handle, HostEncChange, static_cast<void*>(s.tag)));
  }
}

// The free must come first: NewSlotHandle overwrites the slot's handle without freeing it. With an
// empty slot the free returns at once, so this is also how a slot gets a handle again.
void Renew(Slot& s, std::mt19937& r) {
  FreeSlotHandle(s);
  NewSlotHandle(s, r);
}

// One row of the table. A larger weight is drawn more often, and run is a plain function pointer,
// so a lambda can serve only if it captures nothing.
struct Operation {
  const char* name;
  int weight;
  void (*run)(Slot&, std::mt19937&);
};

// The sound of the handle alone, shared with the others', or off.
void Sound(Slot& s, std::mt19937& r) {
  // The slot does not record whether its sound is on, so stops also reach handles whose sound was
  // never started.
  switch (Pick(r, 0, 3)) {
    case 0:
      Command("Play_PlaySound", PLAY(Play_PlaySound, s.handle));
      break;
    case 1:
      Command("Play_PlaySoundShare", PLAY(Play_PlaySoundShare, s.handle));
      break;
    case 2:
      Command("Play_StopSoundShare", PLAY(Play_StopSoundShare, s.handle));
      break;
    default:
      Command("Play_StopSound", PLAY(Play_StopSound, s.handle));
      break;
  }
}

// The weights add up to 66, so "push stream" with 6 comes up about once in 11 draws. A row's index
// is also the index of its counter and its name. Adding a row means raising the 24; a size left
// too large would add rows with a null run.
constexpr std::array<Operation, 24> kOperations = {{
    {"open file", 5, OpenFile},
    {"open stream", 4, OpenStream},
    {"push stream", 6, PushStream},
    {"play", 5, Play},
    {"destroy window", 1, DestroyWindow},
    {"pause", 4, Pause},
    {"fast/slow", 3, Speed},
    {"step", 3, Step},
    {"reverse", 2, Reverse},
    {"seek", 3, Seek},
    {"refresh paused", 3, RefreshPaused},
    {"display zoom", 2, DisplayZoom},
    {"enter zoom", 2, EnterZoom},
    {"leave zoom", 2, LeaveZoom},
    {"snapshot", 3, Snapshot},
    {"stop snapshot", 2, StopSnapShot},
    {"stop", 3, Stop},
    {"queries", 4, Queries},
    {"settings", 2, Settings},
    {"sound", 2, Sound},
    {"callbacks", 2, Callbacks},
    {"new handle", 1, Renew},
    {"open, play, reopen", 1,
     [](Slot& s, std::mt19937& r) {
       // Each part may end with the handle freed by a callback, so the next one runs only while
       // the slot still has it.
       OpenFile(s, r);
       if (s.handle != nullptr) {
         Play(s, r);
       }
       if (s.handle != nullptr && OneIn(r, 2)) {
         OpenFile(s, r);
       } else if (s.handle != nullptr) {
         OpenStream(s, r);
       }
     }},
    {"play into a window destroyed", 1,
     [](Slot& s, std::mt19937& r) {
       // Playing first normally gives the slot a window, so that DestroyWindow takes one away from
       // a handle that was just started on it.
       Play(s, r);
       if (s.handle != nullptr) {
         DestroyWindow(s, r);
       }
     }},
}};
// RandomOperation uses the row as an index into TheWorld().operations, so a table grown past the
// limit has to fail at build time.
static_assert(kOperations.size() <= kMaxOperationKinds);

int TotalWeight() {
  int total = 0;
  for (const Operation& op : kOperations) {
    total += op.weight;
  }
  return total;
}

}  // namespace

// Names come in table order, so the name at i belongs to the counter operations[i]. They point to
// string literals and stay valid for the whole run.
std::vector<const char*> OperationNames() {
  std::vector<const char*> names;
  for (const Operation& op : kOperations) {
    names.push_back(op.name);
  }
  return names;
}

void RandomOperation(Slot& slot, std::mt19937& random) {
  // Added up once, by the first thread to get here; the language makes the others wait for it.
  static const int total = TotalWeight();
  // Walks the rows, taking off weights until nothing is left. A draw of 12 goes to 7, 3 and then
  // -3, which picks "push stream"; the highest draw, 66, reaches exactly 0 at the last row.
  // Starting at 1 keeps a row of weight 0 from being chosen.
  int chosen = Pick(random, 1, total);
  for (size_t i = 0; i < kOperations.size(); ++i) {
    chosen -= kOperations[i].weight;
    if (chosen <= 0) {
      // Counted before it runs, so an operation that never returns is in the count. Relaxed order
      // is enough for a plain tally.
      TheWorld().operations[i].fetch_add(1, std::memory_order_relaxed);
      kOperations[i].run(slot, random);
      return;
    }
  }
}

SnapShotParam RandomSnapshot(const Slot& slot, std::mt19937& random) {
  SnapShotParam param{};
  param.format = Pick(random, 0, 1);
  param.jpegQuality = Pick(random, 0, 100);
  // Mode 4, just past the usual 0 to 3, is mixed in now and then.
  param.mode = static_cast<uint32_t>(OneIn(random, 12) ? 4 : Pick(random, 0, 3));
  param.count = Pick(random, 1, 3);
  param.intervalMs = static_cast<uint32_t>(Pick(random, 0, 15));
  // snprintf cuts a path that is too long and still ends it with a zero. The sizeof is right only
  // while folder and prefix are arrays inside the struct.
  std::snprintf(param.folder, sizeof param.folder, "%s/%d", slot.folder.c_str(),
                Pick(random, 0, 1));
  // With two folders and ten prefixes, shots of one slot often share both, so their files can
  // meet.
  std::snprintf(param.prefix, sizeof param.prefix, "p%d_", Pick(random, 0, 9));
  return param;
}

}  // namespace real_stress
