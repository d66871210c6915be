// Every export the stress run calls goes through PLAY(): the call is
// published (export, handle, start) in a record of the calling thread for
// as long as it runs, and a monitor thread ends the run at once, naming each
// call, when one has not returned within its bound. So a deadlock fails the
// run and says which export on which handle hung.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "playplugin.h"

namespace real_stress {

// Publishes one call on the calling thread's record for its scope. Calls
// nest: a callback that runs inside an export calls exports of its own.
class CallScope {
 public:
  CallScope(const char* name, const void* handle);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  bool published_;
};

// Names the calling thread in the monitor's report (the host threads);
// other threads are the plugin's and the decoder's.
void NameThisThread(const std::string& name);

inline const void* HandleOf() { return nullptr; }
template <class First, class... Rest>
const void* HandleOf(const First& first, const Rest&...) {
  if constexpr (std::is_same_v<std::decay_t<First>, PlayHandle*>) {
    return first;
  } else {
    return nullptr;
  }
}

template <class Result, class... Parameters, class... Arguments>
Result Watched(const char* name, Result (*function)(Parameters...), Arguments&&... arguments) {
  const CallScope scope(name, HandleOf(arguments...));
  return function(std::forward<Arguments>(arguments)...);
}

// Watches the calls of every thread until stopped; a call older than bound
// prints "HUNG: ..." for every such call and ends the process with exit
// code 5.
class CallMonitor {
 public:
  explicit CallMonitor(std::chrono::seconds bound);
  ~CallMonitor();
  CallMonitor(const CallMonitor&) = delete;
  CallMonitor& operator=(const CallMonitor&) = delete;

  // The longest call that returned, for the summary.
  static std::string Longest();
  static long Calls();

 private:
  void Watch();

  std::chrono::seconds bound_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace real_stress

// An export called through the watch: PLAY(Play_Stop, handle).
#define PLAY(function, ...) ::real_stress::Watched(#function, &function __VA_OPT__(, ) __VA_ARGS__)
