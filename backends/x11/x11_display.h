// One X display connection shared by everything in this process that draws,
// opened on first use and closed with its last user, and a trap that turns
// X errors of a sequence of requests into a result instead of the default
// handler's exit.
#pragma once

#include <X11/Xlib.h>

namespace x11 {

// The shared connection, opened if needed (null when there is no display).
// Every Acquire that returned a display is matched by a Release.
Display* AcquireDisplay();
void ReleaseDisplay();

class ErrorTrap;
int TrapError(Display* display, XErrorEvent* event);

// Holds the display lock for a sequence of requests and records the first
// X error they cause. Call Sync() before reading Failed().
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits until the server has handled every request sent so far.
  void Sync();
  bool Failed() const { return errorCode_ != 0; }
  int ErrorCode() const { return errorCode_; }

 private:
  friend int TrapError(Display* display, XErrorEvent* event);
  Display* display_;
  ErrorTrap* outer_;
  int errorCode_ = 0;
};

}  // namespace x11
