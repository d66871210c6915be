// The portable runtime: mutex, events, threads, sleep and debug output.
// Implemented once for POSIX and once for Win32 in src/platform/.
#pragma once

#include <cstdint>

#if !defined(_WIN32)
#include <pthread.h>

#include <mutex>
#endif

// A plain (non-recursive) mutex. Constant-initialised, so a static one is
// usable before any constructor of the library has run.
class ZPX_Mutex {
 public:
  constexpr ZPX_Mutex() noexcept = default;
  ~ZPX_Mutex() = default;
  ZPX_Mutex(const ZPX_Mutex &) = delete;
  ZPX_Mutex &operator=(const ZPX_Mutex &) = delete;

  void Lock() noexcept;
  void Unlock() noexcept;

 private:
  friend class ZPX_Condition;
#if defined(_WIN32)
  void *srwLock_ = nullptr;  // an SRWLOCK; SRWLOCK_INIT is all zero
#else
  std::mutex mutex_;
#endif
};

// A condition variable for waits under a ZPX_Mutex, constant-initialised as
// the mutex is. Wait unlocks the mutex (held by the caller), sleeps until
// woken and locks it again; it may also wake without a WakeAll, so the
// caller tests its condition in a loop.
class ZPX_Condition {
 public:
  constexpr ZPX_Condition() noexcept = default;
  // Nothing to free on either system. A waiter may still be asleep on a
  // static one while the process exits: destroying it would wait for ever.
  ~ZPX_Condition() = default;
  ZPX_Condition(const ZPX_Condition &) = delete;
  ZPX_Condition &operator=(const ZPX_Condition &) = delete;

  void Wait(ZPX_Mutex &mutex) noexcept;
  void WakeAll() noexcept;

 private:
#if defined(_WIN32)
  void *conditionVariable_ = nullptr;  // CONDITION_VARIABLE_INIT is all zero
#else
  pthread_cond_t condition_ = PTHREAD_COND_INITIALIZER;
#endif
};

// Holds a ZPX_Mutex for the lifetime of the scope.
class ZPX_Guard {
 public:
  explicit ZPX_Guard(ZPX_Mutex &mutex) noexcept : mutex_(&mutex) {
    mutex_->Lock();
  }
  ~ZPX_Guard() { Release(); }
  ZPX_Guard(const ZPX_Guard &) = delete;
  ZPX_Guard &operator=(const ZPX_Guard &) = delete;

  // Unlocks early; the destructor then does nothing.
  void Release() noexcept {
    if (mutex_ != nullptr) {
      mutex_->Unlock();
      mutex_ = nullptr;
    }
  }

 private:
  ZPX_Mutex *mutex_;
};

// Events. An event made with autoReset 0 stays set until it is reset.
struct ZPX_EventRec;
using ZPX_Event = ZPX_EventRec *;

constexpr uint32_t ZPX_INFINITE = 0xFFFFFFFFu;
constexpr int32_t ZPX_WAIT_SIGNALED = 0;
constexpr int32_t ZPX_WAIT_TIMEOUT = 1;
constexpr int32_t ZPX_WAIT_FAILED = -1;

// Null when the event cannot be made.
ZPX_Event ZPX_CreateEvent(int32_t autoReset) noexcept;
void ZPX_CloseEvent(ZPX_Event event) noexcept;
int32_t ZPX_SetEvent(ZPX_Event event) noexcept;
int32_t ZPX_ResetEvent(ZPX_Event event) noexcept;
// ZPX_WAIT_SIGNALED (0) when the event was set, ZPX_WAIT_TIMEOUT when
// timeoutMs ran out first, ZPX_WAIT_FAILED for a null event.
int32_t ZPX_WaitForSingleObject(ZPX_Event event, uint32_t timeoutMs) noexcept;

// Threads.
struct ZPX_ThreadRec;
using ZPX_Thread = ZPX_ThreadRec *;
using ZPX_ThreadProc = uint32_t (*)(void *argument);

// Starts proc(argument) on a new thread; null when it cannot be started.
ZPX_Thread ZPX_Thread_Create(ZPX_ThreadProc proc, void *argument) noexcept;
// Waits for the thread to end and releases the handle. Returns 0, or -1 for
// a null handle or when called on that thread itself (nothing is waited for
// and the handle stays valid).
int32_t ZPX_Thread_Wait(ZPX_Thread thread) noexcept;
// Releases the handle without waiting; the thread runs on to its end.
void ZPX_Thread_Detach(ZPX_Thread thread) noexcept;
// True when the calling thread is that thread.
bool ZPX_Thread_IsCurrent(ZPX_Thread thread) noexcept;

void ZPX_Sleep(uint32_t milliseconds) noexcept;

// Where debug lines go besides the system's debugger: a sink the process
// installs (exported on POSIX, where it is the only way to see them).
#include "playplugin.h"
#if defined(_WIN32)
#define ZPX_RUNTIME_API
extern "C" {
typedef void (*ZPX_DebugSink)(const char *line, void *context);
void ZPX_SetDebugSink(ZPX_DebugSink sink, void *context);
}
#else
#define ZPX_RUNTIME_API PLAYPLUGIN_API
#endif

// printf-style debug line (at most 1023 characters; longer ones are cut).
void ZPX_OutputDebug(const char *format, ...) noexcept
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
