// The host's callbacks in the stress run. They check what they are given and
// call back into the plugin: functions that any thread may call at any time,
// and operations on their own handle only when no host thread is operating
// on it (they take the slot's `use` with try_lock and never wait for it).
// Now and then a callback starts or stops a snapshot, enters, leaves or
// repaints the digital zoom, or gives its handle back, from inside.
#include <array>
#include <cstring>
#include <mutex>
#include <random>
#include <string>

#include "callback_frame.h"
#include "stress_world.h"

namespace stress {
namespace {

constexpr int32_t kArg = PLAY_ERR_ARGUMENT;
constexpr int32_t kPort = PLAY_ERR_NO_PORT;
constexpr int32_t kDec = kDecoderError;

// One callback in this many acts on its handle, by kind (draw and decoded
// data come with every frame, file ends and shots seldom); one action in
// kActions frees it.
constexpr std::array<int, kCallbacks> kActRate = {48, 2, 4, 48, 12, 3};
constexpr int kActions = 16;
// Callbacks nested deeper than this (a shot inside a repaint inside a draw)
// only check what they are given.
constexpr int kMaxDepth = 3;

World* g_world = nullptr;

using stress_support::t_depth;
using stress_support::t_zoomDrawing;
using CallbackFrame = stress_support::CallbackFrame<HandleTag, Callback, Callback::kZoomDraw>;
using OwnedSlot = stress_support::OwnedSlot<HandleTag>;

std::mt19937& CallbackRandom() { return stress_support::CallbackRandom(TheWorld().seed); }

int Pick(int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(CallbackRandom());
}

void Report(const char* callback, const std::string& what) {
  TheWorld().violations.Add(std::string(callback) + ": " + what);
}

// The port is always 0. The user value is a tag or null (a callback set
// while frames arrive may be called once with the user value before it, and
// a new handle's is null); no callback of a handle begins once a free by a
// host thread has returned. After a free from inside a callback, which
// waits for no other thread, a callback already under way on another
// thread may still arrive (its tag outlives the run).
void CheckPortAndUser(const CallbackFrame& frame, const char* callback, int32_t port, void* user) {
  if (port != 0) {
    Report(callback, "port " + std::to_string(port));
  }
  if (user == nullptr) {
    return;
  }
  if (!TheWorld().tags.Issued(user)) {
    Report(callback, "a user value that no host gave");
    return;
  }
  const auto* tag = static_cast<HandleTag*>(user);
  if (frame.PhaseAtEntry() == HandleTag::kFreed && !tag->freedInside.load()) {
    Report(callback, "called after Play_FreePlayHandle of its handle had returned");
  }
}

// Any thread may ask for its own last error and for the abilities.
void AskAnyThread() {
  CheckLastError("callback thread", {kDec, kPort, kArg});
  PluginAbility ability{};
  if (Play_GetPluginAbility(&ability) != 0 || ability.flag[0] != 1) {
    Report("Play_GetPluginAbility", "refused on a callback thread");
  }
}

// What the frame of an export on the handle answers before its own steps:
// 8034 without a port, a silent -1 when not playing; 0 to go on. Asked as a
// host asks: the source buffer query needs a port, the frame rate query a
// port and a playing handle, and the fake decoder answers both with values
// other than 0. The 8034 of the query refused for want of a port is read
// back here. The callback's slot is held: no other thread changes either.
enum class Gate { kNoPort, kNotPlaying, kPlaying };
Gate GateOf(PlayHandle* handle) {
  if (Play_GetSourceBufferRemain(handle) == 0) {
    CheckLastError("Play_GetSourceBufferRemain", {kPort});
    return Gate::kNoPort;
  }
  return Play_GetCurrentFrameRate(handle) != 0 ? Gate::kPlaying : Gate::kNotPlaying;
}

// A call refused by the frame's port test or state guard: -1, and 8034
// without a port, else nothing recorded.
void ExpectGateRefusal(const char* op, Gate gate, int32_t result) {
  if (result != -1) {
    Report(op, "gave " + std::to_string(result) + " on a handle not playing");
  }
  if (gate == Gate::kNoPort) {
    CheckLastError(op, {kPort});
  } else {
    CheckLastError(op, {});
  }
}

void StartFromInside(const char* op, OwnedSlot& owned, PlayHandle* handle) {
  const Gate gate = GateOf(handle);
  const SnapShotParam param = RandomSnapshot(owned.TheSlot(), CallbackRandom());
  const bool given = Pick(0, 9) != 0;
  const int32_t result = Play_StartSnapShot(handle, given ? &param : nullptr,
                                            Pick(0, 4) != 0 ? HostSnapshot : nullptr, owned.Tag());
  if (gate != Gate::kPlaying) {
    ExpectGateRefusal(op, gate, result);
  } else if (!given) {
    if (result != -1) {
      Report(op, "Play_StartSnapShot(null record) gave " + std::to_string(result));
    }
    CheckLastError(op, {kArg});
  } else {
    // Also -1 and 8001 while a job of mode 0, 1 or 3 runs, or another
    // thread's shot or an unfinished series is still in progress.
    if (!OneOf(result, {0, -1})) {
      Report(op, "Play_StartSnapShot gave " + std::to_string(result));
    }
    CheckLastError(op, {kArg, kDec});
  }
}

void StopFromInside(const char* op, PlayHandle* handle) {
  const int32_t result = Play_StopSnapShot(handle);
  if (result != 0) {
    Report(op, "Play_StopSnapShot gave " + std::to_string(result));
  }
  CheckLastError(op, {});
}

void EnterFromInside(const char* op, OwnedSlot& owned, PlayHandle* handle) {
  const Gate gate = GateOf(handle);
  const int32_t result = Play_EnterDigitalZoom(handle, kZoomWindow, HostZoomDraw, owned.Tag());
  if (gate == Gate::kPlaying) {
    // Fails only when the decoder or the render library does.
    if (!OneOf(result, {0, -1})) {
      Report(op, "Play_EnterDigitalZoom gave " + std::to_string(result));
    }
    CheckLastError(op, {kDec});
    if (result == 0) {
      owned.TheSlot().zoomEntered = true;
    }
  } else {
    ExpectGateRefusal(op, gate, result);
  }
}

void LeaveFromInside(const char* op, OwnedSlot& owned, PlayHandle* handle) {
  const Gate gate = GateOf(handle);
  const int32_t result = Play_LeaveDigitalZoom(handle);
  if (gate == Gate::kPlaying) {
    // A failing display-region reset is recorded, the leave is done.
    if (result != 0) {
      Report(op, "Play_LeaveDigitalZoom gave " + std::to_string(result));
    }
    CheckLastError(op, {kDec});
    owned.TheSlot().zoomEntered = false;
  } else {
    ExpectGateRefusal(op, gate, result);
  }
}

void RefreshFromInside(const char* op, PlayHandle* handle) {
  const Gate gate = GateOf(handle);
  const int32_t result = Play_RefreshPlay(handle);
  if (gate == Gate::kPlaying && t_zoomDrawing == 0) {
    if (!OneOf(result, {0, -1})) {
      Report(op, "Play_RefreshPlay gave " + std::to_string(result));
    }
    CheckLastError(op, {kDec});
  } else if (gate == Gate::kPlaying) {
    // Within the zoom drawing of the handle: the view cannot be repainted
    // from inside its own drawing.
    if (result != -1) {
      Report(op, "Play_RefreshPlay inside the zoom drawing gave " + std::to_string(result));
    }
    CheckLastError(op, {});
  } else {
    ExpectGateRefusal(op, gate, result);
  }
}

// Now and then, one operation on the callback's own handle from inside.
void ActFromInside(const CallbackFrame& frame, const char* op, OwnedSlot& owned) {
  PlayHandle* handle = owned.Handle();
  if (handle == nullptr || t_depth > kMaxDepth ||
      Pick(1, kActRate[static_cast<size_t>(frame.Kind())]) != 1) {
    return;
  }
  // What this thread recorded before (a capture's decoder error), so that
  // what follows is the action's own.
  CheckLastError(op, {kDec, kPort, kArg});
  const int action = Pick(1, kActions);
  if (action == 1) {
    TheWorld().Count(frame.Kind(), Action::kFree);
    FreeSlotHandle(owned.TheSlot());
  } else if (action <= 5) {
    TheWorld().Count(frame.Kind(), Action::kStart);
    StartFromInside(op, owned, handle);
  } else if (action <= 8) {
    TheWorld().Count(frame.Kind(), Action::kStop);
    StopFromInside(op, handle);
  } else if (action <= 10) {
    TheWorld().Count(frame.Kind(), Action::kEnter);
    EnterFromInside(op, owned, handle);
  } else if (action <= 12) {
    TheWorld().Count(frame.Kind(), Action::kLeave);
    LeaveFromInside(op, owned, handle);
  } else {
    TheWorld().Count(frame.Kind(), Action::kRefresh);
    RefreshFromInside(op, handle);
  }
}

}  // namespace

bool InHostCallback() { return t_depth > 0; }

World& TheWorld() { return *g_world; }
void SetWorld(World* world) { g_world = world; }

void PLAYPLUGIN_CALL HostDraw(int32_t port, void* /*drawValue*/, void* user) {
  const CallbackFrame frame(Callback::kDraw, user);
  CheckPortAndUser(frame, "draw", port, user);
  AskAnyThread();
  OwnedSlot owned(user);
  if (PlayHandle* handle = owned.Handle()) {
    int32_t width = 0;
    int32_t height = 0;
    const int32_t result = Play_GetPictureSize(handle, &width, &height);
    if (!OneOf(result, {0, -1})) {
      Report("draw", "Play_GetPictureSize gave " + std::to_string(result));
    }
    if (Play_GetCurrentFrameRate(handle) >= (uint64_t{1} << 32)) {
      Report("draw", "frame rate wider than 32 bits");
    }
    CheckLastError("draw: queries", {kPort, kDec});
  }
  ActFromInside(frame, "draw", owned);
}

void PLAYPLUGIN_CALL HostFileEnd(int32_t port, void* user) {
  const CallbackFrame frame(Callback::kFileEnd, user);
  CheckPortAndUser(frame, "file end", port, user);
  OwnedSlot owned(user);
  ActFromInside(frame, "file end", owned);
  if (PlayHandle* handle = owned.Handle()) {
    Slot& slot = owned.TheSlot();
    // Digital zoom is left while the handle still plays, as a host does.
    if (slot.zoomEntered) {
      const int32_t left = Play_LeaveDigitalZoom(handle);
      if (!OneOf(left, {0, -1})) {
        Report("file end", "Play_LeaveDigitalZoom gave " + std::to_string(left));
      }
      slot.zoomEntered = slot.zoomEntered && left != 0;
    }
    if (Play_Stop(handle) != 0) {
      Report("file end", "Play_Stop refused on a handle with a port");
    }
    CheckLastError("file end: stop", {kPort, kDec});
  }
}

void PLAYPLUGIN_CALL HostEncChange(int32_t port, void* user) {
  const CallbackFrame frame(Callback::kEncChange, user);
  CheckPortAndUser(frame, "encoding change", port, user);
  AskAnyThread();
  OwnedSlot owned(user);
  ActFromInside(frame, "encoding change", owned);
}

void PLAYPLUGIN_CALL HostDecode(int32_t port, const uint8_t* /*data*/, int32_t /*size*/,
                                const DecodeFrameInfo* info, void* user) {
  const CallbackFrame frame(Callback::kDecode, user);
  CheckPortAndUser(frame, "decoded data", port, user);
  if (info == nullptr) {
    Report("decoded data", "null frame information");
  } else if (info->width != 16 || info->height != 16) {
    Report("decoded data", "frame information not copied");
  }
  OwnedSlot owned(user);
  ActFromInside(frame, "decoded data", owned);
}

void PLAYPLUGIN_CALL HostZoomDraw(int32_t port, void* /*drawValue*/, void* user) {
  const CallbackFrame frame(Callback::kZoomDraw, user);
  CheckPortAndUser(frame, "zoom draw", port, user);
  OwnedSlot owned(user);
  if (PlayHandle* handle = owned.Handle()) {
    // The zoom drawing runs on this thread: a repaint from inside it is
    // refused without a record; enter and leave are done.
    CheckLastError("zoom draw", {kDec, kPort, kArg});
    RefreshFromInside("zoom draw", handle);
  }
  ActFromInside(frame, "zoom draw", owned);
}

void PLAYPLUGIN_CALL HostSnapshot(int32_t port, const char* fileName, int32_t result,
                                  const SnapShotParam* param, void* user) {
  const CallbackFrame frame(Callback::kSnapshot, user);
  CheckPortAndUser(frame, "snapshot", port, user);
  const std::string& root = TheWorld().snapRoot;
  if (fileName == nullptr || std::strncmp(fileName, root.c_str(), root.size()) != 0) {
    Report("snapshot", std::string("file outside the folder: ") + (fileName ? fileName : "null"));
  }
  // 0, -1, or the decoder's own number (mode 2).
  if (!OneOf(result, {0, -1, kDecoderNumber})) {
    Report("snapshot", "result " + std::to_string(result));
  }
  if (param == nullptr || param->mode > 3) {
    Report("snapshot", "no record or a mode that was refused");
    return;
  }
  AskAnyThread();
  OwnedSlot owned(user);
  // A series or a display capture may be ended from its own callback.
  if ((param->mode == 1 || param->mode == 2) && param->count % 2 == 1) {
    if (PlayHandle* handle = owned.Handle()) {
      StopFromInside("snapshot", handle);
    }
  }
  ActFromInside(frame, "snapshot", owned);
}

}  // namespace stress
