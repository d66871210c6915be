// The host's callbacks in the stress run. They check what they are given and
// call back into the plugin: functions that any thread may call at any time,
// and operations on their own handle only when no host thread is operating
// on it (they take the slot's `use` with try_lock and never wait for it).
#include <cstring>
#include <mutex>
#include <string>

#include "stress_world.h"

namespace stress {
namespace {

World* g_world = nullptr;

// The callback's slot with its `use` held, or nothing when another thread
// operates on the handle.
class OwnedSlot {
 public:
  explicit OwnedSlot(void* user) : slot_(static_cast<Slot*>(user)) {
    if (slot_ != nullptr && slot_->use.try_lock()) {
      owned_ = true;
    }
  }
  ~OwnedSlot() {
    if (owned_) {
      slot_->use.unlock();
    }
  }
  OwnedSlot(const OwnedSlot&) = delete;
  OwnedSlot& operator=(const OwnedSlot&) = delete;

  PlayHandle* Handle() const { return owned_ ? slot_->handle : nullptr; }

 private:
  Slot* slot_;
  bool owned_ = false;
};

void Report(const char* callback, const std::string& what) {
  TheWorld().violations.Add(std::string(callback) + ": " + what);
}

// The port is always 0. The user value is a slot's, or null: a callback set
// while frames arrive may be called once with the user value before it, and
// a new handle's is null.
void CheckPortAndUser(const char* callback, int32_t port, void* user) {
  if (port != 0) {
    Report(callback, "port " + std::to_string(port));
  }
  if (user == nullptr) {
    return;
  }
  for (Slot& slot : TheWorld().slots) {
    if (user == &slot) {
      return;
    }
  }
  Report(callback, "a user value that no host gave");
}

// Any thread may ask for its own last error and for the abilities.
void AskAnyThread() {
  CheckLastError("callback thread", {kDecoderError, PLAY_ERR_NO_PORT, PLAY_ERR_ARGUMENT});
  PluginAbility ability{};
  if (Play_GetPluginAbility(&ability) != 0 || ability.flag[0] != 1) {
    Report("Play_GetPluginAbility", "refused on a callback thread");
  }
}

}  // namespace

World& TheWorld() { return *g_world; }
void SetWorld(World* world) { g_world = world; }

void PLAYPLUGIN_CALL HostDraw(int32_t port, void* /*drawValue*/, void* user) {
  CheckPortAndUser("draw", port, user);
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
    CheckLastError("draw: queries", {PLAY_ERR_NO_PORT, kDecoderError});
  }
}

void PLAYPLUGIN_CALL HostFileEnd(int32_t port, void* user) {
  CheckPortAndUser("file end", port, user);
  OwnedSlot owned(user);
  if (PlayHandle* handle = owned.Handle()) {
    Slot& slot = *static_cast<Slot*>(user);
    // Digital zoom is left while the handle still plays, as a host does.
    if (slot.zoomEntered) {
      const int32_t left = Play_LeaveDigitalZoom(handle);
      if (!OneOf(left, {0, -1})) {
        Report("file end", "Play_LeaveDigitalZoom gave " + std::to_string(left));
      }
      slot.zoomEntered = false;
    }
    if (Play_Stop(handle) != 0) {
      Report("file end", "Play_Stop refused on a handle with a port");
    }
    CheckLastError("file end: stop", {PLAY_ERR_NO_PORT, kDecoderError});
  }
}

void PLAYPLUGIN_CALL HostEncChange(int32_t port, void* user) {
  CheckPortAndUser("encoding change", port, user);
  AskAnyThread();
}

void PLAYPLUGIN_CALL HostDecode(int32_t port, const uint8_t* /*data*/, int32_t /*size*/,
                                const DecodeFrameInfo* info, void* user) {
  CheckPortAndUser("decoded data", port, user);
  if (info == nullptr) {
    Report("decoded data", "null frame information");
  } else if (info->width != 16 || info->height != 16) {
    Report("decoded data", "frame information not copied");
  }
}

void PLAYPLUGIN_CALL HostZoomDraw(int32_t port, void* /*drawValue*/, void* user) {
  CheckPortAndUser("zoom draw", port, user);
  OwnedSlot owned(user);
  if (PlayHandle* handle = owned.Handle()) {
    // Inside the zoom drawing of the same handle: refused, or done when
    // the drawing was fired from elsewhere.
    const int32_t result = Play_RefreshPlay(handle);
    if (!OneOf(result, {0, -1})) {
      Report("zoom draw", "Play_RefreshPlay gave " + std::to_string(result));
    }
    CheckLastError("zoom draw: refresh", {PLAY_ERR_NO_PORT, kDecoderError});
  }
}

void PLAYPLUGIN_CALL HostSnapshot(int32_t port, const char* fileName, int32_t result,
                                  const SnapShotParam* param, void* user) {
  CheckPortAndUser("snapshot", port, user);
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
  // A series or a display capture may be ended from its own callback.
  if ((param->mode == 1 || param->mode == 2) && param->count % 2 == 1) {
    OwnedSlot owned(user);
    if (PlayHandle* handle = owned.Handle()) {
      if (Play_StopSnapShot(handle) != 0) {
        Report("snapshot", "Play_StopSnapShot refused from the callback");
      }
    }
  }
}

}  // namespace stress
