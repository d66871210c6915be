// The picture on screen and the counts the queries answer from. The display
// thread is its only writer: it reads the picture without the lock, every
// other thread copies it under the lock.
#pragma once

#include <cstdint>
#include <mutex>

#include "file_index.h"
#include "video_file.h"

namespace qs71 {

class OnScreen {
 public:
  struct Summary {
    bool shown = false;  // a picture was shown since the opening
    int64_t pts = 0;
    int32_t width = 0;
    int32_t height = 0;
    int64_t frame = 0;  // its number in the file
    uint32_t played = 0;
  };

  // Nothing shown yet: a new file or stream.
  void Reset();
  // The file or stream is closed: no picture is on screen; the counts stay
  // until the next opening.
  void Forget();
  // Playback starts again: no frame played.
  void ClearPlayed();
  // The display thread: picture is on screen now; its frame number is the
  // index's when index is ready, or its count since the opening. picture
  // gets the one shown before. Returns the picture as kept, valid on the
  // display thread until its next Show.
  const Picture& Show(Picture* picture, const FileIndex* index);

  Summary Now() const;
  // A copy of the picture on screen; false when none was shown.
  bool Copy(Picture* picture) const;

 private:
  mutable std::mutex mutex_;
  Picture picture_;
  bool shown_ = false;
  int64_t frame_ = 0;
  uint32_t played_ = 0;
  int64_t sequence_ = 0;  // pictures shown since the opening
};

}  // namespace qs71
