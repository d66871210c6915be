// The display callback registered by every opening: called by the decoder's
// display thread once per displayed frame.
#pragma once

#include "outside/decoder.h"

void QS71_CALL OnDisplay(const DisplayInfo* info);
