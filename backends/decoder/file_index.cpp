#include "file_index.h"

#include <algorithm>
#include <atomic>

extern "C" {
#include <libavformat/avformat.h>
}

#include "qs71_linux.h"
#include "video_file.h"

namespace qs71 {

namespace {
int Cancelled(void* index) {
  return static_cast<const std::atomic<bool>*>(index)->load(std::memory_order_acquire) ? 1 : 0;
}
}  // namespace

bool FileIndex::Build(const std::string& name, int stream) {
  AVFormatContext* format = nullptr;
  const AVIOInterruptCB interrupt{Cancelled, &cancelled_};
  if (OpenLocalInput(name, &format, &interrupt) != QS71_OK) {
    return false;
  }
  AVPacket* packet = av_packet_alloc();
  if (stream < 0 || stream >= static_cast<int>(format->nb_streams) || packet == nullptr) {
    av_packet_free(&packet);
    avformat_close_input(&format);
    return false;
  }
  int64_t lastDuration = 0;
  int64_t synthetic = 0;
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == stream) {
      int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (pts == AV_NOPTS_VALUE) {
        pts = synthetic;  // a stream without time stamps counts its frames
      }
      ++synthetic;
      pts_.push_back(pts);
      if ((packet->flags & AV_PKT_FLAG_KEY) != 0) {
        keys_.push_back(Key{pts, packet->pos});
      }
      lastDuration = packet->duration;
    }
    av_packet_unref(packet);
  }
  if (pts_.empty() || cancelled_.load(std::memory_order_acquire)) {
    av_packet_free(&packet);
    avformat_close_input(&format);
    return false;
  }
  std::sort(pts_.begin(), pts_.end());
  std::sort(keys_.begin(), keys_.end(), [](const Key& a, const Key& b) { return a.pts < b.pts; });
  const double timeBase = av_q2d(format->streams[stream]->time_base);
  // In floating point: hostile time stamps may lie further apart than an
  // int64_t reaches.
  duration_ = (static_cast<double>(pts_.back()) - static_cast<double>(pts_.front()) +
               static_cast<double>(std::max<int64_t>(lastDuration, 1))) *
              timeBase;
  av_packet_free(&packet);
  avformat_close_input(&format);
  ready_.store(true, std::memory_order_release);
  return true;
}

int64_t FileIndex::PtsOf(int64_t frame) const {
  if (pts_.empty()) {
    return 0;
  }
  const int64_t last = static_cast<int64_t>(pts_.size()) - 1;
  return pts_[static_cast<size_t>(std::clamp<int64_t>(frame, 0, last))];
}

int64_t FileIndex::FrameOf(int64_t pts) const {
  auto found = std::upper_bound(pts_.begin(), pts_.end(), pts);
  return found == pts_.begin() ? 0 : (found - pts_.begin()) - 1;
}

FileIndex::Key FileIndex::KeyAtOrBefore(int64_t pts) const {
  auto found = std::upper_bound(keys_.begin(), keys_.end(), pts,
                                [](int64_t value, const Key& key) { return value < key.pts; });
  if (found == keys_.begin()) {
    return keys_.empty() ? Key{pts, -1} : keys_.front();
  }
  return *(found - 1);
}

}  // namespace qs71
