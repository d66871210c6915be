// The md5 of a decoded picture as the ffmpeg CLI's framemd5 gives it, to
// compare what a play shows with what ffmpeg decodes.
#pragma once

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace media {

// The md5 of a YV12 frame as framemd5 computes it on yuv420p (Y, U, V).
inline std::string Md5OfYv12(const uint8_t* frame, int width, int height) {
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = luma / 4;
  AVMD5* md5 = av_md5_alloc();
  av_md5_init(md5);
  av_md5_update(md5, frame, luma);
  av_md5_update(md5, frame + luma + chroma, chroma);
  av_md5_update(md5, frame + luma, chroma);
  uint8_t digest[16];
  av_md5_final(md5, digest);
  av_free(md5);
  char text[33];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(text + static_cast<ptrdiff_t>(2 * i), 3, "%02x", digest[i]);
  }
  return text;
}

}  // namespace media
