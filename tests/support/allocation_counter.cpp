/*
 * Replaces the global operator new and delete so that tests can count allocations. The replaced
 * forms of new go through Allocate, which raises a process-wide atomic total and, while the
 * calling thread has counting switched on, a thread-local count as well. Memory comes from malloc,
 * so every delete here must remain a plain free.
 */
#include "allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
thread_local bool t_counting = false;
thread_local long t_allocations = 0;
std::atomic<long> g_allocations{0};

void* Allocate(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (t_counting) {
    ++t_allocations;
  }
  // A size of 0 still asks for one byte, because operator new must not return null.
  void* memory = std::malloc(size == 0 ? 1 : size);
  if (memory == nullptr) {
    throw std::bad_alloc();
  }
  return memory;
}
}  // namespace

namespace testing_support {
AllocationCount::AllocationCount() {
  // Starting a count zeroes the thread's number, so use one AllocationCount at a time per thread.
  t_allocations = 0;
  t_counting = true;
}
AllocationCount::~AllocationCount() { t_counting = false; }
long AllocationCount::Allocations() const { return t_allocations; }
long ProcessAllocations() { return g_allocations.load(std::memory_order_relaxed); }
}  // namespace testing_support

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
