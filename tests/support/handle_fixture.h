// A fresh handle on a clean plugin, with helpers for opened media.
#pragma once

#include <string>
#include <vector>

#include "handle/forwarding.h"
#include "handle/play_handle.h"
#include "plugin_fixture.h"
#include "zoom/display_callback.h"

using Log = std::vector<std::string>;

class HandleTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    handle = Play_GetPlayHandle();
    ASSERT_NE(handle, nullptr);
  }
  void TearDown() override {
    Play_FreePlayHandle(handle);
    PluginTest::TearDown();
  }

  // A stream opened and playing into kWindow; the log is cleared after.
  void PlayStream() {
    ASSERT_EQ(Play_OpenStream(handle, nullptr, 0, 409600), 0);
    ASSERT_EQ(Play_Play(handle, kWindow), 0);
    doubles::ClearCalls();
  }
  // A file opened (which plays) and played into kWindow; the log is cleared.
  void PlayFile() {
    ASSERT_EQ(Play_OpenFile(handle, "clip.mp4"), 0);
    ASSERT_EQ(Play_Play(handle, kWindow), 0);
    doubles::ClearCalls();
  }

  std::string H() const { return doubles::Ptr(handle); }
  static std::string Fn(const void* function) { return doubles::Ptr(function); }
  template <class F>
  static std::string Fn(F* function) {
    return doubles::Format(function);
  }

  inline static PlayWindow const kWindow = reinterpret_cast<PlayWindow>(0x7700);
  PlayHandle* handle = nullptr;
};
