// One control operation at a time on a port, without a lock held while it
// runs: a control holds the port's turn, not a mutex, so it may join the
// port's threads or call out to the host while other threads wait or are
// turned away.
//
// A control that is about to join the port's threads says so first
// (Joining). From then on, while it holds the turn, a control asked for on
// one of the port's own threads (from a callback) is refused at once,
// waiting or not: that thread is one being joined. Every other caller waits
// for the turn, on a condition. A control asked for again on the thread
// that holds the turn (from a callback it runs) is refused too. So a second
// control waits or is refused; it never deadlocks.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qs71 {

class PortControl {
 public:
  // The turn, held for the scope; Held() is false when it was refused.
  class Turn {
   public:
    Turn(PortControl& control, bool onPortThread)
        : control_(control), held_(control.Take(onPortThread)) {}
    ~Turn() {
      if (held_) {
        control_.Give();
      }
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    bool Held() const { return held_; }

   private:
    PortControl& control_;
    const bool held_;
  };

  // Called by the control that holds the turn before it joins the port's
  // threads; nothing on any other thread (one that holds no turn).
  void Joining() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (holder_ != std::this_thread::get_id()) {
        return;
      }
      joining_ = true;
    }
    free_.notify_all();  // the port's threads waiting for the turn are refused now
  }

 private:
  bool Take(bool onPortThread) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::thread::id self = std::this_thread::get_id();
    const auto refused = [&] { return holder_ == self || (onPortThread && joining_); };
    free_.wait(lock, [&] { return holder_ == std::thread::id{} || refused(); });
    if (refused()) {
      return false;
    }
    holder_ = self;
    return true;
  }

  void Give() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      holder_ = std::thread::id{};
      joining_ = false;
    }
    free_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable free_;
  std::thread::id holder_;  // the thread whose control runs, or none
  bool joining_ = false;    // that control joins the port's threads
};

}  // namespace qs71
