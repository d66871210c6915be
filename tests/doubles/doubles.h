// Both fakes at once, for tests that link them statically.
#pragma once

#include "call_log.h"
#include "fake_decoder.h"
#include "fake_render.h"
#include "fake_thread.h"

namespace doubles {

// Resets both fakes and the shared call log.
inline void ResetAll() {
  decoder::Reset();
  render::Reset();
}

}  // namespace doubles
