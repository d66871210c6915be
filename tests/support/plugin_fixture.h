// A clean plugin for every test: fakes reset, error registry made anew.
#pragma once

#include <gtest/gtest.h>

#include "doubles.h"
#include "playplugin.h"

class PluginTest : public testing::Test {
 protected:
  void SetUp() override {
    Play_Fini();
    doubles::ResetAll();
  }
  void TearDown() override {
    Play_Fini();
    doubles::ResetAll();
  }

  // Play_GetLastError only tests its argument against null.
  static PlayHandle* AnyHandle() {
    static int placeholder = 0;
    return reinterpret_cast<PlayHandle*>(&placeholder);
  }
  static int32_t LastError() { return Play_GetLastError(AnyHandle()); }
};
