#include "frame/call_frame.h"

#include <gtest/gtest.h>

#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "outside/decoder.h"
#include "plugin_fixture.h"

namespace {

using doubles::Calls;
using Log = std::vector<std::string>;

bool IsPlaying(const PlayHandle& handle) { return handle.playing.load() != 0; }

class CallFrameTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    // Both values pass the checks in Fast, so a test changes only what it is about; 3 is the port
    // seen in the logged calls.
    handle.port = 3;
    handle.playing = 1;
  }

  int32_t Fast(PlayHandle* h, bool argumentPresent = true) {
    return frame::Call(h, -1)
        .Require(argumentPresent)
        .Port()
        .Guard(IsPlaying)
        .Decoder(QS71_Vexo_Fast);
  }

  PlayHandle handle;
};

TEST_F(CallFrameTest, SuccessfulDecoderCallGivesZero) {
  EXPECT_EQ(Fast(&handle), 0);
  EXPECT_EQ(Calls(), Log{"QS71_Vexo_Fast(3)"});
  EXPECT_EQ(LastError(), 0);
}

TEST_F(CallFrameTest, NullHandleRefusesWithoutRecordingOrCalling) {
  // An error planted beforehand shows that a null handle records nothing: the missing argument,
  // which would otherwise leave 8001, does not replace 8037.
  frame::Record(8037);
  EXPECT_EQ(Fast(nullptr, false), -1);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(LastError(), 8037);
}

TEST_F(CallFrameTest, MissingArgumentRecords8001BeforeThePortTest) {
  // Argument and port are both bad; Require comes before Port in the chain, so its error is the
  // one recorded.
  handle.port = -1;
  EXPECT_EQ(Fast(&handle, false), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_ARGUMENT);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(CallFrameTest, NoPortRecords8034) {
  handle.port = -1;
  EXPECT_EQ(Fast(&handle), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_NO_PORT);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(CallFrameTest, UnmetGuardRefusesSilently) {
  handle.playing = 0;
  EXPECT_EQ(Fast(&handle), -1);
  EXPECT_EQ(LastError(), 0);
  EXPECT_TRUE(Calls().empty());
}

struct Outcome {
  int32_t decoderResult;
  frame::Success test;
  int32_t expected;
};

class SuccessTestTest : public CallFrameTest, public testing::WithParamInterface<Outcome> {};

TEST_P(SuccessTestTest, DecoderResultCountsAsTheOperationSays) {
  doubles::decoder::Returns("QS71_Vexo_InputData", GetParam().decoderResult);
  // The decoder's number is recorded with 8000 added: 5 becomes 8005.
  doubles::decoder::SetLastError(5);
  frame::Call call(&handle, -1);
  call.Port();
  // The first branch names no success test, so it also checks that kExactlyOne is the default.
  const int32_t result =
      GetParam().test == frame::Success::kExactlyOne
          ? call.Decoder(QS71_Vexo_InputData, nullptr, 4u)
          : call.Decoder<frame::Success::kNonzero>(QS71_Vexo_InputData, nullptr, 4u);
  EXPECT_EQ(result, GetParam().expected);
  EXPECT_EQ(LastError(), result == 0 ? 0 : 8005);
}

// The results 2 and -1 tell the two tests apart: failures under kExactlyOne, successes under
// kNonzero.
INSTANTIATE_TEST_SUITE_P(Results, SuccessTestTest,
                         testing::Values(Outcome{1, frame::Success::kExactlyOne, 0},
                                         Outcome{2, frame::Success::kExactlyOne, -1},
                                         Outcome{0, frame::Success::kExactlyOne, -1},
                                         Outcome{-1, frame::Success::kExactlyOne, -1},
                                         Outcome{1, frame::Success::kNonzero, 0},
                                         Outcome{2, frame::Success::kNonzero, 0},
                                         Outcome{-1, frame::Success::kNonzero, 0},
                                         Outcome{0, frame::Success::kNonzero, -1}));

TEST_F(CallFrameTest, DecoderFailureReadsTheErrorOfThePortAsItIsAfterTheCall) {
  doubles::decoder::SetLastError(99);
  // Changes the port during the call: the decoder was given 3, but the error must be asked of 7,
  // so a port number saved before the call will not do.
  auto failAndRebind = [this](int32_t port) {
    handle.port = 7;
    return QS71_Vexo_Fast(port);
  };
  doubles::decoder::Returns("QS71_Vexo_Fast", 0);
  EXPECT_EQ(frame::Call(&handle, -1).Port().Decoder(failAndRebind), -1);
  EXPECT_EQ(Calls(), (Log{"QS71_Vexo_Fast(3)", "QS71_Vexo_GetLastError(7)"}));
  EXPECT_EQ(LastError(), 8099);
}

TEST_F(CallFrameTest, SideEffectRunsOnlyOnSuccess) {
  int effects = 0;
  auto count = [&](PlayHandle&) { ++effects; };
  EXPECT_EQ(frame::Call(&handle, -1).Port().DecoderThen(count, QS71_Vexo_PlaySound), 0);
  doubles::decoder::Returns("QS71_Vexo_PlaySound", 0);
  EXPECT_EQ(frame::Call(&handle, -1).Port().DecoderThen(count, QS71_Vexo_PlaySound), -1);
  EXPECT_EQ(effects, 1);
}

TEST_F(CallFrameTest, DoRunsAtItsPlaceInTheFrame) {
  // Port refuses, so the Do before it runs and the one after it does not.
  handle.port = -1;
  int effects = 0;
  EXPECT_EQ(frame::Call(&handle, -1)
                .Do([&](PlayHandle&) { ++effects; })
                .Port()
                .Do([&](PlayHandle&) { ++effects; })
                .Decoder(QS71_Vexo_Fast),
            -1);
  EXPECT_EQ(effects, 1);
}

TEST_F(CallFrameTest, QueriesPassTheValueOnWidened) {
  // The largest 32-bit value: widened with a sign it would come out as 0xFFFFFFFFFFFFFFFF.
  doubles::decoder::Returns("QS71_Vexo_GetFileTime", 4294967295.0);
  EXPECT_EQ(frame::Call(&handle, uint64_t{0}).Port().Query(QS71_Vexo_GetFileTime),
            uint64_t{0xFFFFFFFFu});
  doubles::decoder::Returns("QS71_Vexo_GetPlayPos", 0.25);
  EXPECT_EQ(frame::Call(&handle, -1.0f, 0.0f).Port().Query(QS71_Vexo_GetPlayPos), 0.25f);
}

TEST_F(CallFrameTest, NullHandleAndLaterRefusalsMayGiveDifferentValues) {
  // The first value answers a null handle, the second a refusal further down the chain.
  EXPECT_EQ(frame::Call(nullptr, -1.0f, 0.0f).Port().Query(QS71_Vexo_GetPlayPos), -1.0f);
  handle.port = -1;
  EXPECT_EQ(frame::Call(&handle, -1.0f, 0.0f).Port().Query(QS71_Vexo_GetPlayPos), 0.0f);
  EXPECT_EQ(LastError(), PLAY_ERR_NO_PORT);
}

TEST_F(CallFrameTest, ExceptionInABodyBecomesTheFailureValue) {
  auto body = [](PlayHandle&) -> int32_t { throw std::runtime_error("no memory"); };
  EXPECT_EQ(frame::Call(&handle, -1).Port().Run(body), -1);
  EXPECT_EQ(LastError(), 8008);
}

struct Thrown {
  const char* name;
  int32_t (*body)(PlayHandle&);
  int32_t result;
  int32_t recorded;
};

void PrintTo(const Thrown& thrown, std::ostream* out) { *out << thrown.name; }

class ThrownTest : public CallFrameTest, public testing::WithParamInterface<Thrown> {};

// The body runs on a thread of its own: the error is that thread's, and
// the test's thread records nothing.
TEST_P(ThrownTest, WhatABodyThrowsIsRecordedForTheCallingThread) {
  int32_t result = 0;
  int32_t recorded = -1;
  std::thread caller([&] {
    result = frame::Call(&handle, -1).Port().Run(GetParam().body);
    recorded = LastError();
  });
  caller.join();
  EXPECT_EQ(result, GetParam().result);
  EXPECT_EQ(recorded, GetParam().recorded);
  EXPECT_EQ(LastError(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ThrownTest,
    testing::Values(Thrown{"NoMemory", [](PlayHandle&) -> int32_t { throw std::bad_alloc(); }, -1,
                           8006},
                    Thrown{"NoThread",
                           [](PlayHandle&) -> int32_t {
                             throw std::system_error(
                                 std::make_error_code(std::errc::resource_unavailable_try_again));
                           },
                           -1, 8008},
                    Thrown{"AnInt", [](PlayHandle&) -> int32_t { throw 7; }, -1, 8008},
                    Thrown{"Nothing", [](PlayHandle&) -> int32_t { return 5; }, 5, 0}),
    [](const testing::TestParamInfo<Thrown>& each) { return std::string(each.param.name); });

TEST(WidthTest, SixtyFourBitInputsKeepTheirLowHalf) {
  EXPECT_EQ(frame::Low32(int64_t{1} << 32), 0u);
  EXPECT_EQ(frame::Low32((int64_t{1} << 32) + 5), 5u);
  EXPECT_EQ(frame::Low32(-1), 0xFFFFFFFFu);
  EXPECT_EQ(frame::Widen(0xFFFFFFFFu), uint64_t{0x00000000FFFFFFFFu});
}

}  // namespace
