// The X windows of the stress run, made and destroyed by the host threads on
// a connection of the test's own. They lie beyond the screen's edge: mapped
// and painted, but covering no window of another test program that reads
// its pixels back from the same X server.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <mutex>

namespace real_stress {

class TestWindows {
 public:
  explicit TestWindows(Display* display) : display_(display) {}

  // A new mapped window of that size, known to the server when this
  // returns; 0 if it could not be made.
  uintptr_t Make(int width, int height);
  // Destroys a window Make gave.
  void Destroy(uintptr_t window);

 private:
  std::mutex mutex_;  // Xlib calls on the test's connection, one at a time
  Display* display_;
  int made_ = 0;  // guarded by mutex_
};

}  // namespace real_stress
