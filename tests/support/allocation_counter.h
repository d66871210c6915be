// Counts the operator-new allocations made by the calling thread while an
// AllocationCount is alive (the test program replaces operator new).
#pragma once

namespace testing_support {

class AllocationCount {
 public:
  AllocationCount();
  ~AllocationCount();
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;

  long Allocations() const;
};

}  // namespace testing_support
