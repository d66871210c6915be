// Error codes that the plugin raises itself.
#pragma once

#include <cstdint>

#include "playplugin.h"

namespace frame {
constexpr int32_t kErrArgument = PLAY_ERR_ARGUMENT;
constexpr int32_t kErrNoPort = PLAY_ERR_NO_PORT;
constexpr int32_t kErrNotSupported = PLAY_ERR_NOT_SUPPORTED;
}  // namespace frame
