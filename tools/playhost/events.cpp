/*
 * Keeps a session's failed calls and snapshot records in two lists behind one mutex, so threads
 * can add to them while another reads.
 */
#include "events.h"

#include "playplugin.h"

namespace playhost {

std::string CodeWithText(int code) {
  if (code == 0 || code == -1) {
    return std::to_string(code);
  }
  return std::to_string(code) + " (" + PlayErrorText(code) + ")";
}

void EventLog::Error(int channel, const std::string& call, int code) {
  std::lock_guard<std::mutex> lock(mutex_);
  errors_.push_back("channel=" + std::to_string(channel) + " call=" + call +
                    " error=" + CodeWithText(code));
}

void EventLog::Snap(const SnapRecord& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  snaps_.push_back(record);
}

// Returns a copy made under the lock, so the caller can walk it while errors are still added.
std::vector<std::string> EventLog::Errors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

std::vector<SnapRecord> EventLog::Snaps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return snaps_;
}

}  // namespace playhost
