#include "file_index.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <new>

extern "C" {
#include <libavformat/avformat.h>
}

#include "ffmpeg_log.h"
#include "qs71_linux.h"
#include "video_file.h"

namespace qs71 {

namespace {

std::atomic<bool> g_failAllocations{false};
std::atomic<int> g_failedAllocations{0};

// The first growth of an index, failing while FailIndexAllocations is on.
void FirstGrowth() {
  if (g_failAllocations.load(std::memory_order_relaxed)) {
    g_failedAllocations.fetch_add(1, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
}

struct CloseInput {
  void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct FreePacket {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

int Cancelled(void* index) {
  return static_cast<const std::atomic<bool>*>(index)->load(std::memory_order_acquire) ? 1 : 0;
}
// The NAL unit type of the first coded slice of an H.265 access unit in
// start-code form, -1 when it has none.
int FirstSliceType(const uint8_t* data, int size) {
  for (int i = 0; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      const int type = (data[i + 3] >> 1) & 0x3f;
      if (type < 32) {
        return type;
      }
      i += 2;
    }
  }
  return -1;
}

bool IsLeading(int type) { return type >= 6 && type <= 9; }         // RADL and RASL
bool IsSkippedLeading(int type) { return type == 8 || type == 9; }  // RASL

}  // namespace

// Without time stamps a frame's place is its count in decoding order. An
// H.265 key frame may be followed by leading pictures shown before it; those
// that need the pictures before the key (RASL) are dropped by a decoder that
// starts at the key, so its first picture after a seek there is that many
// frames later.
void FileIndex::AddUntimed(const AVPacket* packet, int64_t pts, bool hevc, Untimed untimed) {
  const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
  if (hevc && !key && followingKey_) {
    const int type = FirstSliceType(packet->data, packet->size);
    if (IsSkippedLeading(type)) {
      keys_.back().pts += untimed.frameDuration;
    } else if (!IsLeading(type)) {
      followingKey_ = false;
    }
  }
  pts_.push_back(pts);
  if (key) {
    keys_.push_back(Key{pts, packet->pos});
    followingKey_ = hevc;
  }
}

void FailIndexAllocations(bool fail) { g_failAllocations.store(fail, std::memory_order_relaxed); }

int FailedIndexAllocations() { return g_failedAllocations.load(std::memory_order_relaxed); }

bool FileIndex::Build(const std::string& name, int stream, Untimed untimed) {
  try {
    if (Read(name, stream, untimed)) {
      ready_.store(true, std::memory_order_release);
      return true;
    }
  } catch (const std::bad_alloc&) {  // a file with more frames than memory holds
  }
  Forget();
  return false;
}

void FileIndex::Forget() noexcept {
  std::vector<int64_t>().swap(pts_);
  std::vector<Key>().swap(keys_);
}

bool FileIndex::Read(const std::string& name, int stream, Untimed untimed) {
  const FfmpegCall inside;
  AVFormatContext* opened = nullptr;
  const AVIOInterruptCB interrupt{Cancelled, &cancelled_};
  if (OpenLocalInput(name, &opened, &interrupt) != QS71_OK) {
    return false;
  }
  const std::unique_ptr<AVFormatContext, CloseInput> format(opened);
  const std::unique_ptr<AVPacket, FreePacket> owned(av_packet_alloc());
  AVPacket* const packet = owned.get();
  if (stream < 0 || stream >= static_cast<int>(format->nb_streams) || packet == nullptr) {
    return false;
  }
  const bool hevc = format->streams[stream]->codecpar->codec_id == AV_CODEC_ID_HEVC;
  int64_t lastDuration = 0;
  int64_t synthetic = untimed.start;
  while (av_read_frame(format.get(), packet) >= 0) {
    if (packet->stream_index == stream) {
      if (pts_.empty()) {
        FirstGrowth();
      }
      const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (pts != AV_NOPTS_VALUE) {
        pts_.push_back(pts);
        if ((packet->flags & AV_PKT_FLAG_KEY) != 0) {
          keys_.push_back(Key{pts, packet->pos});
        }
      } else {
        AddUntimed(packet, synthetic, hevc, untimed);
      }
      if (synthetic <= std::numeric_limits<int64_t>::max() - untimed.frameDuration) {
        synthetic += untimed.frameDuration;
      }
      lastDuration = packet->duration;
    }
    av_packet_unref(packet);
  }
  if (pts_.empty() || cancelled_.load(std::memory_order_acquire)) {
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
