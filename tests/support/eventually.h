// Waits for a condition that another thread or the X server brings about,
// looking again every few milliseconds, for at most a generous deadline: a
// condition that never comes fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

template <class Test>
bool Eventually(Test test, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (test()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace testing_support
