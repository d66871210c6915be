// Copies the planes of decoded frames into pictures. A picture larger than
// a core's cache is written with stores that bypass the caches: the thread
// that reads it next (painting, the host's callback) runs on another core,
// so keeping it in this core's cache gains nothing, and streaming it spares
// reading each line from memory before writing it and leaves the decoder's
// own frames in the caches. A 1080p picture copies in about half the time
// while it is being painted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qs71 {

enum class CopyKind { kCached, kStreamed };

// How a picture of so many bytes is copied.
CopyKind CopyKindFor(size_t pictureBytes);

// rows rows of bytesWide bytes, as av_image_copy_plane copies them. A
// streamed copy is in memory, seen by every thread, on return.
void CopyPlane(uint8_t* to, ptrdiff_t toStride, const uint8_t* from, ptrdiff_t fromStride,
               int32_t bytesWide, int32_t rows, CopyKind kind);

}  // namespace qs71
