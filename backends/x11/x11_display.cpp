#include "x11_display.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "immortal.h"

namespace x11 {
namespace {

struct Shared {
  std::mutex mutex;
  Display* display = nullptr;
  int users = 0;
};

Shared& TheShared() {
  static Shared shared;
  return shared;
}

// The trap active on this thread, if any (traps nest).
thread_local ErrorTrap* t_trap = nullptr;
XErrorHandler g_previousHandler = nullptr;

// Every LateErrors of the process. Its lock is taken by the error handler,
// inside Xlib, and so never held while calling Xlib.
struct LateRegistry {
  std::mutex mutex;
  std::vector<LateErrors*> all;
};

LateRegistry& TheLateRegistry() { return Immortal<LateRegistry>(); }

// Every trap's turn: traps nest on a thread.
std::recursive_mutex& TrapTurns() { return Immortal<std::recursive_mutex>(); }

// A busy X server refuses connections for a moment when its queue of new
// ones is full (EAGAIN): such a refusal is tried again a few times.
Display* OpenDisplayPatiently() {
  constexpr int kAttempts = 40;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    errno = 0;
    if (Display* display = XOpenDisplay(nullptr)) {
      return display;
    }
    if (errno != EAGAIN) {
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return nullptr;
}

void InstallHandlerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    g_previousHandler = XSetErrorHandler(TrapError);
  });
}

}  // namespace

// An error of a watched late request goes to its watcher, whichever thread
// reads it; one of a request sent under a trap on this thread goes to that
// trap. One of an earlier request that arrives while a trap is set is
// dropped: nobody waits for it (a host drawing through the connection), and
// it is not the trap's. Every other error goes to the handler that was there
// before.
int TrapError(Display* display, XErrorEvent* event) {
  {
    LateRegistry& registry = TheLateRegistry();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    for (LateErrors* late : registry.all) {
      if (late->display_ == display && late->first_ <= event->serial &&
          event->serial <= late->last_) {
        if (late->errorCode_ == 0) {
          late->errorCode_ = event->error_code;
        }
        return 0;
      }
    }
  }
  bool trapped = false;
  for (ErrorTrap* trap = t_trap; trap != nullptr; trap = trap->outer_) {
    if (trap->display_ != display) {
      continue;
    }
    trapped = true;
    if (event->serial >= trap->firstRequest_) {
      if (trap->errorCode_ == 0) {
        trap->errorCode_ = event->error_code;
      }
      return 0;
    }
  }
  if (trapped) {
    return 0;
  }
  return g_previousHandler != nullptr ? g_previousHandler(display, event) : 0;
}

Display* AcquireDisplay() {
  InstallHandlerOnce();
  Shared& shared = TheShared();
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (shared.display == nullptr) {
    shared.display = OpenDisplayPatiently();
    if (shared.display == nullptr) {
      return nullptr;
    }
  }
  ++shared.users;
  return shared.display;
}

void ReleaseDisplay() {
  Shared& shared = TheShared();
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (shared.users > 0 && --shared.users == 0) {
    XCloseDisplay(shared.display);
    shared.display = nullptr;
  }
}

ErrorTrap::ErrorTrap(Display* display) : turn_(TrapTurns()), display_(display), outer_(t_trap) {
  XLockDisplay(display_);
  firstRequest_ = NextRequest(display_);
  t_trap = this;
}

ErrorTrap::~ErrorTrap() {
  t_trap = outer_;
  XUnlockDisplay(display_);
}

void ErrorTrap::Sync() { XSync(display_, False); }

LateErrors::LateErrors(Display* display) : display_(display) {
  LateRegistry& registry = TheLateRegistry();
  const std::lock_guard<std::mutex> lock(registry.mutex);
  registry.all.push_back(this);
}

LateErrors::~LateErrors() {
  LateRegistry& registry = TheLateRegistry();
  const std::lock_guard<std::mutex> lock(registry.mutex);
  registry.all.erase(std::find(registry.all.begin(), registry.all.end(), this));
  if (registry.all.empty()) {
    std::vector<LateErrors*>().swap(registry.all);  // no heap held while unused
  }
}

// Until End, every request from here on is watched: an error read while
// they are being sent is not lost.
void LateErrors::Begin() {
  const unsigned long first = NextRequest(display_);
  const std::lock_guard<std::mutex> lock(TheLateRegistry().mutex);
  first_ = first;
  last_ = static_cast<unsigned long>(-1);
  errorCode_ = 0;
}

void LateErrors::End() {
  const unsigned long last = NextRequest(display_) - 1;
  const std::lock_guard<std::mutex> lock(TheLateRegistry().mutex);
  last_ = last;
}

int LateErrors::Take() {
  const std::lock_guard<std::mutex> lock(TheLateRegistry().mutex);
  const int code = errorCode_;
  errorCode_ = 0;
  return code;
}

}  // namespace x11
