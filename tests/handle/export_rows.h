// One row per export that makes one decoder call through the call frame,
// and the suites every such export meets (export_rows_test.cpp): the null
// handle, no port, opened but not playing, playing a stream, playing a
// file, and a decoder refusal. Each test file instantiates the suites with
// the rows of its exports.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "handle_fixture.h"

struct ExportRow {
  // The state the export needs after the port.
  enum class Needs { kPort, kPlaying, kPlayingFile };

  const char* name;
  std::function<int32_t(PlayHandle*)> call;
  std::string logged;  // the one decoder call it makes
  Needs needs;
  const char* decoderOp;  // that call's name, to script its refusal
  double refusal;         // a result of it that counts as failure
};

class ExportRowTest : public HandleTest, public testing::WithParamInterface<ExportRow> {};

inline std::string ExportRowName(const testing::TestParamInfo<ExportRow>& row) {
  return row.param.name;
}
