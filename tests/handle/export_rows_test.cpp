#include "export_rows.h"

namespace {

using doubles::Calls;
using Needs = ExportRow::Needs;

TEST_P(ExportRowTest, NullHandleIsRefused) { EXPECT_EQ(GetParam().call(nullptr), -1); }

TEST_P(ExportRowTest, WithoutAPortRecords8034) {
  EXPECT_EQ(GetParam().call(handle), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_NO_PORT);
  EXPECT_TRUE(Calls().empty());
}

TEST_P(ExportRowTest, OpenedButNotPlayingFollowsTheGuard) {
  ASSERT_EQ(Play_OpenStream(handle, nullptr, 0, 100), 0);
  doubles::ClearCalls();
  if (GetParam().needs == Needs::kPort) {
    EXPECT_EQ(GetParam().call(handle), 0);
    EXPECT_EQ(Calls(), Log{GetParam().logged});
  } else {
    EXPECT_EQ(GetParam().call(handle), -1);
    EXPECT_TRUE(Calls().empty());
  }
  EXPECT_EQ(LastError(), 0);
}

TEST_P(ExportRowTest, OnAPlayingStream) {
  PlayStream();
  if (GetParam().needs == Needs::kPlayingFile) {
    EXPECT_EQ(GetParam().call(handle), -1);
    EXPECT_TRUE(Calls().empty());
  } else {
    EXPECT_EQ(GetParam().call(handle), 0);
    EXPECT_EQ(Calls(), Log{GetParam().logged});
  }
  EXPECT_EQ(LastError(), 0);
}

TEST_P(ExportRowTest, OnAPlayingFileAndOnDecoderRefusal) {
  PlayFile();
  ASSERT_TRUE(doubles::decoder::FireFileRef(0));
  EXPECT_EQ(GetParam().call(handle), 0);
  EXPECT_EQ(Calls(), Log{GetParam().logged});
  doubles::ClearCalls();
  doubles::decoder::Returns(GetParam().decoderOp, GetParam().refusal);
  doubles::decoder::SetLastError(30);
  EXPECT_EQ(GetParam().call(handle), -1);
  EXPECT_EQ(Calls(), (Log{GetParam().logged, "QS71_Vexo_GetLastError(0)"}));
  EXPECT_EQ(LastError(), 8030);
}

}  // namespace
