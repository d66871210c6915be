/*
 * Runs a caller's function on a Win32 thread. A heap record carries the function and its argument
 * to the new thread and keeps the handle and id for the creator. A successful create is followed
 * by one wait or one detach, not both, since each closes the handle and frees the record.
 */
#include <windows.h>

#include <new>

#include "outside/zpx.h"

struct ZPX_ThreadRec {
  HANDLE handle = nullptr;
  DWORD id = 0;
  ZPX_ThreadProc proc = nullptr;
  void* argument = nullptr;
};

namespace {
DWORD WINAPI ThreadStart(LPVOID parameter) {
  auto* record = static_cast<ZPX_ThreadRec*>(parameter);
  return record->proc(record->argument);
}
}  // namespace

ZPX_Thread ZPX_Thread_Create(ZPX_ThreadProc proc, void* argument) noexcept {
  if (proc == nullptr) {
    return nullptr;
  }
  auto* record = new (std::nothrow) ZPX_ThreadRec;
  if (record == nullptr) {
    return nullptr;
  }
  // Set before CreateThread, because the new thread may read both at once.
  record->proc = proc;
  record->argument = argument;
  record->handle = CreateThread(nullptr, 0, ThreadStart, record, 0, &record->id);
  if (record->handle == nullptr) {
    delete record;
    return nullptr;
  }
  return record;
}

int32_t ZPX_Thread_Wait(ZPX_Thread thread) noexcept {
  // A thread waiting for itself would never return; after this -1 the record still exists.
  if (thread == nullptr || ZPX_Thread_IsCurrent(thread)) {
    return -1;
  }
  WaitForSingleObject(thread->handle, INFINITE);
  CloseHandle(thread->handle);
  delete thread;
  return 0;
}

void ZPX_Thread_Detach(ZPX_Thread thread) noexcept {
  if (thread != nullptr) {
    CloseHandle(thread->handle);
    delete thread;
  }
}

bool ZPX_Thread_IsCurrent(ZPX_Thread thread) noexcept {
  return thread != nullptr && thread->id == GetCurrentThreadId();
}

void ZPX_Sleep(uint32_t milliseconds) noexcept { Sleep(milliseconds); }
