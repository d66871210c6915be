// The buffers a decoder decodes into, from pools of its own: planes of the
// size kMappedBytes and above are mapped from the system and unmapped when
// the pool goes, so that what the decoders of many channels held goes back
// to the system once they are closed. One pool per decoder (per port's
// video), made anew when the pictures' size or format changes.
#pragma once

#include <cstddef>
#include <mutex>

struct AVBufferPool;
struct AVCodecContext;
struct AVFrame;

namespace qs71 {

class FramePool {
 public:
  FramePool() = default;
  ~FramePool();
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;

  // The decoder's get_buffer2, with a FramePool as the context's opaque:
  // refuses pictures beyond the size limit; formats it does not pool get
  // libavcodec's own buffers. Frame threads may call it at once.
  static int GetBuffer(AVCodecContext* codec, AVFrame* frame, int flags);

 private:
  static constexpr int kPlanes = 4;

  int Get(AVCodecContext* codec, AVFrame* frame);
  // Pools for frames of this size and format. mutex_ held.
  bool Shape(AVCodecContext* codec, const AVFrame* frame);
  void Drop();  // mutex_ held

  std::mutex mutex_;
  int format_ = -1;
  int width_ = 0;
  int height_ = 0;
  int linesize_[kPlanes] = {};
  AVBufferPool* pools_[kPlanes] = {};
};

}  // namespace qs71
