// Opening media within the decoder's limits: the containers played, the
// largest picture and the most streams, and the decoders held to them.
#pragma once

#include <cstdint>

#include "qs71_linux.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;

namespace qs71 {

// The containers played here: none of them reads other files or addresses
// (playlists and lists of files are not among them).
inline constexpr const char* kContainers =
    "mov,mpegts,mpeg,h264,hevc,matroska,avi,flv,asf,nut,ivf,m4v,mpegvideo,mjpeg,yuv4mpegpipe";
inline constexpr int64_t kMaxPixels = int64_t{QS71_MAX_PICTURE_SIDE} * QS71_MAX_PICTURE_SIDE;

bool Oversized(int width, int height);
// Reads the streams' parameters, with the decoders that this opens held to
// the picture limit; refuses containers beyond the limits, before reading
// when their header tells already.
int32_t FindStreamInfo(AVFormatContext* format);

}  // namespace qs71
