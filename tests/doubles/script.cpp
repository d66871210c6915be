/*
 * Keeps one entry per operation name, holding its scripted results and its call count. One mutex
 * guards them all, so a test can script while other threads call.
 */
#include "script.h"

namespace doubles {

void Script::Returns(const std::string& op, double value) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& entry = entries_[op];
  entry.hasDefault = true;
  entry.value = value;
}

void Script::ReturnsOnCall(const std::string& op, int nth, double value) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_[op].onCall[nth] = value;
}

double Script::Next(const std::string& op, double fallback) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& entry = entries_[op];
  // Counted before the lookup, so the first call looks for nth 1; a result set for that call wins
  // over the default.
  ++entry.calls;
  auto nth = entry.onCall.find(entry.calls);
  if (nth != entry.onCall.end()) {
    return nth->second;
  }
  return entry.hasDefault ? entry.value : fallback;
}

int Script::CallCount(const std::string& op) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(op);
  return found == entries_.end() ? 0 : found->second.calls;
}

void Script::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

}  // namespace doubles
