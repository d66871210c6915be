#include "arrival_gaps.h"

#include <algorithm>
#include <utility>

namespace qs71 {

void ArrivalGaps::Note(Clock::time_point arrived) {
  if (last_ == arrived) {
    return;
  }
  const std::optional<Clock::time_point> before = std::exchange(last_, arrived);
  if (!before.has_value()) {
    return;
  }
  gaps_[next_] = arrived - *before;
  next_ = (next_ + 1) % kKept;
  count_ = std::min(count_ + 1, kKept);
  // Worked out once per block rather than per read; on a copy, as
  // nth_element reorders.
  std::array<Clock::duration, kKept> sorted = gaps_;
  const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>((count_ - 1) / 2);
  std::nth_element(sorted.begin(), middle, sorted.begin() + static_cast<std::ptrdiff_t>(count_));
  typical_ = *middle;
}

}  // namespace qs71
