// The shared state of the stress run on the real decoder and render
// libraries: handle slots that host threads take turns on, each with an X
// window to play into and one for digital zoom, the clips, the allowed
// errors, the violations found and the figures of the summary.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "playplugin.h"

namespace real_stress {

class TestWindows;
struct Slot;

// The user value of every callback of one handle. Tags outlive the run's
// handles (a callback already under way when its handle is freed from
// another callback may still read its tag), and tell a callback whether its
// own handle is the one its slot holds now.
struct HandleTag {
  enum Phase : int { kLive, kFreeing, kFreed };
  explicit HandleTag(Slot& owner) : slot(&owner) {}
  Slot* slot;
  // kFreeing from just before Play_FreePlayHandle, kFreed once it has
  // returned: no callback of the handle may begin after that.
  std::atomic<int> phase{kLive};
  std::atomic<bool> freedInside{false};  // freed from inside one of its callbacks
};

// Every tag handed out in the run; a deque never moves its elements.
class HandleTags {
 public:
  HandleTag* Issue(Slot& slot);
  // user is a tag handed out by Issue.
  bool Issued(const void* user);
  // Tags not yet in kFreed.
  long NotFreed();
  size_t Count();

 private:
  std::mutex mutex_;
  std::deque<HandleTag> tags_;
  std::unordered_set<const void*> issued_;
};

// A clip made by the ffmpeg CLI: its file, frame count, and for the
// transport streams their bytes, pushed into opened streams.
struct StressClip {
  std::string path;
  int64_t frames = 0;
  std::vector<uint8_t> bytes;  // empty for clips only opened as files
};

enum class Opened { kNothing, kFile, kStream };

// One handle, its windows and the right to operate on it. A host thread
// holds `use` for a whole sequence of operations, so the operations of one
// handle come from one thread at a time. Host callbacks only try to take it
// (recursively on the thread that already holds it), so they never wait for
// a host thread. A callback that frees the handle does so holding `use` and
// clears handle and tag first: whoever takes `use` next makes a new handle,
// and the host thread that the callback ran inside of (a snapshot, a
// refresh) finds the handle gone when the call returns.
struct Slot {
  std::recursive_mutex use;
  // Guarded by use:
  PlayHandle* handle = nullptr;
  HandleTag* tag = nullptr;  // the user value of handle's callbacks
  bool zoomEntered = false;
  Opened opened = Opened::kNothing;
  int64_t clipFrames = 0;              // of the file opened last, 0 for none or a stream
  const StressClip* stream = nullptr;  // the clip pushed into the opened stream
  size_t streamOffset = 0;
  uintptr_t window = 0;      // the play window, 0 once destroyed
  uintptr_t lostWindow = 0;  // the play window destroyed last
  // Fixed for the run:
  uintptr_t zoomWindow = 0;
  std::string folder;  // snapshot folder of this slot
};

// Violations seen on any thread, kept for the test's report by kind (the
// text with its numbers left out): the first of each kind and how many.
class Violations {
 public:
  void Add(const std::string& what);
  std::vector<std::string> Take();

 private:
  struct Kind {
    std::string key;
    std::string first;
    long count;
  };
  std::mutex mutex_;
  std::vector<Kind> kinds_;
  long dropped_ = 0;
};

// What the host callbacks did to their own handle, by kind of callback,
// for the run's summary.
enum class Callback : size_t { kDraw, kFileEnd, kEncChange, kDecode, kZoomDraw, kSnapshot, kCount };
enum class Action : size_t { kQuery, kControl, kStop, kRefresh, kSnapshot, kZoom, kFree, kCount };
inline constexpr size_t kCallbacks = static_cast<size_t>(Callback::kCount);
inline constexpr size_t kActionKinds = static_cast<size_t>(Action::kCount);

// The host threads' operations, counted by kind for the summary.
inline constexpr size_t kMaxOperationKinds = 32;

struct World {
  explicit World(size_t count) : slots(count) {}

  void CountAction(Callback callback, Action action) {
    actions[static_cast<size_t>(callback)][static_cast<size_t>(action)].fetch_add(
        1, std::memory_order_relaxed);
  }
  // Waits until the run ends or for the time given, whichever comes first.
  void Rest(std::chrono::milliseconds time);
  void End();

  std::vector<Slot> slots;
  std::vector<StressClip> files;    // opened as files
  std::vector<StressClip> streams;  // pushed into streams
  std::string missingFile;          // a name no file has
  std::string snapRoot;
  TestWindows* windows = nullptr;
  uint32_t seed = 0;
  HandleTags tags;
  Violations violations;
  std::atomic<bool> running{true};
  std::mutex endMutex;
  std::condition_variable ended;
  std::array<std::atomic<long>, kMaxOperationKinds> operations{};
  // Openings of a handle that played, without Play_Stop, and those refused.
  std::atomic<long> reopens{0};
  std::atomic<long> reopensRefused{0};
  std::atomic<long> lostWindowPlays{0};
  std::atomic<long> shotsWritten{0};
  std::array<std::array<std::atomic<long>, kActionKinds>, kCallbacks> actions{};
};

// The world the host callbacks reach; set for the duration of a run.
World& TheWorld();
void SetWorld(World* world);

bool OneOf(int64_t value, std::initializer_list<int64_t> allowed);

// Reads the calling thread's last error, reports it unless it is 0 or one
// the plugin may record (its own codes and the decoder's numbers), and
// returns it.
int32_t CheckLastError(const char* op);
// A 32-bit command: 0 or -1, and a recorded error among the allowed ones;
// returns the error.
int32_t Command(const char* op, int32_t result);
// Reports what unless fine.
void Expect(const char* op, bool fine, const std::string& what);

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
// The calling thread runs one of the host callbacks.
bool InHostCallback();

// One random operation on the slot, whose `use` the caller holds; results
// and recorded errors are checked against the allowed sets.
void RandomOperation(Slot& slot, std::mt19937& random);
// The names of the operations, in the order of World::operations.
std::vector<const char*> OperationNames();
// A snapshot record of any mode into the slot's folder.
SnapShotParam RandomSnapshot(const Slot& slot, std::mt19937& random);
// Leaves digital zoom (while still playing, as a host does) and stops.
void StopSlot(Slot& slot);
// The host's order of giving a handle back: leave zoom, stop snapshots,
// stop, free. Also from inside the handle's callbacks; the slot is empty
// afterwards.
void FreeSlotHandle(Slot& slot);
// A new handle for the slot, with some of the host callbacks set.
void NewSlotHandle(Slot& slot, std::mt19937& random);

}  // namespace real_stress
