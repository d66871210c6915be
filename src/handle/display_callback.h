// The display callback registered by every opening: called by the decoder's
// display thread once per displayed frame. It feeds both the zoom window
// and the display-driven snapshots.
#pragma once

#include "outside/decoder.h"

void QS71_CALL OnDisplay(const DisplayInfo* info);
