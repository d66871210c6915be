// The region of the picture that the play window shows.
#pragma once

#include "handle/play_handle.h"

// The handle's display zoom back to the whole picture (flags 1 and 0).
void ResetDisplayZoom(PlayHandle& handle);
