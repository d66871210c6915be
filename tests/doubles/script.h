// Scripted results of the fakes' operations, by operation name: a result for
// every call, or one for the N-th call (1-based, counted since the reset).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>

namespace doubles {

// A scripted value as the operation's result type: integers wrap as they do
// when a 64-bit value is cut to the type's width.
template <class R>
R As(double value) {
  if constexpr (std::is_integral_v<R>) {
    return static_cast<R>(static_cast<int64_t>(value));
  } else {
    return static_cast<R>(value);
  }
}

class Script {
 public:
  void Returns(const std::string& op, double value);
  void ReturnsOnCall(const std::string& op, int nth, double value);
  // Counts one call of op and gives its scripted result, or fallback.
  double Next(const std::string& op, double fallback);
  int CallCount(const std::string& op);
  void Clear();

 private:
  struct Entry {
    bool hasDefault = false;
    double value = 0;
    std::map<int, double> onCall;
    int calls = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace doubles
