#include "x11_display.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

// For LockDisplay, the internal lock's: the lock functions are Xlib's.
#include <X11/Xlibint.h>

#include "immortal.h"
#include "log_lines.h"

namespace x11 {
namespace {

// One connection to a server. Its users count only changes under Shared's
// lock; lost is set by its I/O error exit handler, inside Xlib.
struct Connection {
  Display* display = nullptr;
  int users = 0;
  std::atomic<bool> lost{false};
  std::atomic<bool> lossSaid{false};
};

// Opening and closing are serialised by mutex; current is where new users
// go, null until opened and once lost.
struct Shared {
  std::mutex mutex;
  Connection* current = nullptr;
};

Shared& TheShared() {
  static Shared shared;
  return shared;
}

// Every connection of this process not yet closed. Its lock is taken by the
// I/O error handler, inside Xlib, and so never held while calling Xlib.
struct OpenConnections {
  std::mutex mutex;
  std::vector<Connection*> all;
};

OpenConnections& TheOpen() { return Immortal<OpenConnections>(); }

Connection* Find(Display* display) {
  OpenConnections& open = TheOpen();
  const std::lock_guard<std::mutex> lock(open.mutex);
  for (Connection* connection : open.all) {
    if (connection->display == display) {
      return connection;
    }
  }
  return nullptr;
}

// The trap active on this thread, if any (traps nest).
thread_local ErrorTrap* t_trap = nullptr;
XErrorHandler g_previousHandler = nullptr;
XIOErrorHandler g_previousIOHandler = nullptr;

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

// The loss of one of ours is left to its exit handler; that of any other
// connection (the host's) goes to the handler that was there before, which
// by default ends the process as it always did.
int OnIOError(Display* display) {
  if (Find(display) != nullptr) {
    return 0;
  }
  return g_previousIOHandler != nullptr ? g_previousIOHandler(display) : 0;
}

// Runs inside Xlib, on a thread that finds the connection broken (the first
// and every later call on it), after Xlib, expecting the process to exit,
// took the display lock once more (XLockDisplay's) and let go of its
// internal lock, which the call it came from lets go again on return. Both
// are put back as they were in that call, or every other thread would wait
// for the first for ever and the second would be released twice.
void OnConnectionLost(Display* display, void* connection) {
  static_cast<Connection*>(connection)->lost.store(true);
  XUnlockDisplay(display);
  LockDisplay(display);
}

void InstallHandlersOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    g_previousHandler = XSetErrorHandler(TrapError);
    g_previousIOHandler = XSetIOErrorHandler(OnIOError);
  });
}

// Shared's lock held.
Connection* OpenConnection() {
  Display* display = OpenDisplayPatiently();
  if (display == nullptr) {
    return nullptr;
  }
  auto* connection = new (std::nothrow) Connection;
  if (connection == nullptr) {
    XCloseDisplay(display);
    return nullptr;
  }
  connection->display = display;
  try {
    OpenConnections& open = TheOpen();
    const std::lock_guard<std::mutex> lock(open.mutex);
    open.all.push_back(connection);
  } catch (const std::bad_alloc&) {
    XCloseDisplay(display);
    delete connection;
    return nullptr;
  }
  XSetIOErrorExitHandler(display, OnConnectionLost, connection);
  return connection;
}

// Shared's lock held. Known as ours until closed: a loss found while
// closing is still this connection's.
void CloseConnection(Connection* connection) {
  XCloseDisplay(connection->display);
  {
    OpenConnections& open = TheOpen();
    const std::lock_guard<std::mutex> lock(open.mutex);
    open.all.erase(std::find(open.all.begin(), open.all.end(), connection));
    if (open.all.empty()) {
      std::vector<Connection*>().swap(open.all);  // no heap held while unused
    }
  }
  delete connection;
}

void SayLost(Display* display) {
  log_lines::Say(log_lines::kWarning,
                 "x11: the connection to X display %s was lost (the server went away); its windows "
                 "are not painted until a new play or refresh reconnects",
                 DisplayString(display));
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
  InstallHandlersOnce();
  Shared& shared = TheShared();
  const std::lock_guard<std::mutex> lock(shared.mutex);
  if (shared.current != nullptr && shared.current->lost.load()) {
    shared.current = nullptr;  // closed by its last user
  }
  if (shared.current == nullptr) {
    shared.current = OpenConnection();
    if (shared.current == nullptr) {
      return nullptr;
    }
  }
  ++shared.current->users;
  return shared.current->display;
}

void ReleaseDisplay(Display* display) {
  Shared& shared = TheShared();
  const std::lock_guard<std::mutex> lock(shared.mutex);
  Connection* connection = Find(display);
  if (connection == nullptr || connection->users == 0 || --connection->users > 0) {
    return;
  }
  if (shared.current == connection) {
    shared.current = nullptr;
  }
  CloseConnection(connection);
}

const std::atomic<bool>* LostFlag(Display* display) {
  const Connection* connection = Find(display);
  return connection == nullptr ? nullptr : &connection->lost;
}

bool DisplayLost(Display* display) {
  Connection* connection = Find(display);
  if (connection == nullptr || !connection->lost.load()) {
    return false;
  }
  if (!connection->lossSaid.exchange(true)) {
    SayLost(display);
  }
  return true;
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
