#include "pictures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

#include "ffmpeg_log.h"
#include "outside/yv12_layout.h"
#include "qs71_linux.h"

namespace qs71 {
namespace {

struct Planes {
  const uint8_t* y;
  const uint8_t* u;
  const uint8_t* v;
  int chromaWidth;
};

Planes Split(const uint8_t* frame, int32_t width, int32_t height) {
  const yv12::Layout layout = yv12::Of(width, height);
  return Planes{frame, frame + layout.uOffset, frame + layout.vOffset, layout.chromaWidth};
}

// Decoded video is limited range (luma 16 to 235, chroma 16 to 240); a JPEG
// is full range: the planes are stretched before they are compressed.
std::vector<uint8_t> FullRange(const uint8_t* yv12, int32_t width, int32_t height) {
  static const auto tables = [] {
    std::array<std::array<uint8_t, 256>, 2> t{};
    for (int v = 0; v < 256; ++v) {
      t[0][v] = static_cast<uint8_t>(std::clamp((v - 16) * 255.0 / 219.0 + 0.5, 0.0, 255.0));
      t[1][v] = static_cast<uint8_t>(std::clamp((v - 128) * 255.0 / 224.0 + 128.5, 0.0, 255.0));
    }
    return t;
  }();
  const yv12::Layout layout = yv12::Of(width, height);
  const size_t luma = layout.vOffset;
  std::vector<uint8_t> full(layout.size);
  for (size_t i = 0; i < full.size(); ++i) {
    full[i] = tables[i < luma ? 0 : 1][yv12[i]];
  }
  return full;
}

void PutLittleEndian(uint8_t* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    at[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// The error number of a file that could not be written, from errno.
int32_t WriteError(int error) {
  return error == ENOMEM ? QS71_ERR_OUT_OF_MEMORY : QS71_ERR_WRITE_FILE;
}

// Removes the file at path when it is still the one opened (a file cut
// short must not stay behind looking like a picture); a device or a file
// put in its place meanwhile stays.
void RemoveIfSame(const char* path, const struct stat& opened) {
  struct stat now {};
  if (stat(path, &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino) {
    unlink(path);
  }
}

}  // namespace

int32_t EncodeJpeg(const uint8_t* yv12, int32_t width, int32_t height, int32_t quality,
                   std::vector<uint8_t>* out) {
  if (yv12 == nullptr || width <= 0 || height <= 0) {
    return QS71_ERR_BAD_ARGUMENT;
  }
  tjhandle compressor = tjInitCompress();
  if (compressor == nullptr) {
    return QS71_ERR_OUT_OF_MEMORY;
  }
  const std::vector<uint8_t> full = FullRange(yv12, width, height);
  const Planes p = Split(full.data(), width, height);
  const unsigned char* planes[3] = {p.y, p.u, p.v};
  const int strides[3] = {width, p.chromaWidth, p.chromaWidth};
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int result = tjCompressFromYUVPlanes(compressor, planes, width, strides, height, TJSAMP_420,
                                             &jpeg, &size, quality, TJFLAG_ACCURATEDCT);
  if (result == 0) {
    out->assign(jpeg, jpeg + size);
  }
  tjFree(jpeg);
  tjDestroy(compressor);
  return result == 0 ? QS71_OK : QS71_ERR_ENCODE;
}

int32_t EncodeBmp(const uint8_t* yv12, int32_t width, int32_t height, std::vector<uint8_t>* out) {
  if (yv12 == nullptr || width <= 0 || height <= 0) {
    return QS71_ERR_BAD_ARGUMENT;
  }
  constexpr uint32_t kHeader = 54;
  const uint32_t rowBytes = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
  const uint32_t pixelBytes = rowBytes * static_cast<uint32_t>(height);
  out->assign(kHeader + pixelBytes, 0);
  uint8_t* h = out->data();
  h[0] = 'B';
  h[1] = 'M';
  PutLittleEndian(h + 2, kHeader + pixelBytes, 4);
  PutLittleEndian(h + 10, kHeader, 4);
  PutLittleEndian(h + 14, 40, 4);
  PutLittleEndian(h + 18, static_cast<uint32_t>(width), 4);
  PutLittleEndian(h + 22, static_cast<uint32_t>(height), 4);  // positive: bottom-up
  PutLittleEndian(h + 26, 1, 2);
  PutLittleEndian(h + 28, 24, 2);
  PutLittleEndian(h + 34, pixelBytes, 4);
  const FfmpegCall inside;
  SwsContext* scaler = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height,
                                      AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (scaler == nullptr) {
    return QS71_ERR_OUT_OF_MEMORY;
  }
  const Planes p = Split(yv12, width, height);
  const uint8_t* source[4] = {p.y, p.u, p.v, nullptr};
  const int sourceStrides[4] = {width, p.chromaWidth, p.chromaWidth, 0};
  // Bottom-up: the first row written is the last row of the file.
  uint8_t* destination[4] = {h + kHeader + static_cast<size_t>(height - 1) * rowBytes, nullptr,
                             nullptr, nullptr};
  const int destinationStrides[4] = {-static_cast<int>(rowBytes), 0, 0, 0};
  sws_scale(scaler, source, sourceStrides, 0, height, destination, destinationStrides);
  sws_freeContext(scaler);
  return QS71_OK;
}

int32_t WriteFile(const char* path, const std::vector<uint8_t>& bytes) {
  if (path == nullptr) {
    return QS71_ERR_BAD_ARGUMENT;
  }
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return WriteError(errno);
  }
  struct stat opened {};
  const bool regular = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
  int error = 0;
  size_t written = 0;
  while (written < bytes.size() && error == 0) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
    } else if (n == 0) {
      error = ENOSPC;
    } else if (errno != EINTR) {
      error = errno;
    }
  }
  // close reports what some file systems keep back until then (a quota,
  // space on a network file system).
  if (close(fd) != 0 && errno != EINTR && error == 0) {
    error = errno;
  }
  if (error == 0) {
    return QS71_OK;
  }
  if (regular) {
    RemoveIfSame(path, opened);
  }
  return WriteError(error);
}

}  // namespace qs71
