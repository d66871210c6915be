// Writes 8-bit RGB pictures as PNG files.
#pragma once

#include <string>

#include "host_windows.h"

namespace playhost {

bool WritePng(const std::string& path, const RgbImage& image, std::string* error);

}  // namespace playhost
