// The shared state of the stress run: handle slots that host threads take
// turns on, the allowed results and errors, and the violations found.
#pragma once

#include <array>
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
// What the fake decoder answers to the source buffer and frame rate queries:
// not 0, so that an answer of 0 means the plugin refused the query.
inline constexpr double kBufferRemain = 777;
inline constexpr double kFrameRate = 25;

inline PlayWindow const kPlayWindow = reinterpret_cast<PlayWindow>(0x7700);
inline PlayWindow const kZoomWindow = reinterpret_cast<PlayWindow>(0x9900);

struct Slot;

// The user value of every callback of one handle. Tags outlive the run's
// handles (a callback already under way when its handle is freed from
// another callback may still read its tag), and tell a callback whether its
// own handle is the one its slot holds now.
struct HandleTag {
  enum Phase : int { kLive, kFreeing, kFreed };
  Slot* slot = nullptr;
  // kFreeing from just before Play_FreePlayHandle, kFreed once it has
  // returned: no callback of the handle may begin after that.
  std::atomic<int> phase{kLive};
  std::atomic<bool> freedInside{false};  // freed from inside one of its callbacks
};

// Every tag handed out in the run, in blocks that stay where they are.
class HandleTags {
 public:
  HandleTags() = default;
  ~HandleTags();
  HandleTags(const HandleTags&) = delete;
  HandleTags& operator=(const HandleTags&) = delete;

  // A new tag, or null once the blocks are used up.
  HandleTag* Issue(Slot& slot);
  // user is a tag handed out by Issue.
  bool Issued(const void* user) const;
  // Tags not yet in kFreed.
  long NotFreed() const;
  size_t Count() const { return issued_.load(std::memory_order_acquire); }

 private:
  static constexpr size_t kBlock = 4096;
  static constexpr size_t kBlocks = 4096;
  std::mutex issue_;
  std::array<std::atomic<HandleTag*>, kBlocks> blocks_{};
  std::atomic<size_t> issued_{0};
};

// One handle and the right to operate on it. A host thread holds `use` for
// a whole sequence of operations, so the operations of one handle come from
// one thread at a time. Host callbacks only try to take it (recursively on
// the thread that already holds it), so they never wait for a host thread.
// A callback that frees the handle does so holding `use` and clears handle
// and tag first: whoever takes `use` next makes a new handle, and the host
// thread that the callback ran inside of (a snapshot, a refresh) finds the
// handle gone when the call returns.
struct Slot {
  std::recursive_mutex use;
  PlayHandle* handle = nullptr;  // guarded by use
  HandleTag* tag = nullptr;      // guarded by use; the user value of handle's callbacks
  bool zoomEntered = false;      // guarded by use
  std::string folder;            // snapshot folder of this slot, fixed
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

// What the host callbacks did to their own handle, by kind of callback,
// for the run's summary.
enum class Callback : size_t { kDraw, kFileEnd, kEncChange, kDecode, kZoomDraw, kSnapshot, kCount };
enum class Action : size_t { kFree, kStart, kStop, kEnter, kLeave, kRefresh, kCount };
inline constexpr size_t kCallbacks = static_cast<size_t>(Callback::kCount);
inline constexpr size_t kActionKinds = static_cast<size_t>(Action::kCount);

struct World {
  std::vector<Slot> slots;
  std::string snapRoot;
  uint32_t seed = 0;
  HandleTags tags;
  Violations violations;
  std::atomic<bool> running{true};
  std::array<std::array<std::atomic<long>, kActionKinds>, kCallbacks> actions{};

  explicit World(size_t count) : slots(count) {}
  void Count(Callback callback, Action action) {
    actions[static_cast<size_t>(callback)][static_cast<size_t>(action)].fetch_add(
        1, std::memory_order_relaxed);
  }
};

// The world the host callbacks reach; set for the duration of a run.
World& TheWorld();
void SetWorld(World* world);

bool OneOf(int64_t value, std::initializer_list<int64_t> allowed);

// Reads the calling thread's last error and reports it unless it is 0 or
// one of allowed.
void CheckLastError(const char* op, std::initializer_list<int32_t> allowed);

// Host callbacks registered by the host threads; each user value is a
// HandleTag.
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
// A snapshot record of any mode, valid or not, into the slot's folder.
SnapShotParam RandomSnapshot(const Slot& slot, std::mt19937& random);
// The host's order of giving a handle back: leave zoom, stop snapshots,
// stop, free. Also from inside the handle's callbacks; the slot is empty
// afterwards.
void FreeSlotHandle(Slot& slot);
// A new handle for the slot, with some of the host callbacks set.
void NewSlotHandle(Slot& slot, std::mt19937& random);
// The calling thread runs one of the host callbacks.
bool InHostCallback();
// Calls on a null handle: refused, nothing recorded.
void NullHandleOperations(std::mt19937& random);

}  // namespace stress
