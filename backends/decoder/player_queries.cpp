// The player's queries: answered from the source's format and index and the
// picture on screen, without waiting for its threads.
#include <algorithm>
#include <cmath>

#include "file_player.h"
#include "held_value.h"
#include "qs71_linux.h"

namespace qs71 {

int32_t FilePlayer::PictureSize(int32_t* width, int32_t* height) const {
  if (!source_.IsOpen()) {
    return QS71_ERR_WRONG_ORDER;
  }
  // One snapshot serves both sides, so width and height belong to the same picture; until one is
  // shown, the format's size is given.
  const OnScreen::Summary shown = shown_.Now();
  const MediaFormat format = source_.Format();
  *width = shown.shown ? shown.width : format.width;
  *height = shown.shown ? shown.height : format.height;
  return QS71_OK;
}

uint32_t FilePlayer::FileSeconds() const {
  return Held<uint32_t>(std::round(source_.DurationSeconds()));
}

uint32_t FilePlayer::TotalFrames() const {
  const std::shared_ptr<FileIndex> index = source_.Index();
  // The index's count is used only once it is ready; until then, 10 seconds at 25 frames a second
  // give an estimate of 250.
  if (index != nullptr && index->Ready()) {
    return static_cast<uint32_t>(index->Frames());
  }
  const MediaFormat format = source_.Format();
  return Held<uint32_t>(std::round(format.duration * format.frameRate));
}

uint32_t FilePlayer::PlayedMilliseconds() const {
  const OnScreen::Summary shown = shown_.Now();
  return shown.shown ? Held<uint32_t>(std::round(source_.Format().Seconds(shown.pts) * 1000.0)) : 0;
}

uint32_t FilePlayer::FrameRate() const {
  // Rounded to a whole number: 29.97 reads as 30, while TotalFrames multiplies by the unrounded
  // rate.
  return static_cast<uint32_t>(std::lround(source_.Format().frameRate));
}

float FilePlayer::Position() const {
  const double duration = source_.DurationSeconds();
  const OnScreen::Summary shown = shown_.Now();
  // The division below needs a duration above 0.
  if (!shown.shown || duration <= 0) {
    return 0.0f;
  }
  // A picture stamped 10.2 seconds into a 10-second file gives 1.0, not 1.02.
  return static_cast<float>(std::clamp(source_.Format().Seconds(shown.pts) / duration, 0.0, 1.0));
}

int32_t FilePlayer::ShownPicture(Picture* picture) const {
  return shown_.Copy(picture) ? QS71_OK : QS71_ERR_NO_PICTURE;
}

}  // namespace qs71
