// One X display connection shared by everything in this process that draws,
// opened on first use and closed with its last user, and a trap that turns
// X errors of a sequence of requests into a result instead of the default
// handler's exit.
//
// A connection whose server went away (killed, restarted) is marked lost
// instead of ending the process: its own I/O error exit handler returns,
// and the process's I/O error handler, which passes every other
// connection's loss on to the handler that was there before, returns for
// it. Calls on a lost connection return at once. Its users go on holding it
// until they release it; new users get a new connection.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <mutex>

namespace x11 {

// The shared connection, opened if needed (null when no display can be
// opened). A lost one is not handed out again: a new one is opened. Every
// Acquire that returned a display is matched by a Release of it.
Display* AcquireDisplay();
void ReleaseDisplay(Display* display);

// True once the connection's server went away. The first call that finds it
// so says it once in FFmpeg's log.
bool DisplayLost(Display* display);
// The flag that turns true when display (one of AcquireDisplay's, still
// held) is lost, for a per-frame test without a lookup; null for another
// display, which is never marked lost.
const std::atomic<bool>* LostFlag(Display* display);

int TrapError(Display* display, XErrorEvent* event);

// Holds the display lock for a sequence of requests and records the first
// X error they cause. Call Sync() before reading Failed(). An error is told
// apart by the serial number of the request that caused it: one of a request
// sent before the trap was set is not the trap's (see LateErrors). Threads
// waiting to set a trap wait in turn on a lock of the process first, not
// all at once on the display lock (whose release wakes every waiter).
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
  std::unique_lock<std::recursive_mutex> turn_;  // released after the display lock
  Display* display_;
  ErrorTrap* outer_;
  unsigned long firstRequest_;
  int errorCode_ = 0;
};

// Requests sent under one trap whose outcome is learnt under a later one
// (a put the server works on while the next picture is converted). Their
// error reaches whichever thread reads the connection next, maybe another
// user's: it is kept here, for its sender only.
class LateErrors {
 public:
  explicit LateErrors(Display* display);
  ~LateErrors();
  LateErrors(const LateErrors&) = delete;
  LateErrors& operator=(const LateErrors&) = delete;

  // Under an ErrorTrap: the requests sent from Begin to End are watched,
  // in place of those watched before.
  void Begin();
  void End();
  // The first error the watched requests caused, 0 if none, and forgets it.
  // Known for sure once a Sync after End has returned.
  int Take();

 private:
  friend int TrapError(Display* display, XErrorEvent* event);
  Display* display_;
  unsigned long first_ = 1;
  unsigned long last_ = 0;  // first_ > last_: nothing watched
  int errorCode_ = 0;
};

}  // namespace x11
