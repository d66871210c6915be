#include "media_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "ffmpeg_log.h"
#include "qs71_linux.h"
#include "video_file.h"

namespace qs71 {
namespace {

// Refuses a container beyond the limits, as far as it is known.
int32_t CheckLimits(const AVFormatContext* format) {
  if (format->nb_streams > QS71_MAX_STREAMS) {
    return QS71_ERR_LIMIT;
  }
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* codec = format->streams[i]->codecpar;
    if (codec->codec_type == AVMEDIA_TYPE_VIDEO && Oversized(codec->width, codec->height)) {
      return QS71_ERR_LIMIT;
    }
  }
  return QS71_OK;
}

// Why the file did not open: a container refused by the list of containers,
// bytes that no container reads (text, noise, nothing at all), no memory;
// any other failure is one to open or read the file.
int32_t OpenError(int error) {
  switch (error) {
    case AVERROR(EINVAL):
      return QS71_ERR_NOT_SUPPORTED;
    case AVERROR_INVALIDDATA:
      return QS71_ERR_UNKNOWN_FORMAT;
    case AVERROR(ENOMEM):
      return QS71_ERR_OUT_OF_MEMORY;
    default:
      return QS71_ERR_CANNOT_OPEN;
  }
}

// True for a regular file. Asked without blocking: opening a FIFO for
// reading waits for a writer, and a device may wait for its hardware.
bool IsRegularFile(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return false;
  }
  struct stat status {};
  const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  close(fd);
  return regular;
}

}  // namespace

bool Oversized(int width, int height) {
  // One side is enough: 8193 x 16 is oversized, 8192 x 8192 is not. A size of 0, not known yet,
  // passes.
  return width > QS71_MAX_PICTURE_SIDE || height > QS71_MAX_PICTURE_SIDE;
}

int32_t FindStreamInfo(AVFormatContext* format) {
  const int32_t announced = CheckLimits(format);
  if (announced != QS71_OK) {
    return announced;
  }
  std::vector<AVDictionary*> limits(format->nb_streams, nullptr);
  for (AVDictionary*& each : limits) {
    // This caps the product, not the sides: 16384 x 4096 is just 67108864 pixels, so the check of
    // the sides after probing is still needed.
    av_dict_set_int(&each, "max_pixels", kMaxPixels, 0);
  }
  const int found = avformat_find_stream_info(format, limits.empty() ? nullptr : limits.data());
  for (AVDictionary*& each : limits) {
    // Probing leaves the options it did not use in the dictionaries, which are ours to free.
    av_dict_free(&each);
  }
  // Probing may find sizes and streams that the header lacked. A limit is reported ahead of a
  // probing failure.
  const int32_t limited = CheckLimits(format);
  if (limited != QS71_OK) {
    return limited;
  }
  return found < 0 ? QS71_ERR_UNKNOWN_FORMAT : QS71_OK;
}

int32_t OpenLocalInput(const std::string& name, AVFormatContext** context,
                       const AVIOInterruptCB* interrupt) {
  const FfmpegCall inside;
  *context = nullptr;
  const char* protocol = avio_find_protocol_name(name.c_str());
  if (protocol == nullptr || std::strcmp(protocol, "file") != 0 ||
      !IsRegularFile(std::strncmp(name.c_str(), "file:", 5) == 0 ? name.substr(5) : name)) {
    return QS71_ERR_CANNOT_OPEN;
  }
  if (interrupt != nullptr) {
    *context = avformat_alloc_context();
    if (*context == nullptr) {
      return QS71_ERR_OUT_OF_MEMORY;
    }
    (*context)->interrupt_callback = *interrupt;
  }
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", kContainers, 0);
  av_dict_set_int(&options, "max_streams", QS71_MAX_STREAMS + 1, 0);
  const int opened = avformat_open_input(context, name.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) {
    return OpenError(opened);
  }
  const int32_t found = FindStreamInfo(*context);
  if (found != QS71_OK) {
    avformat_close_input(context);
  }
  return found;
}

}  // namespace qs71
