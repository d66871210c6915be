// The host's callbacks in the stress run on the real libraries, run by the
// decoder's display and decoding threads, the snapshot worker, and the host
// thread inside Play_RefreshPlay and Play_StartSnapShot. They check what
// they are given and call back into the plugin on their own handle only
// when no host thread is operating on it (they take the slot's `use` with
// try_lock and never wait for it): queries, controls, Play_Stop, a repaint,
// snapshots, digital zoom, and now and then the handle's free.
#include <array>
#include <cstring>
#include <mutex>
#include <random>
#include <string>

#include "callback_frame.h"
#include "real_calls.h"
#include "real_operations.h"
#include "real_world.h"

namespace real_stress {
namespace {

// One callback in this many acts on its handle, by kind (draw and decoded
// data come with every frame, file ends and shots seldom).
constexpr std::array<int, kCallbacks> kActRate = {8, 1, 1, 16, 6, 2};
// Callbacks nested deeper than this (a shot inside a repaint inside a draw)
// only check what they are given.
constexpr int kMaxDepth = 3;
constexpr int32_t kFrameBytes = 160 * 120 * 3 / 2;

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

// The port is always 0 and the user value a tag the run handed out; no
// callback of a handle begins once a free by a host thread has returned.
// After a free from inside a callback, which waits for no other thread, a
// callback already under way on another thread may still arrive (its tag
// outlives the run).
void CheckPortAndUser(const CallbackFrame& frame, const char* callback, int32_t port, void* user) {
  if (port != 0) {
    Report(callback, "port " + std::to_string(port));
  }
  if (user == nullptr) {
    Report(callback, "no user value");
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

void Query(const char* op, PlayHandle* handle) {
  int32_t width = 0;
  int32_t height = 0;
  if (PLAY(Play_GetPictureSize, handle, &width, &height) == 0 && (width != 160 || height != 120)) {
    Report(op, "Play_GetPictureSize gave " + std::to_string(width) + "x" + std::to_string(height));
  }
  const float position = PLAY(Play_GetFilePlayPos, handle);
  if (position < 0.0f || position > 1.0f) {
    Report(op, "Play_GetFilePlayPos gave " + std::to_string(position));
  }
  if (PLAY(Play_GetCurrentFrameRate, handle) >= (uint64_t{1} << 32) ||
      PLAY(Play_GetFileCurrentFrame, handle) >= (uint64_t{1} << 32)) {
    Report(op, "a query wider than 32 bits");
  }
  CheckLastError(op);
}

void Control(const char* op, PlayHandle* handle) {
  switch (Pick(0, 5)) {
    case 0:
      Command(op, PLAY(Play_Pause, handle, Pick(0, 1)));
      break;
    case 1:
      Command(op, PLAY(Play_Fast, handle));
      break;
    case 2:
      Command(op, PLAY(Play_Slow, handle));
      break;
    case 3:
      Command(op, PLAY(Play_OneByOne, handle));
      break;
    case 4:
      Command(op, PLAY(Play_SetFilePlayPos, handle, static_cast<float>(Pick(0, 10)) / 10.0f));
      break;
    default: {
      const DisplayZoomParam whole{0.0f, 0.0f, 1.0f, 1.0f, 0, 1, {0, 0}};
      Command(op, PLAY(Play_SetDisplayZoom, handle, &whole));
      break;
    }
  }
}

// Stopping from inside: done, whatever the decoder said (its refusal is
// recorded).
void StopFromInside(const char* op, Slot& slot) {
  if (slot.zoomEntered) {
    Command(op, PLAY(Play_LeaveDigitalZoom, slot.handle));
    slot.zoomEntered = false;
  }
  const int32_t result = PLAY(Play_Stop, slot.handle);
  Command(op, result);
  if (result != 0) {
    Report(op, "Play_Stop refused on a handle with a port");
  }
  slot.opened = Opened::kNothing;
  slot.clipFrames = 0;
  slot.stream = nullptr;
}

// Within the zoom drawing of the handle the view cannot be painted again
// from inside its own drawing: -1, nothing recorded.
void RefreshFromInside(const char* op, PlayHandle* handle) {
  const int32_t result = PLAY(Play_RefreshPlay, handle);
  const int32_t error = Command(op, result);
  if (t_zoomDrawing > 0 && (result != -1 || error != 0)) {
    Report(op, "Play_RefreshPlay inside the zoom drawing gave " + std::to_string(result) +
                   " recording " + std::to_string(error));
  }
}

void SnapshotFromInside(const char* op, Slot& slot, PlayHandle* handle) {
  if (Pick(0, 2) == 0) {
    if (PLAY(Play_StopSnapShot, handle) != 0 || CheckLastError(op) != 0) {
      Report(op, "Play_StopSnapShot refused or recorded");
    }
    return;
  }
  const SnapShotParam param = RandomSnapshot(slot, CallbackRandom());
  Command(op, PLAY(Play_StartSnapShot, handle, &param, Pick(0, 4) != 0 ? HostSnapshot : nullptr,
                   static_cast<void*>(slot.tag)));
}

void ZoomFromInside(const char* op, Slot& slot, PlayHandle* handle) {
  if (!slot.zoomEntered || Pick(0, 1) == 0) {
    const int32_t result = PLAY(Play_EnterDigitalZoom, handle, AsWindow(slot.zoomWindow),
                                HostZoomDraw, static_cast<void*>(slot.tag));
    Command(op, result);
    slot.zoomEntered = slot.zoomEntered || result == 0;
  } else {
    const int32_t result = PLAY(Play_LeaveDigitalZoom, handle);
    Command(op, result);
    slot.zoomEntered = result != 0;
  }
}

// Now and then, one operation on the callback's own handle from inside.
void ActFromInside(const CallbackFrame& frame, const char* op, OwnedSlot& owned) {
  PlayHandle* handle = owned.Handle();
  if (handle == nullptr || t_depth > kMaxDepth ||
      Pick(1, kActRate[static_cast<size_t>(frame.Kind())]) != 1) {
    return;
  }
  // What this thread recorded before (a shot's decoder error), so that what
  // follows is the action's own.
  CheckLastError(op);
  Slot& slot = owned.TheSlot();
  const int action = Pick(1, 23);
  World& world = TheWorld();
  if (action <= 5) {
    world.CountAction(frame.Kind(), Action::kQuery);
    Query(op, handle);
  } else if (action <= 11) {
    world.CountAction(frame.Kind(), Action::kControl);
    Control(op, handle);
  } else if (action <= 13) {
    world.CountAction(frame.Kind(), Action::kStop);
    StopFromInside(op, slot);
  } else if (action <= 16) {
    world.CountAction(frame.Kind(), Action::kRefresh);
    RefreshFromInside(op, handle);
  } else if (action <= 19) {
    world.CountAction(frame.Kind(), Action::kSnapshot);
    SnapshotFromInside(op, slot, handle);
  } else if (action <= 22) {
    world.CountAction(frame.Kind(), Action::kZoom);
    ZoomFromInside(op, slot, handle);
  } else {
    world.CountAction(frame.Kind(), Action::kFree);
    FreeSlotHandle(slot);
  }
}

}  // namespace

bool InHostCallback() { return t_depth > 0; }

World& TheWorld() { return *g_world; }
void SetWorld(World* world) { g_world = world; }

void PLAYPLUGIN_CALL HostDraw(int32_t port, void* /*drawValue*/, void* user) {
  const CallbackFrame frame(Callback::kDraw, user);
  CheckPortAndUser(frame, "draw", port, user);
  OwnedSlot owned(user);
  ActFromInside(frame, "draw", owned);
}

void PLAYPLUGIN_CALL HostFileEnd(int32_t port, void* user) {
  const CallbackFrame frame(Callback::kFileEnd, user);
  CheckPortAndUser(frame, "file end", port, user);
  OwnedSlot owned(user);
  // A host stops at the end of the file, or plays on from another place.
  if (owned.Handle() != nullptr && Pick(0, 1) == 0) {
    TheWorld().CountAction(Callback::kFileEnd, Action::kStop);
    StopFromInside("file end", owned.TheSlot());
    return;
  }
  ActFromInside(frame, "file end", owned);
}

void PLAYPLUGIN_CALL HostEncChange(int32_t port, void* user) {
  const CallbackFrame frame(Callback::kEncChange, user);
  CheckPortAndUser(frame, "encoding change", port, user);
  OwnedSlot owned(user);
  ActFromInside(frame, "encoding change", owned);
}

void PLAYPLUGIN_CALL HostDecode(int32_t port, const uint8_t* data, int32_t size,
                                const DecodeFrameInfo* info, void* user) {
  const CallbackFrame frame(Callback::kDecode, user);
  CheckPortAndUser(frame, "decoded data", port, user);
  if (data == nullptr || size != kFrameBytes) {
    Report("decoded data", "a frame of " + std::to_string(size) + " bytes");
  }
  if (info == nullptr || info->width != 160 || info->height != 120) {
    Report("decoded data", "frame information missing or of another size");
  }
  OwnedSlot owned(user);
  ActFromInside(frame, "decoded data", owned);
}

void PLAYPLUGIN_CALL HostZoomDraw(int32_t port, void* drawValue, void* user) {
  const CallbackFrame frame(Callback::kZoomDraw, user);
  CheckPortAndUser(frame, "zoom draw", port, user);
  if (drawValue == nullptr) {
    Report("zoom draw", "no drawing value");
  }
  OwnedSlot owned(user);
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
  // 0 written; -1, a system error code, or (mode 2) the decoder's number.
  if (result < -1 || result > 4095) {
    Report("snapshot", "result " + std::to_string(result));
  }
  if (result == 0) {
    TheWorld().shotsWritten.fetch_add(1, std::memory_order_relaxed);
  }
  if (param == nullptr || param->mode > 3) {
    Report("snapshot", "no record or a mode that was refused");
    return;
  }
  OwnedSlot owned(user);
  // A series or a display capture may be ended from its own callback.
  if ((param->mode == 1 || param->mode == 2) && param->count % 2 == 1) {
    if (PlayHandle* handle = owned.Handle()) {
      CheckLastError("snapshot");  // the shot's own record, if any
      if (PLAY(Play_StopSnapShot, handle) != 0 || CheckLastError("snapshot") != 0) {
        Report("snapshot", "Play_StopSnapShot refused or recorded");
      }
    }
  }
  ActFromInside(frame, "snapshot", owned);
}

}  // namespace real_stress
