// Trampolines registered with the decoder library: each finds the handle
// through its user value and calls the host's callback with 0 in place of
// the decoder's port and the host's own user value. They take no lock and
// allocate nothing.
#pragma once

#include "outside/decoder.h"

void QS71_CALL OnDraw(int32_t port, void* drawValue, void* user);
void QS71_CALL OnFileEnd(int32_t port, void* user);
void QS71_CALL OnEncTypeChange(int32_t port, void* user);
void QS71_CALL OnDecodeData(int32_t port, const uint8_t* data, int32_t size,
                            const QS71_FrameInfo* frameInfo, void* user, int32_t reserved);
