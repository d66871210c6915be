// The rhythm a host pushes a stream in: the gaps between the arrivals of its
// blocks. A host that pushes small blocks far apart (a small stream at its
// own byte rate) leaves gaps longer than a frame interval inside a picture;
// a pause of the stream must wait longer than such a gap.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "source_buffer.h"

namespace qs71 {

class ArrivalGaps {
 public:
  using Clock = SourceBuffer::Clock;

  // Notes the arrival time of what a read got. Reads of one block give the
  // same time again, which makes no gap.
  void Note(Clock::time_point arrived);
  // The median of the last kKept gaps (the lower middle one of an even
  // count); zero while none is known. The median, not the largest: the long
  // silences of a host that pushes in bursts are few among its gaps and do
  // not lengthen what counts as its rhythm.
  Clock::duration Typical() const { return typical_; }

  static constexpr size_t kKept = 15;

 private:
  std::array<Clock::duration, kKept> gaps_{};  // a ring, the oldest at next_ once full
  size_t count_ = 0;
  size_t next_ = 0;
  std::optional<Clock::time_point> last_;
  Clock::duration typical_{};
};

}  // namespace qs71
