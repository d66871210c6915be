// A fresh handle on a clean plugin, with helpers for opened media.
#pragma once

#include <string>
#include <vector>

#include "handle/display_callback.h"
#include "handle/forwarding.h"
#include "handle/play_handle.h"
#include "plugin_fixture.h"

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

  // One black YV12 frame of the size and type through port 0's display
  // callback, as the decoder's display thread gives it.
  bool FireFrame(int32_t width = 16, int32_t height = 16, int32_t frameType = 1) {
    frame_.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2, 0);
    DisplayInfo info{};
    info.frame = frame_.data();
    info.frameSize = static_cast<int32_t>(frame_.size());
    info.width = width;
    info.height = height;
    info.frameType = frameType;
    return doubles::decoder::FireDisplay(0, info);
  }

  std::string H() const { return doubles::Ptr(handle); }
  static std::string Fn(const void* function) { return doubles::Ptr(function); }
  template <class F>
  static std::string Fn(F* function) {
    return doubles::Format(function);
  }

  inline static PlayWindow const kWindow = reinterpret_cast<PlayWindow>(0x7700);
  PlayHandle* handle = nullptr;

 private:
  std::vector<uint8_t> frame_;  // of the last FireFrame
};
