#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "frame/call_frame.h"
#include "plugin_fixture.h"

namespace {

using doubles::Calls;
using Log = std::vector<std::string>;

void CollectLine(const char* line, void* context) {
  static_cast<Log*>(context)->emplace_back(line);
}

// A render library that does not start (on Linux: no X display) is said in
// one debug line; nothing is recorded and Play_Init succeeds.
TEST_F(PluginTest, InitStartsTheRenderLibraryWithAZeroValue) {
  const struct {
    int32_t started;
    Log lines;
  } cases[] = {{0, {}}, {4, {"DRAW_Init err:4"}}, {-5, {"DRAW_Init err:-5"}}};
  for (const auto& c : cases) {
    doubles::ResetAll();
    doubles::render::Returns("DRAW_Init", c.started);
    Log lines;
    ZPX_SetDebugSink(CollectLine, &lines);
    EXPECT_EQ(Play_Init(), 0);
    ZPX_SetDebugSink(nullptr, nullptr);
    EXPECT_EQ(Calls(), Log{"DRAW_Init(&0)"});
    EXPECT_EQ(lines, c.lines) << c.started;
    EXPECT_EQ(LastError(), 0);
  }
}

TEST_F(PluginTest, FiniReleasesTheRenderLibraryEveryTime) {
  EXPECT_EQ(Play_Fini(), 0);
  EXPECT_EQ(Play_Fini(), 0);
  EXPECT_EQ(Calls(), (Log{"DRAW_Release()", "DRAW_Release()"}));
}

TEST_F(PluginTest, GetLastErrorWithNullRefusesAndKeepsThePendingError) {
  frame::Record(8034);
  // The refusal neither records an error of its own nor consumes the pending one, so 8034 is still
  // there for the first valid read and gone for the second.
  EXPECT_EQ(Play_GetLastError(nullptr), -1);
  EXPECT_EQ(LastError(), 8034);
  EXPECT_EQ(LastError(), 0);
}

TEST_F(PluginTest, SuccessDoesNotClearThePendingError) {
  frame::Record(8001);
  PluginAbility ability{};
  EXPECT_EQ(Play_GetPluginAbility(&ability), 0);
  EXPECT_EQ(Play_Init(), 0);
  EXPECT_EQ(LastError(), 8001);
}

TEST_F(PluginTest, AbilitySetsSeventeenFlagsAndLeavesTheSeventh) {
  // The field after the record catches a write past its end. Filling everything with 7 makes an
  // untouched slot distinguishable from one set to 1.
  struct {
    PluginAbility ability;
    int32_t after;
  } record;
  std::fill_n(record.ability.flag, PLAY_ABILITY_FLAGS, 7);
  record.after = 7;
  EXPECT_EQ(Play_GetPluginAbility(&record.ability), 0);
  for (int i = 0; i < PLAY_ABILITY_FLAGS; ++i) {
    // Index 6, the seventh flag, must keep the caller's 7; the export does not write it, not even
    // with 0.
    EXPECT_EQ(record.ability.flag[i], i == 6 ? 7 : 1) << "flag " << i;
  }
  EXPECT_EQ(record.after, 7);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(LastError(), 0);
}

TEST_F(PluginTest, AbilityWithoutARecordIsRefused) {
  EXPECT_EQ(Play_GetPluginAbility(nullptr), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_ARGUMENT);
}

// The function wrapper brings exports with different argument lists to one signature. The name
// becomes part of the test name, so it must be unique and hold only characters GoogleTest accepts
// there.
struct FecCase {
  const char* name;
  std::function<int32_t(PlayHandle*)> call;
};

class FecTest : public PluginTest, public testing::WithParamInterface<FecCase> {};

TEST_P(FecTest, RefusedAsNotSupportedWhateverTheArguments) {
  // A null and a non-null handle must give the same error, unlike exports that refuse a null
  // handle without recording anything.
  for (PlayHandle* handle : {static_cast<PlayHandle*>(nullptr), AnyHandle()}) {
    EXPECT_EQ(GetParam().call(handle), -1);
    // This read also resets the error, so the second pass cannot succeed on what the first one
    // left.
    EXPECT_EQ(LastError(), PLAY_ERR_NOT_SUPPORTED);
  }
  EXPECT_TRUE(Calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Fisheye, FecTest,
    testing::Values(
        FecCase{"Enable", [](PlayHandle* h) { return Play_FEC_Enable(h); }},
        FecCase{"Disable", [](PlayHandle* h) { return Play_FEC_Disable(h); }},
        FecCase{"SetCallBack", [](PlayHandle* h) { return Play_FEC_SetCallBack(h, 1, 2, 3); }},
        FecCase{"GetSubPort", [](PlayHandle* h) { return Play_FEC_GetSubPort(h, 1, 2, 3); }},
        FecCase{"DelSubPort", [](PlayHandle* h) { return Play_FEC_DelSubPort(h, 1); }},
        FecCase{"SetParam", [](PlayHandle* h) { return Play_FEC_SetParam(h, 1, 2); }},
        FecCase{"SetWnd", [](PlayHandle* h) { return Play_FEC_SetWnd(h, 1, 2); }},
        FecCase{"GetParam", [](PlayHandle* h) { return Play_FEC_GetParam(h, 1, 2); }}),
    [](const testing::TestParamInfo<FecCase>& param) { return std::string(param.param.name); });

TEST_F(PluginTest, ErrorRecordedAfterFiniReadsBackNormally) {
  // Shutting down must not stop later calls from recording: the refusal that follows still has to
  // reach the reader.
  EXPECT_EQ(Play_Fini(), 0);
  EXPECT_EQ(Play_FEC_Enable(nullptr), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_NOT_SUPPORTED);
}

}  // namespace
