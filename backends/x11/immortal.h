// An object made on first use and never destroyed: threads may still use it
// while the process exits and destroys its statics. It lives in the
// library's own storage, not on the heap, so that a library unloaded once
// nothing uses it leaves no memory behind.
#pragma once

#include <new>

namespace x11 {

template <class T>
T& Immortal() {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* object = new (storage) T;
  return *object;
}

}  // namespace x11
