// A displayed YV12 picture as a JPEG or a 24-bit bottom-up BMP.
#pragma once

#include <cstdint>
#include <vector>

namespace qs71 {

// Error numbers of qs71_linux.h; 0 with the bytes in *out.
int32_t EncodeJpeg(const uint8_t* yv12, int32_t width, int32_t height, int32_t quality,
                   std::vector<uint8_t>* out);
int32_t EncodeBmp(const uint8_t* yv12, int32_t width, int32_t height, std::vector<uint8_t>* out);
// Writes bytes to a new file. A file made but not written whole is removed;
// the error is QS71_ERR_WRITE_FILE (QS71_ERR_OUT_OF_MEMORY without memory).
int32_t WriteFile(const char* path, const std::vector<uint8_t>& bytes);

}  // namespace qs71
