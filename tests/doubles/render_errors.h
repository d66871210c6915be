// The render library's error numbers: the Linux library's own header where
// the tree has it (every build but Windows, which has no X11 headers), else
// the same values, copied from backends/render/include/rendix_x11.h.
#pragma once

#if __has_include("rendix_x11.h")
#include "rendix_x11.h"
#else
#define RENDIX_OK 0
#define RENDIX_ERR_BAD_VIEW 1
#define RENDIX_ERR_NO_SURFACE 2
#define RENDIX_ERR_WINDOW_LOST 3
#define RENDIX_ERR_NO_DISPLAY 4
#define RENDIX_ERR_BAD_ARGUMENT 5
#define RENDIX_ERR_UNSUPPORTED 6
#define RENDIX_ERR_NO_MEMORY 7
#define RENDIX_ERR_NOTHING_SHOWN 8
#endif
