// Error codes that the plugin raises itself.
#pragma once

#include <cstdint>

#include "playplugin.h"

namespace frame {
constexpr int32_t kErrArgument = PLAY_ERR_ARGUMENT;
constexpr int32_t kErrNoPort = PLAY_ERR_NO_PORT;
constexpr int32_t kErrNotSupported = PLAY_ERR_NOT_SUPPORTED;
// What a call that had to catch an exception records: the numbers the
// decoder library gives for the same failures, recorded as they stand.
constexpr int32_t kErrOutOfMemory = PLAY_ERR_DECODER_OUT_OF_MEMORY;  // std::bad_alloc
constexpr int32_t kErrThread = PLAY_ERR_DECODER_THREAD;  // any other, mostly a thread not started
}  // namespace frame
