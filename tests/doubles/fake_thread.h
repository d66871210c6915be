// Threads of the fakes' own, for firing callbacks off the test's thread.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace doubles {

// Runs work once on its own thread; joined by Join or the destructor.
class FakeThread {
 public:
  explicit FakeThread(std::function<void()> work) : thread_(std::move(work)) {}
  ~FakeThread() { Join(); }
  FakeThread(const FakeThread&) = delete;
  FakeThread& operator=(const FakeThread&) = delete;

  void Join() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }

 private:
  std::thread thread_;
};

// Runs each() again and again on its own thread until Stop.
class FakeLoop {
 public:
  explicit FakeLoop(std::function<void()> each)
      : thread_([this, each = std::move(each)] {
          while (!stop_.load(std::memory_order_acquire)) {
            each();
            rounds_.fetch_add(1, std::memory_order_acq_rel);
            std::this_thread::yield();
          }
        }) {}
  ~FakeLoop() { Stop(); }
  FakeLoop(const FakeLoop&) = delete;
  FakeLoop& operator=(const FakeLoop&) = delete;

  void Stop() {
    stop_.store(true, std::memory_order_release);
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  long Rounds() const { return rounds_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> rounds_{0};
  std::thread thread_;
};

}  // namespace doubles
