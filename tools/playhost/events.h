// What the channels report while a session runs, from any thread: failed
// calls and the snapshot files the plugin wrote.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace playhost {

struct SnapRecord {
  int channel = 0;
  int mode = 0;
  double seconds = 0;  // since the session started
  int result = 0;
  std::string file;
};

// A code Play_GetLastError gave, with the header's text for it: "8007 (the
// file cannot be opened or read)". 0 (the host's own events) and -1 (a
// refusal with no code recorded) stand alone.
std::string CodeWithText(int code);

class EventLog {
 public:
  EventLog() : start_(std::chrono::steady_clock::now()) {}

  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  void Error(int channel, const std::string& call, int code);
  void Snap(const SnapRecord& record);
  std::vector<std::string> Errors() const;
  std::vector<SnapRecord> Snaps() const;

 private:
  const std::chrono::steady_clock::time_point start_;
  mutable std::mutex mutex_;
  std::vector<std::string> errors_;
  std::vector<SnapRecord> snaps_;
};

}  // namespace playhost
