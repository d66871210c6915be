#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "export_rows.h"
#include "handle_fixture.h"

namespace {

using doubles::Calls;

using Needs = ExportRow::Needs;

// Static storage starts these at zero, which the &0 entries in the GetColorParam row rely on. The
// captureless lambda can use them because they are not locals.
int32_t colours[4];

INSTANTIATE_TEST_SUITE_P(
    Settings, ExportRowTest,
    testing::Values(
        ExportRow{
            "GetColorParam",
            [](PlayHandle* h) {
              return Play_GetColorParam(h, &colours[0], &colours[1], &colours[2], &colours[3]);
            },
            "QS71_Vexo_GetColor(0, 0, &0, &0, &0, &0)", Needs::kPlaying, "QS71_Vexo_GetColor", 0},
        ExportRow{
            "SetColorParam", [](PlayHandle* h) { return Play_SetColorParam(h, 64, 65, 66, 67); },
            "QS71_Vexo_SetColor(0, 0, 64, 65, 66, 67)", Needs::kPlaying, "QS71_Vexo_SetColor", 0},
        ExportRow{"ThrowBFrameNum", [](PlayHandle* h) { return Play_ThrowBFrameNum(h, 2); },
                  "QS71_Vexo_ThrowBFrameNum(0, 2)", Needs::kPlaying, "QS71_Vexo_ThrowBFrameNum", 0},
        ExportRow{"PlaySound", Play_PlaySound, "QS71_Vexo_PlaySound(0)", Needs::kPort,
                  "QS71_Vexo_PlaySound", 0},
        ExportRow{"PlaySoundShare", Play_PlaySoundShare, "QS71_Vexo_PlaySoundShare(0)",
                  Needs::kPort, "QS71_Vexo_PlaySoundShare", 0},
        ExportRow{"StopSoundShare", Play_StopSoundShare, "QS71_Vexo_StopSoundShare(0)",
                  Needs::kPort, "QS71_Vexo_StopSoundShare", 0},
        ExportRow{"SetVolume", [](PlayHandle* h) { return Play_SetVolume(h, 50); },
                  "QS71_Vexo_SetVolume(0, 32750)", Needs::kPlaying, "QS71_Vexo_SetVolume", 0},
        ExportRow{"AdjustWaveAudio", [](PlayHandle* h) { return Play_AdjustWaveAudio(h, -3); },
                  "QS71_Vexo_AdjustWaveAudio(0, -3)", Needs::kPlaying, "QS71_Vexo_AdjustWaveAudio",
                  0},
        ExportRow{"SetDDrawDevice", [](PlayHandle* h) { return Play_SetDDrawDevice(h, 1); },
                  "QS71_Vexo_SetDDrawDevice(0, 1)", Needs::kPlaying, "QS71_Vexo_SetDDrawDevice", 0},
        ExportRow{"SetSecretKey", [](PlayHandle* h) { return Play_SetSecretKey(h, 1, "key", 24); },
                  "QS71_Vexo_SetSecretKey(0, 1, key, 24)", Needs::kPlaying,
                  "QS71_Vexo_SetSecretKey", 0},
        ExportRow{"SetDecodeFrameType", [](PlayHandle* h) { return Play_SetDecodeFrameType(h, 1); },
                  "QS71_Vexo_SetDecodeFrameType(0, 1)", Needs::kPort,
                  "QS71_Vexo_SetDecodeFrameType", 0}),
    ExportRowName);

struct VolumeIn {
  int32_t host;
  uint32_t decoder;
};

class SetVolumeTest : public HandleTest, public testing::WithParamInterface<VolumeIn> {};

// The product wraps modulo 2^32 instead of being clamped. For -1 it is -655, which the decoder
// sees as 4294967296 - 655 = 4294966641; INT_MIN times the odd 655 leaves 2147483648.
TEST_P(SetVolumeTest, HostVolumeTimes655WithoutARangeCheck) {
  PlayStream();
  EXPECT_EQ(Play_SetVolume(handle, GetParam().host), 0);
  EXPECT_EQ(Calls(), Log{"QS71_Vexo_SetVolume(0, " + std::to_string(GetParam().decoder) + ")"});
}

INSTANTIATE_TEST_SUITE_P(Scale, SetVolumeTest,
                         testing::Values(VolumeIn{0, 0}, VolumeIn{1, 655}, VolumeIn{100, 65500},
                                         VolumeIn{101, 66155}, VolumeIn{-1, 4294966641u},
                                         VolumeIn{INT_MAX, 2147482993u},
                                         VolumeIn{INT_MIN, 2147483648u}));

struct VolumeOut {
  double decoder;
  int32_t host;
};

class GetVolumeTest : public HandleTest, public testing::WithParamInterface<VolumeOut> {};

// The quotient is truncated, not rounded: 654 gives 0, and 65499 gives 99 although it is just one
// short of 100 * 655.
TEST_P(GetVolumeTest, DecoderVolumeOver655CappedAt100) {
  PlayStream();
  doubles::decoder::Returns("QS71_Vexo_GetVolume", GetParam().decoder);
  EXPECT_EQ(Play_GetVolume(handle), GetParam().host);
  EXPECT_EQ(Calls(), Log{"QS71_Vexo_GetVolume(0)"});
}

INSTANTIATE_TEST_SUITE_P(Scale, GetVolumeTest,
                         testing::Values(VolumeOut{65535, 100}, VolumeOut{655, 1},
                                         VolumeOut{654, 0}, VolumeOut{0, 0}, VolumeOut{65500, 100},
                                         VolumeOut{6550, 10}, VolumeOut{65499, 99}));

// Zero is a valid volume, so refusals return -1. With the stream open but not playing, no error is
// recorded to explain it.
TEST_F(HandleTest, GetVolumeRefusals) {
  EXPECT_EQ(Play_GetVolume(nullptr), -1);
  EXPECT_EQ(Play_GetVolume(handle), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_NO_PORT);
  ASSERT_EQ(Play_OpenStream(handle, nullptr, 0, 100), 0);
  doubles::ClearCalls();
  EXPECT_EQ(Play_GetVolume(handle), -1);
  EXPECT_EQ(LastError(), 0);
  EXPECT_TRUE(Calls().empty());
}

// The flag is the plugin's own record. A refused start leaves it as it was, off after the first
// PlaySound and on after the second PlaySoundShare, but a stop clears it even when the decoder
// refuses.
TEST_F(HandleTest, SoundStatusFollowsStartsStopsAndFailures) {
  PlayStream();
  EXPECT_FALSE(Play_GetSoundStatus(handle));
  doubles::decoder::ReturnsOnCall("QS71_Vexo_PlaySound", 1, 0);
  EXPECT_EQ(Play_PlaySound(handle), -1);
  EXPECT_FALSE(Play_GetSoundStatus(handle));
  EXPECT_EQ(Play_PlaySound(handle), 0);
  EXPECT_TRUE(Play_GetSoundStatus(handle));
  doubles::decoder::Returns("QS71_Vexo_StopSound", 0);
  EXPECT_EQ(Play_StopSound(handle), -1);
  EXPECT_FALSE(Play_GetSoundStatus(handle));
  EXPECT_EQ(Play_PlaySoundShare(handle), 0);
  EXPECT_TRUE(Play_GetSoundStatus(handle));
  doubles::decoder::Returns("QS71_Vexo_PlaySoundShare", 0);
  EXPECT_EQ(Play_PlaySoundShare(handle), -1);
  EXPECT_TRUE(Play_GetSoundStatus(handle));
  doubles::decoder::Returns("QS71_Vexo_StopSoundShare", 0);
  EXPECT_EQ(Play_StopSoundShare(handle), -1);
  EXPECT_FALSE(Play_GetSoundStatus(handle));
  EXPECT_FALSE(Play_GetSoundStatus(nullptr));
}

// Sound on, then no port: a stream open mode refused on the reused port
// frees it (as RefusedModeOnAReusedPortLosesThePort shows). The log is
// cleared afterwards.
void SoundOnWithoutAPort(PlayHandle* handle) {
  ASSERT_EQ(Play_OpenStream(handle, nullptr, 0, 100), 0);
  ASSERT_EQ(Play_PlaySound(handle), 0);
  // The first open made call 1 of this function, so refusing call 2 hits the reopening below.
  doubles::decoder::ReturnsOnCall("QS71_Vexo_SetStreamOpenMode", 2, 0);
  ASSERT_EQ(Play_OpenStream(handle, nullptr, 0, 100), -1);
  ASSERT_EQ(Play_GetLastError(handle), PLAY_ERR_NO_PORT);
  ASSERT_TRUE(Play_GetSoundStatus(handle));
  doubles::ClearCalls();
}

// The stop is logged without a port argument, so it works with none held. Only the error lookup
// takes the port, which is then -1.
TEST_F(HandleTest, StopSoundNeedsNoPortAndReadsTheErrorOfPortMinusOne) {
  // A failed ASSERT inside the helper only returns from the helper; this wrapper also ends the
  // test.
  ASSERT_NO_FATAL_FAILURE(SoundOnWithoutAPort(handle));
  EXPECT_EQ(Play_StopSound(handle), 0);
  EXPECT_EQ(Calls(), Log{"QS71_Vexo_StopSound()"});
  EXPECT_FALSE(Play_GetSoundStatus(handle));
  doubles::ClearCalls();
  doubles::decoder::Returns("QS71_Vexo_StopSound", 0);
  doubles::decoder::SetLastError(1);
  EXPECT_EQ(Play_StopSound(handle), -1);
  EXPECT_EQ(Calls(), (Log{"QS71_Vexo_StopSound()", "QS71_Vexo_GetLastError(-1)"}));
  EXPECT_EQ(LastError(), 8001);
  EXPECT_EQ(Play_StopSound(nullptr), -1);
}

// Unlike Play_StopSound, the shared stop needs a port and returns before touching the flag.
TEST_F(HandleTest, StopSoundShareWithoutAPortKeepsTheSoundFlag) {
  ASSERT_NO_FATAL_FAILURE(SoundOnWithoutAPort(handle));
  EXPECT_EQ(Play_StopSoundShare(handle), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_NO_PORT);
  EXPECT_TRUE(Play_GetSoundStatus(handle));
}

// The handle has no port either, so getting 8001 instead of 8034 proves that the pointers are
// tested first.
TEST_F(HandleTest, MissingOutputPointersRecord8001BeforeThePortTest) {
  int32_t value = 0;
  EXPECT_EQ(Play_GetPictureSize(handle, &value, nullptr), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_ARGUMENT);
  EXPECT_EQ(Play_GetPictureSize(handle, nullptr, &value), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_ARGUMENT);
  for (int missing = 0; missing < 4; ++missing) {
    int32_t c[4] = {};
    int32_t* out[4] = {&c[0], &c[1], &c[2], &c[3]};
    // Just one pointer is null per round, so each of the four must be checked by itself.
    out[missing] = nullptr;
    EXPECT_EQ(Play_GetColorParam(handle, out[0], out[1], out[2], out[3]), -1);
    EXPECT_EQ(LastError(), PLAY_ERR_ARGUMENT) << "pointer " << missing;
  }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(HandleTest, PictureSizeIsWrittenOnlyOnSuccess) {
  doubles::decoder::SetPictureSize(704, 576);
  // Impossible sizes, so that any write during a refused call would show.
  int32_t width = -5;
  int32_t height = -6;
  ASSERT_EQ(Play_OpenStream(handle, nullptr, 0, 100), 0);
  EXPECT_EQ(Play_GetPictureSize(handle, &width, &height), -1);
  EXPECT_EQ(width, -5);
  ASSERT_EQ(Play_Play(handle, kWindow), 0);
  doubles::ClearCalls();
  EXPECT_EQ(Play_GetPictureSize(handle, &width, &height), 0);
  // The log shows &0 although the host's variables hold -5 and -6, so the decoder is given the
  // plugin's own zeroed variables.
  EXPECT_EQ(Calls(), Log{"QS71_Vexo_GetPictureSize(0, &0, &0)"});
  EXPECT_EQ(width, 704);
  EXPECT_EQ(height, 576);
  // A new size makes a copy after the refused call visible; the host must still see 704 by 576.
  doubles::decoder::SetPictureSize(1920, 1080);
  doubles::decoder::Returns("QS71_Vexo_GetPictureSize", 0);
  doubles::decoder::SetLastError(6);
  EXPECT_EQ(Play_GetPictureSize(handle, &width, &height), -1);
  EXPECT_EQ(width, 704);
  EXPECT_EQ(height, 576);
  EXPECT_EQ(LastError(), 8006);
}

// Here the host's own pointers go to the decoder, unlike the picture size, which is copied only
// after success.
TEST_F(HandleTest, ColourValuesAreWrittenByTheDecoderThroughTheHostsPointers) {
  PlayStream();
  doubles::decoder::SetColor(10, 20, 30, 40);
  int32_t c[4] = {};
  EXPECT_EQ(Play_GetColorParam(handle, &c[0], &c[1], &c[2], &c[3]), 0);
  EXPECT_EQ(c[0], 10);
  EXPECT_EQ(c[3], 40);
}

}  // namespace
