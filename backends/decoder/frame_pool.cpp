/*
 * Supplies libavcodec with the memory it decodes pictures into, one recycled buffer per plane.
 * Each request passes the size limit first, then goes either to libavcodec's default allocator or,
 * under the lock, to pools that match the picture. A change of width, height or format replaces
 * the pools, while frames still in use keep the old ones alive until released.
 */
#include "frame_pool.h"

#include <sys/mman.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <cstdint>

#include "media_open.h"
#include "picture_bytes.h"

namespace qs71 {
namespace {

// Room libavcodec's own pools leave after each plane: its widest SIMD
// alignment and a little.
constexpr size_t kPlaneSlack = 16 + 64 - 1;

void UnmapBlock(void* opaque, uint8_t* data) { FreeMapped(data, reinterpret_cast<size_t>(opaque)); }

// Both branches give zeroed memory. The size travels as the buffer's opaque value, because the
// release callback gets only the data pointer and unmapping needs the length.
AVBufferRef* MapBlock(void* /*opaque*/, size_t size) {
  if (size < kMappedBytes) {
    return av_buffer_allocz(size);
  }
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) {
    return nullptr;
  }
  AVBufferRef* buffer = av_buffer_create(static_cast<uint8_t*>(block), size, UnmapBlock,
                                         reinterpret_cast<void*>(size), 0);
  if (buffer == nullptr) {
    munmap(block, size);
  }
  return buffer;
}

// Formats laid out in plain planes, which the pools can hold.
bool Pooled(const AVCodecContext* codec, const AVFrame* frame) {
  const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  return format != nullptr && (codec->codec->capabilities & AV_CODEC_CAP_DR1) != 0 &&
         (format->flags &
          (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)) == 0;
}

}  // namespace

FramePool::~FramePool() {
  std::lock_guard<std::mutex> lock(mutex_);
  Drop();
}

void FramePool::Drop() {
  // Frames still out keep their buffers; each pool goes with its last.
  for (AVBufferPool*& pool : pools_) {
    // This also nulls the pointer, so dropping twice is harmless and Get's loop stops there.
    av_buffer_pool_uninit(&pool);
  }
  format_ = -1;
}

int FramePool::GetBuffer(AVCodecContext* codec, AVFrame* frame, int flags) {
  if (Oversized(frame->width, frame->height)) {
    return AVERROR(ERANGE);
  }
  auto* pool = static_cast<FramePool*>(codec->opaque);
  if (pool == nullptr || !Pooled(codec, frame)) {
    return avcodec_default_get_buffer2(codec, frame, flags);
  }
  return pool->Get(codec, frame);
}

bool FramePool::Shape(AVCodecContext* codec, const AVFrame* frame) {
  // The raw frame size is compared, before alignment. The format is -1 after a drop and is set
  // last below, so a failed attempt never matches and the next frame tries again.
  if (format_ == frame->format && width_ == frame->width && height_ == frame->height) {
    return true;
  }
  Drop();
  // As libavcodec's own pools: the decoder's aligned size, with a width
  // widened until every line size meets its alignment.
  int width = frame->width;
  int height = frame->height;
  int align[AV_NUM_DATA_POINTERS] = {};
  avcodec_align_dimensions2(codec, &width, &height, align);
  const auto format = static_cast<AVPixelFormat>(frame->format);
  int linesize[kPlanes] = {};
  bool unaligned = true;
  while (unaligned) {
    if (av_image_fill_linesizes(linesize, format, width) < 0) {
      return false;
    }
    // Adds the lowest set bit, so the width gains a power of two of alignment each round. With
    // 8-bit 4:2:0 and 64-byte alignment, 720 becomes 736, then 768, whose lines of 768 and 384
    // bytes both fit. The line sizes kept are those computed before the last widening.
    width += width & ~(width - 1);
    unaligned = false;
    for (int i = 0; i < kPlanes; ++i) {
      unaligned = unaligned || (align[i] > 0 && linesize[i] % align[i] != 0);
    }
  }
  ptrdiff_t lines[kPlanes] = {};
  for (int i = 0; i < kPlanes; ++i) {
    lines[i] = linesize[i];
  }
  size_t sizes[kPlanes] = {};
  if (av_image_fill_plane_sizes(sizes, format, height, lines) < 0) {
    return false;
  }
  for (int i = 0; i < kPlanes; ++i) {
    linesize_[i] = linesize[i];
    if (sizes[i] > 0) {
      pools_[i] = av_buffer_pool_init2(sizes[i] + kPlaneSlack, nullptr, MapBlock, nullptr);
      if (pools_[i] == nullptr) {
        Drop();
        return false;
      }
    }
  }
  format_ = frame->format;
  width_ = frame->width;
  height_ = frame->height;
  return true;
}

int FramePool::Get(AVCodecContext* codec, AVFrame* frame) {
  // Held across Shape and the taking of buffers, so another frame thread cannot replace the pools
  // in between.
  std::lock_guard<std::mutex> lock(mutex_);
  if (!Shape(codec, frame)) {
    return AVERROR(ENOMEM);
  }
  for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
    frame->data[i] = nullptr;
    frame->linesize[i] = 0;
  }
  for (int i = 0; i < kPlanes && pools_[i] != nullptr; ++i) {
    frame->buf[i] = av_buffer_pool_get(pools_[i]);
    if (frame->buf[i] == nullptr) {
      // A frame gets all its planes or none: those already taken go back to their pools.
      for (int j = 0; j < i; ++j) {
        av_buffer_unref(&frame->buf[j]);
      }
      return AVERROR(ENOMEM);
    }
    frame->data[i] = frame->buf[i]->data;
    frame->linesize[i] = linesize_[i];
  }
  frame->extended_data = frame->data;
  return 0;
}

}  // namespace qs71
