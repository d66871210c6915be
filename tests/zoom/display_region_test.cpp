/*
 * Checks how Play_SetDisplayZoom turns a region of fractions into the pixel rectangle given to the
 * decoder, and which region the handle keeps afterwards. The fixture plays a stream of known
 * picture size, the helpers build the three kinds of request, and the decoder doubles log each
 * call as text that the tests compare. The kept region matters because relative and by-factor
 * requests start from it, so a test's requests depend on their order. Parameterised suites cover
 * factors, regions outside the picture and rounding, and the remaining tests cover refusals and
 * digital zoom.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "frame/call_frame.h"
#include "handle_fixture.h"

namespace {

using doubles::Calls;

// Value-initialising first zeroes whatever fields of the record are not assigned below, so a
// request never carries stray bytes.
DisplayZoomParam Region(float left, float top, float width, float height, uint8_t relative,
                        uint8_t absolute) {
  DisplayZoomParam region{};
  region.left = left;
  region.top = top;
  region.width = width;
  region.height = height;
  region.relative = relative;
  region.absolute = absolute;
  return region;
}
DisplayZoomParam Absolute(float left, float top, float width, float height) {
  return Region(left, top, width, height, 0, 1);
}
DisplayZoomParam Relative(float left, float top, float width, float height) {
  return Region(left, top, width, height, 1, 0);
}
// With both flags 0, width and height are factors that divide the kept size. The position 9, 9
// lies far outside the picture on purpose: the requests still succeed and keep 0, 0, which shows
// that left and top are ignored.
DisplayZoomParam ByFactors(float width, float height) { return Region(9, 9, width, height, 0, 0); }

// Builds the log line expected from the decoder double. The last two numbers are the right and
// bottom edges, not a width and height, so a region at 176 that is 352 wide must be given as 176
// and 528.
std::string RegionCall(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return "QS71_Vexo_SetDisplayRegion(0, 0, {" + std::to_string(left) + ", " + std::to_string(top) +
         ", " + std::to_string(right) + ", " + std::to_string(bottom) + "}, 0x7700, 1)";
}

// Quarters of this size are whole pixels, 176 and 144, so the tests that use it see no rounding.
// PixelTest sets its own sizes for that.
constexpr int32_t kPictureWidth = 704;
constexpr int32_t kPictureHeight = 576;

class DisplayRegionTest : public HandleTest {
 protected:
  void SetUp() override {
    HandleTest::SetUp();
    doubles::decoder::SetPictureSize(kPictureWidth, kPictureHeight);
    PlayStream();
  }

  int32_t Set(const DisplayZoomParam& region) { return Play_SetDisplayZoom(handle, &region); }

  // The region kept for the next request, as that request shows it: the
  // same region asked for again, relative to the one kept, on a picture
  // 2^30 pixels wide and high, where each of these fractions is a whole
  // number of pixels. The log is cleared afterwards.
  void ExpectKept(float left, float top, float width, float height, uint8_t relative,
                  uint8_t absolute) {
    // No export reads the flags back: every request is worked out from the
    // fractions alone.
    EXPECT_EQ(handle->zoomRelative, relative);
    EXPECT_EQ(handle->zoomAbsolute, absolute);
    // Every fraction passed here is a short binary one, so its product is exact: 0.25 gives
    // 268435456. The far edge of a full region is 2^30, which still fits in int32_t.
    constexpr int32_t kFine = 1 << 30;
    const auto pixels = [](float fraction) {
      return static_cast<int32_t>(static_cast<double>(fraction) * kFine);
    };
    doubles::decoder::SetPictureSize(kFine, kFine);
    doubles::ClearCalls();
    // This request is itself relative and would overwrite the flags, so they are compared before
    // it. Its result is ignored because the logged call is what counts, which lets the helper
    // serve even where the decoder has been told to refuse. Asking for the whole of the kept
    // region leaves its fractions as they were.
    Set(Relative(0.0f, 0.0f, 1.0f, 1.0f));
    EXPECT_EQ(doubles::CallsTo("QS71_Vexo_SetDisplayRegion"),
              Log{RegionCall(pixels(left), pixels(top), pixels(left) + pixels(width),
                             pixels(top) + pixels(height))});
    doubles::decoder::SetPictureSize(kPictureWidth, kPictureHeight);
    doubles::ClearCalls();
  }
};

TEST_F(DisplayRegionTest, AbsoluteRelativeAndByFactorsInTurn) {
  EXPECT_EQ(Set(Absolute(0.25f, 0.25f, 0.5f, 0.5f)), 0);
  EXPECT_EQ(Calls(), (Log{"QS71_Vexo_GetPictureSize(0, &0, &0)", RegionCall(176, 144, 528, 432)}));
  ExpectKept(0.25f, 0.25f, 0.5f, 0.5f, 0, 1);

  doubles::ClearCalls();
  EXPECT_EQ(Set(Relative(0.5f, 0.5f, 0.5f, 0.5f)), 0);
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_SetDisplayRegion"), Log{RegionCall(352, 288, 528, 432)});
  ExpectKept(0.5f, 0.5f, 0.25f, 0.25f, 1, 0);

  doubles::ClearCalls();
  EXPECT_EQ(Set(ByFactors(0.5f, 0.5f)), 0);
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_SetDisplayRegion"), Log{RegionCall(0, 0, 352, 288)});
  ExpectKept(0.0f, 0.0f, 0.5f, 0.5f, 1, 0);
  EXPECT_EQ(LastError(), 0);
}

// The expected sizes are fractions of the picture, reached from a fresh handle whose kept region
// is the whole picture.
struct FactorCase {
  const char* name;
  float width;
  float height;
  float expectedWidth;
  float expectedHeight;
};

class ByFactorsTest : public DisplayRegionTest, public testing::WithParamInterface<FactorCase> {};

// From a kept size of 1, factor 2 gives 1 / 2 = 0.5 and factor 4 gives 0.25. Factor 0.5 would give
// 2 and factor 0 has no finite quotient; both end at the upper limit of 1.
TEST_P(ByFactorsTest, FromTheWholePictureWithClamps) {
  EXPECT_EQ(Set(ByFactors(GetParam().width, GetParam().height)), 0);
  ExpectKept(0.0f, 0.0f, GetParam().expectedWidth, GetParam().expectedHeight, 1, 0);
}

INSTANTIATE_TEST_SUITE_P(Factors, ByFactorsTest,
                         testing::Values(FactorCase{"Two", 2, 2, 0.5f, 0.5f},
                                         FactorCase{"Zero", 0, 0, 1.0f, 1.0f},
                                         FactorCase{"Half", 0.5f, 4, 1.0f, 0.25f}),
                         [](const testing::TestParamInfo<FactorCase>& param) {
                           return param.param.name;
                         });

struct OutsideCase {
  const char* name;
  DisplayZoomParam region;
};

class OutsideTest : public DisplayRegionTest, public testing::WithParamInterface<OutsideCase> {};

// The error recorded up front must survive, which proves that the refusal neither records one of
// its own nor clears an older one. The empty log shows that the region is judged before the
// picture size is asked for.
TEST_P(OutsideTest, RefusedWithoutRecordingOrCallingTheDecoder) {
  frame::Record(8034);
  EXPECT_EQ(Set(GetParam().region), -1);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(LastError(), 8034);
  ExpectKept(0.0f, 0.0f, 1.0f, 1.0f, 1, 0);
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Each case breaks one rule. 0.6 + 0.5 and 0.7 + 0.4 pass the far edge at 1. With top 1.5 and
// height -1 the far edge is 0.5, so only a check of the position itself catches it. NaN makes
// every ordered comparison false, so a check written as "refuse if greater" would let it through.
INSTANTIATE_TEST_SUITE_P(
    Outside, OutsideTest,
    testing::Values(OutsideCase{"WiderThanThePicture", Absolute(0.6f, 0.0f, 0.5f, 1.0f)},
                    OutsideCase{"TallerThanThePicture", Absolute(0.0f, 0.7f, 0.5f, 0.4f)},
                    OutsideCase{"LeftOfThePicture", Absolute(-0.1f, 0.0f, 0.5f, 0.5f)},
                    OutsideCase{"BelowThePicture", Absolute(0.0f, 1.5f, 0.5f, -1.0f)},
                    OutsideCase{"NaNLeft", Absolute(kNaN, 0.0f, 0.5f, 0.5f)},
                    OutsideCase{"NaNWidth", Absolute(0.0f, 0.0f, kNaN, 0.5f)},
                    OutsideCase{"InfiniteHeight", Absolute(0.0f, 0.0f, 0.5f, -kInfinity)},
                    OutsideCase{"NaNFactor", ByFactors(kNaN, 1.0f)},
                    OutsideCase{"RelativeNaN", Relative(0.0f, 0.0f, 0.5f, kNaN)}),
    [](const testing::TestParamInfo<OutsideCase>& param) { return param.param.name; });

// Only the horizontal edges vary; the height stays at 100 pixels and is always shown in full.
struct PixelCase {
  const char* name;
  int32_t pictureWidth;
  DisplayZoomParam region;
  int32_t left;
  int32_t right;
};

class PixelTest : public DisplayRegionTest, public testing::WithParamInterface<PixelCase> {};

TEST_P(PixelTest, ProductsRoundedToFloatThenHalfAddedAndTruncated) {
  doubles::decoder::SetPictureSize(GetParam().pictureWidth, 100);
  EXPECT_EQ(Set(GetParam().region), 0);
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_SetDisplayRegion"),
            Log{RegionCall(GetParam().left, 0, GetParam().right, 100)});
}

// Position and size are rounded separately and then added. For 333 pixels, 33.3 becomes 33 twice,
// so the right edge is 66, where rounding 66.6 at once would give 67. For 125 pixels, 12.5 becomes
// 13 and 37.5 becomes 38, so the edge is 51 and not 50.
INSTANTIATE_TEST_SUITE_P(
    Rounding, PixelTest,
    testing::Values(
        PixelCase{"ThirtyThreePointThree", 333, Absolute(0.1f, 0.0f, 0.1f, 1.0f), 33, 66},
        PixelCase{"TwelvePointFive", 125, Absolute(0.1f, 0.0f, 0.1f, 1.0f), 13, 26},
        PixelCase{"FarEdgeIsPositionPlusSize", 125, Absolute(0.1f, 0.0f, 0.3f, 1.0f), 13, 51}),
    [](const testing::TestParamInfo<PixelCase>& param) { return param.param.name; });

TEST_F(DisplayRegionTest, RegionOfNoPixelsIsRefusedSilently) {
  doubles::decoder::SetPictureSize(352, 288);
  // The width is 352 * 0.001 = 0.352 pixels, which becomes 0 after adding a half and truncating.
  // The picture size has to be read to find this out, hence the single logged call.
  EXPECT_EQ(Set(Absolute(0.0f, 0.0f, 0.001f, 0.5f)), -1);
  EXPECT_EQ(Calls(), Log{"QS71_Vexo_GetPictureSize(0, &0, &0)"});
  // A finite but huge negative width passes no far edge, yet its product of about -3.5e32 pixels
  // fits no int32_t. It is refused without an error too.
  EXPECT_EQ(Set(Absolute(0.5f, 0.0f, -1.0e30f, 0.5f)), -1);
  EXPECT_EQ(LastError(), 0);
}

// The steps share one handle and go from a missing handle to a stopped one, so their order
// matters. Only the missing record and the missing port leave an error code; the other refusals
// answer -1 with error 0.
TEST_F(DisplayRegionTest, RefusalsOfState) {
  EXPECT_EQ(Play_SetDisplayZoom(nullptr, nullptr), -1);
  EXPECT_EQ(LastError(), 0);
  EXPECT_EQ(Play_SetDisplayZoom(handle, nullptr), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_ARGUMENT);
  doubles::decoder::Returns("QS71_Vexo_GetPictureSize", 0);
  EXPECT_EQ(Set(Absolute(0.25f, 0.25f, 0.5f, 0.5f)), -1);
  EXPECT_EQ(LastError(), 0);
  Play_Stop(handle);
  doubles::ClearCalls();
  EXPECT_EQ(Set(Absolute(0.25f, 0.25f, 0.5f, 0.5f)), -1);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(LastError(), 0);
  PlayHandle* fresh = Play_GetPlayHandle();
  const DisplayZoomParam region = Absolute(0.25f, 0.25f, 0.5f, 0.5f);
  EXPECT_EQ(Play_SetDisplayZoom(fresh, &region), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_NO_PORT);
  // A missing record is found where it is read: after the port and state.
  EXPECT_EQ(Play_SetDisplayZoom(fresh, nullptr), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_NO_PORT);
  EXPECT_EQ(Play_SetDisplayZoom(handle, nullptr), -1);
  EXPECT_EQ(LastError(), 0);
  Play_FreePlayHandle(fresh);
}

// The decoder's own code is reported with 8000 added, so 25 becomes 8025. The kept region may
// change only once the decoder has accepted the new one, so the whole picture is still kept.
TEST_F(DisplayRegionTest, RefusedRegionRecordsTheDecoderErrorAndKeepsTheOldOne) {
  doubles::decoder::Returns("QS71_Vexo_SetDisplayRegion", 0);
  doubles::decoder::SetLastError(25);
  EXPECT_EQ(Set(Absolute(0.25f, 0.25f, 0.5f, 0.5f)), -1);
  EXPECT_EQ(LastError(), 8025);
  ExpectKept(0.0f, 0.0f, 1.0f, 1.0f, 1, 0);
}

TEST_F(DisplayRegionTest, DigitalZoomResetsTheKeptRegionButNotThePlayWindow) {
  ASSERT_EQ(Set(Absolute(0.25f, 0.25f, 0.5f, 0.5f)), 0);
  doubles::ClearCalls();
  ASSERT_EQ(Play_EnterDigitalZoom(handle, reinterpret_cast<PlayWindow>(0x9900), nullptr, nullptr),
            0);
  EXPECT_TRUE(doubles::CallsTo("QS71_Vexo_SetDisplayRegion").empty());
  ExpectKept(0.0f, 0.0f, 1.0f, 1.0f, 1, 0);
  // A request while zoom is active behaves as without it.
  EXPECT_EQ(Set(Relative(0.5f, 0.0f, 0.5f, 1.0f)), 0);
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_SetDisplayRegion"), Log{RegionCall(352, 0, 704, 576)});
  // Leaving resets the play window but keeps the region for the next request.
  ASSERT_EQ(Play_LeaveDigitalZoom(handle), 0);
  ExpectKept(0.5f, 0.0f, 0.5f, 1.0f, 1, 0);
  doubles::ClearCalls();
  // Half of the kept region, which starts at 0.5 and is 0.5 wide, gives 352 to 528 across. Had
  // leaving zoom reset the region, the call would start at 0.
  EXPECT_EQ(Set(Relative(0.0f, 0.0f, 0.5f, 0.5f)), 0);
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_SetDisplayRegion"), Log{RegionCall(352, 0, 528, 288)});
}

}  // namespace
