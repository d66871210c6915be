// Counts the operator-new allocations made by the calling thread while an
// AllocationCount is alive (the test program replaces operator new), and
// those of every thread of the process.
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

// Every operator-new allocation of the process so far, on any thread.
long ProcessAllocations();

}  // namespace testing_support
