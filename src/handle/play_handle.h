// The per-picture context that the host holds as an opaque PlayHandle.
#pragma once

#include <atomic>
#include <cstdint>

struct PlayHandle {
  // Decoder port bound to the handle; negative while none is bound.
  std::atomic<int32_t> port{-1};
  // 1 while the media plays (after Play_Play or Play_OpenFile).
  std::atomic<int32_t> playing{0};
};
