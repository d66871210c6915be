// The shared state of the stress run: handle slots that host threads take
// turns on, the allowed results and errors, and the violations found.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "playplugin.h"

namespace stress {

// What the fake decoder reports as its error number, and what the plugin
// records for it.
inline constexpr int32_t kDecoderNumber = 7;
inline constexpr int32_t kDecoderError = 8000 + kDecoderNumber;

inline PlayWindow const kPlayWindow = reinterpret_cast<PlayWindow>(0x7700);
inline PlayWindow const kZoomWindow = reinterpret_cast<PlayWindow>(0x9900);

// One handle and the right to operate on it. A host thread holds `use` for
// a whole sequence of operations, so the operations of one handle come from
// one thread at a time. Host callbacks only try to take it (recursively on
// the thread that already holds it), so they never wait for a host thread.
struct Slot {
  std::recursive_mutex use;
  PlayHandle* handle = nullptr;   // guarded by use
  bool zoomEntered = false;       // guarded by use
  std::atomic<int32_t> port{-1};  // the handle's port, for the firing threads
  std::string folder;             // snapshot folder of this slot, fixed
};

// Violations seen on any thread, kept for the test's report.
class Violations {
 public:
  void Add(const std::string& what);
  std::vector<std::string> Take();

 private:
  std::mutex mutex_;
  std::vector<std::string> seen_;
  long dropped_ = 0;
};

struct World {
  std::vector<Slot> slots;
  std::string snapRoot;
  Violations violations;
  std::atomic<bool> running{true};

  explicit World(size_t count) : slots(count) {}
};

// The world the host callbacks reach; set for the duration of a run.
World& TheWorld();
void SetWorld(World* world);

bool OneOf(int64_t value, std::initializer_list<int64_t> allowed);

// Reads the calling thread's last error and reports it unless it is 0 or
// one of allowed.
void CheckLastError(const char* op, std::initializer_list<int32_t> allowed);

// Host callbacks registered by the host threads; each user value is a Slot.
void PLAYPLUGIN_CALL HostDraw(int32_t port, void* drawValue, void* user);
void PLAYPLUGIN_CALL HostFileEnd(int32_t port, void* user);
void PLAYPLUGIN_CALL HostEncChange(int32_t port, void* user);
void PLAYPLUGIN_CALL HostDecode(int32_t port, const uint8_t* data, int32_t size,
                                const DecodeFrameInfo* info, void* user);
void PLAYPLUGIN_CALL HostZoomDraw(int32_t port, void* drawValue, void* user);
void PLAYPLUGIN_CALL HostSnapshot(int32_t port, const char* fileName, int32_t result,
                                  const SnapShotParam* param, void* user);

// One random operation (valid or not) on the slot, whose `use` the caller
// holds; results and recorded errors are checked against the allowed sets.
void RandomOperation(Slot& slot, std::mt19937& random);
// The host's order of giving a handle back: leave zoom, stop snapshots,
// stop, free.
void FreeSlotHandle(Slot& slot);
// A new handle for the slot, with some of the host callbacks set.
void NewSlotHandle(Slot& slot, std::mt19937& random);
// Calls on a null handle: refused, nothing recorded.
void NullHandleOperations(std::mt19937& random);

}  // namespace stress
