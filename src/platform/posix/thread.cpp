#include <chrono>
#include <new>
#include <system_error>
#include <thread>

#include "outside/zpx.h"

struct ZPX_ThreadRec {
  std::thread thread;
};

ZPX_Thread ZPX_Thread_Create(ZPX_ThreadProc proc, void* argument) noexcept {
  if (proc == nullptr) {
    return nullptr;
  }
  auto* record = new (std::nothrow) ZPX_ThreadRec;
  if (record == nullptr) {
    return nullptr;
  }
  try {
    record->thread = std::thread([proc, argument] { proc(argument); });
  } catch (...) {  // no thread (std::system_error) or no memory for its state
    delete record;
    return nullptr;
  }
  return record;
}

int32_t ZPX_Thread_Wait(ZPX_Thread thread) noexcept {
  if (thread == nullptr || ZPX_Thread_IsCurrent(thread)) {
    return -1;
  }
  thread->thread.join();
  delete thread;
  return 0;
}

void ZPX_Thread_Detach(ZPX_Thread thread) noexcept {
  if (thread != nullptr) {
    // Must come before the delete: destroying a joinable std::thread terminates the process.
    thread->thread.detach();
    delete thread;
  }
}

bool ZPX_Thread_IsCurrent(ZPX_Thread thread) noexcept {
  return thread != nullptr && thread->thread.get_id() == std::this_thread::get_id();
}

void ZPX_Sleep(uint32_t milliseconds) noexcept {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
