#include "x11_display.h"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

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

// Errors of a trapped sequence on this thread are recorded; every other error
// goes to the handler that was there before.
int TrapError(Display* display, XErrorEvent* event) {
  if (t_trap != nullptr && t_trap->display_ == display) {
    if (t_trap->errorCode_ == 0) {
      t_trap->errorCode_ = event->error_code;
    }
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

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(t_trap) {
  XLockDisplay(display_);
  t_trap = this;
}

ErrorTrap::~ErrorTrap() {
  t_trap = outer_;
  XUnlockDisplay(display_);
}

void ErrorTrap::Sync() { XSync(display_, False); }

}  // namespace x11
