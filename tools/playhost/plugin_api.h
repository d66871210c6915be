// The plugin as a host sees it: the library loaded at run time and the
// exports it uses found by name, typed from the public header.
#pragma once

#include <string>

#include "playplugin.h"

namespace playhost {

// The exports this host calls, by name.
// clang-format off
#define PLAYHOST_EXPORTS(X) \
  X(Play_Init) \
  X(Play_Fini) \
  X(Play_GetLastError) \
  X(Play_GetPlayHandle) \
  X(Play_FreePlayHandle) \
  X(Play_SetStreamOpenMode) \
  X(Play_OpenStream) \
  X(Play_OpenFile) \
  X(Play_InputStreamData) \
  X(Play_GetBufferValue) \
  X(Play_Play) \
  X(Play_Stop) \
  X(Play_Pause) \
  X(Play_Fast) \
  X(Play_Slow) \
  X(Play_OneByOne) \
  X(Play_FileOneByOneBack) \
  X(Play_ReversePlay) \
  X(Play_RefreshPlay) \
  X(Play_GetFilePlayPos) \
  X(Play_SetFilePlayPos) \
  X(Play_GetFileTime) \
  X(Play_GetFileTotalFrames) \
  X(Play_GetFilePlayedFrames) \
  X(Play_GetFilePlayedTime) \
  X(Play_GetFileCurrentFrame) \
  X(Play_GetCurrentFrameRate) \
  X(Play_GetPictureSize) \
  X(Play_PlaySound) \
  X(Play_StopSound) \
  X(Play_SetDrawCallback) \
  X(Play_SetFileEndCallback) \
  X(Play_EnterDigitalZoom) \
  X(Play_LeaveDigitalZoom) \
  X(Play_SetDisplayZoom) \
  X(Play_StartSnapShot) \
  X(Play_StopSnapShot) \
  X(ZPX_SetDebugSink)
// clang-format on

struct PluginApi {
// NOLINTNEXTLINE(bugprone-macro-parentheses): name is a declarator
#define PLAYHOST_FIELD(name) decltype(&::name) name = nullptr;
  PLAYHOST_EXPORTS(PLAYHOST_FIELD)
#undef PLAYHOST_FIELD
};

class Plugin {
 public:
  Plugin() = default;
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // Loads the library and finds every export; false with a reason otherwise.
  bool Load(const std::string& path, std::string* error);
  const PluginApi& Api() const { return api_; }

 private:
  void* module_ = nullptr;
  PluginApi api_;
};

// libplayplugin.so in the folder of this program.
std::string DefaultPluginPath();

}  // namespace playhost
