// Process-wide object made on first use and destroyed on request.
#pragma once

#include <atomic>

#include "outside/zpx.h"

template <class T>
class singleton {
 public:
  virtual ~singleton() = default;

  // The instance, made when there is none. The first read takes no lock:
  // the pointer is published with release and read with acquire, so a
  // thread that sees it also sees the constructed object.
  // Null only when memory for it is exhausted.
  static T* GetInstance() noexcept {
    T* instance = s_instance.load(std::memory_order_acquire);
    if (instance != nullptr) {
      return instance;
    }
    ZPX_Guard guard(s_lock);
    instance = s_instance.load(std::memory_order_relaxed);
    if (instance == nullptr) {
      try {
        instance = new T;
      } catch (...) {
        return nullptr;
      }
      s_instance.store(instance, std::memory_order_release);
    }
    return instance;
  }

  // Destroys the instance, if any. Only while no other thread uses it.
  static void DestroyInstance() noexcept {
    ZPX_Guard guard(s_lock);
    T* instance = s_instance.exchange(nullptr, std::memory_order_acq_rel);
    delete instance;
  }

 protected:
  singleton() = default;

 private:
  static inline std::atomic<T*> s_instance{nullptr};
  static inline ZPX_Mutex s_lock;
};
