/*
 * Guards both lists with one mutex, since reports come from several threads at once; the readers
 * return copies, which later reports cannot change while the caller goes through them.
 */
#include "events.h"

namespace playhost {

void EventLog::Error(int channel, const std::string& call, int code) {
  std::lock_guard<std::mutex> lock(mutex_);
  errors_.push_back("channel=" + std::to_string(channel) + " call=" + call +
                    " error=" + std::to_string(code));
}

void EventLog::Snap(const SnapRecord& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  snaps_.push_back(record);
}

std::vector<std::string> EventLog::Errors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

std::vector<SnapRecord> EventLog::Snaps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return snaps_;
}

}  // namespace playhost
