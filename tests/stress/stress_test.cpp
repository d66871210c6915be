// Many handles, many host threads, random valid and invalid operations,
// while the fake decoder's threads fire every callback the plugin registers
// and the host's callbacks call back into the plugin. Run under the
// sanitizers this finds deadlocks (the watchdog), races (ThreadSanitizer)
// and leaks (AddressSanitizer); every result and recorded error is checked
// against what the interface allows.
//
// PLAYPLUGIN_STRESS_SECONDS sets the length of the run (default 20),
// PLAYPLUGIN_STRESS_SEED the seed (default: a random one, printed).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "doubles.h"
#include "platform/os.h"
#include "plugin_fixture.h"
#include "stress_world.h"
#include "temp_folder.h"

namespace stress {

// Keeps the first 20 texts and only counts the rest, so one failure repeated by many threads
// neither floods the report nor grows memory.
void Violations::Add(const std::string& what) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (seen_.size() < 20) {
    seen_.push_back(what);
  } else {
    ++dropped_;
  }
}

std::vector<std::string> Violations::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> all;
  all.swap(seen_);
  // With 25 reports added, the result is the 20 kept texts followed by "... and 5 more".
  if (dropped_ > 0) {
    all.push_back("... and " + std::to_string(dropped_) + " more");
  }
  return all;
}

// Blocks are deleted nowhere else, so a tag's address stays valid for as long as the owning World.
// Blocks never allocated are null, which delete[] accepts.
HandleTags::~HandleTags() {
  for (std::atomic<HandleTag*>& block : blocks_) {
    delete[] block.load();
  }
}

// The mutex orders threads issuing at the same time; the readers below take no lock. Index 5000
// lands in block 1 at offset 904. After 4096 * 4096 tags there is no block left and the result is
// null.
HandleTag* HandleTags::Issue(Slot& slot) {
  const std::lock_guard<std::mutex> lock(issue_);
  const size_t index = issued_.load(std::memory_order_relaxed);
  if (index / kBlock >= kBlocks) {
    return nullptr;
  }
  std::atomic<HandleTag*>& block = blocks_[index / kBlock];
  if (block.load(std::memory_order_relaxed) == nullptr) {
    block.store(new HandleTag[kBlock], std::memory_order_release);
  }
  HandleTag* tag = block.load(std::memory_order_relaxed) + index % kBlock;
  tag->slot = &slot;
  // The count is stored last, with release order: a reader that acquires it also sees the block
  // pointer and the slot of every tag below it. Raising it earlier would let a reader load a null
  // block.
  issued_.store(index + 1, std::memory_order_release);
  return tag;
}

// Compares addresses as integers and never dereferences user, so a stray pointer can be tested
// too.
bool HandleTags::Issued(const void* user) const {
  const size_t issued = issued_.load(std::memory_order_acquire);
  const auto address = reinterpret_cast<uintptr_t>(user);
  for (size_t b = 0; b * kBlock < issued; ++b) {
    const auto base = reinterpret_cast<uintptr_t>(blocks_[b].load(std::memory_order_acquire));
    if (address >= base && address < base + kBlock * sizeof(HandleTag)) {
      // The address must be the exact start of a tag, and that tag must already be handed out.
      // With 5000 issued, offset 904 of block 1 is index 5000 and is refused, although its memory
      // exists.
      return (address - base) % sizeof(HandleTag) == 0 &&
             b * kBlock + (address - base) / sizeof(HandleTag) < issued;
    }
  }
  return false;
}

long HandleTags::NotFreed() const {
  const size_t issued = issued_.load(std::memory_order_acquire);
  long notFreed = 0;
  for (size_t i = 0; i < issued; ++i) {
    const HandleTag& tag = blocks_[i / kBlock].load(std::memory_order_acquire)[i % kBlock];
    notFreed += tag.phase.load() != HandleTag::kFreed ? 1 : 0;
  }
  return notFreed;
}

bool OneOf(int64_t value, std::initializer_list<int64_t> allowed) {
  for (int64_t each : allowed) {
    if (value == each) {
      return true;
    }
  }
  return false;
}

// Must run on the thread that made the call under test, before another call there can change the
// error. The static int only supplies a non-null argument. An error of 0 passes without being
// listed in allowed.
void CheckLastError(const char* op, std::initializer_list<int32_t> allowed) {
  static int anyHandle = 0;
  const int32_t error = Play_GetLastError(reinterpret_cast<PlayHandle*>(&anyHandle));
  if (error == 0) {
    return;
  }
  for (int32_t each : allowed) {
    if (error == each) {
      return;
    }
  }
  TheWorld().violations.Add(std::string(op) + " recorded " + std::to_string(error));
}

namespace {

constexpr size_t kHandles = 12;
constexpr int kHostThreads = 8;

// The fallback applies only when the variable is unset; text that does not start with a number
// reads as 0.
long EnvNumber(const char* name, long fallback) {
  // Read on the test's thread before any other thread starts.
  const char* text = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  return text != nullptr ? std::strtol(text, nullptr, 10) : fallback;
}

// The window values are made-up numbers, so the plugin has to get sizes from here: 64 x 48 for the
// zoom window and 0 x 0 for every other one.
void ZoomWindowSize(void* window, int32_t* width, int32_t* height) {
  *width = window == kZoomWindow ? 64 : 0;
  *height = window == kZoomWindow ? 48 : 0;
}

// Every tenth call, roughly, of the decoder and render operations that the
// plugin tests fails, so the failure paths race too.
void ScriptFailures(uint32_t seed) {
  // Seeded, so the same seed scripts the same failing call numbers, though the threads may still
  // reach those calls in another order.
  std::mt19937 random(seed);
  const char* decoderOps[] = {"QS71_Vexo_GetPort",
                              "QS71_Vexo_SetStreamOpenMode",
                              "QS71_Vexo_OpenStream",
                              "QS71_Vexo_OpenFile",
                              "QS71_Vexo_InputData",
                              "QS71_Vexo_Play",
                              "QS71_Vexo_Pause",
                              "QS71_Vexo_Stop",
                              "QS71_Vexo_Fast",
                              "QS71_Vexo_RefreshPlay",
                              "QS71_Vexo_GetPictureSize",
                              "QS71_Vexo_GetJPEG",
                              "QS71_Vexo_GetBMP",
                              "QS71_Vexo_ConvertToJpegFile",
                              "QS71_Vexo_ConvertToBmpFile",
                              "QS71_Vexo_SetDisplayRegion",
                              "QS71_Vexo_SetFileEndCallback"};
  const char* renderOps[] = {"DRAW_AllocView", "DRAW_RegisterDrawFun", "DRAW_CreateSurface",
                             "DRAW_Display", "DRAW_RefreshBackSurface"};
  std::uniform_int_distribution<int> tenth(0, 9);
  // Leaves about 400 failing calls for each operation. The decoder functions are made to fail with
  // 0, the render ones with -1.
  for (int call = 1; call <= 4000; ++call) {
    for (const char* op : decoderOps) {
      if (tenth(random) == 0) {
        doubles::decoder::ReturnsOnCall(op, call, 0);
      }
    }
    for (const char* op : renderOps) {
      if (tenth(random) == 0) {
        doubles::render::ReturnsOnCall(op, call, -1);
      }
    }
  }
}

// A 16 x 16 planar frame and the decoder's frame information for it.
const std::vector<uint8_t>& Frame() {
  // 16 * 16 * 3 / 2 is 384 bytes: 256 of luma and 128 of chroma. Built once and const, so the
  // display and draw threads can read it together.
  static const std::vector<uint8_t> frame(16 * 16 * 3 / 2, 0x80);
  return frame;
}

// The decoder's threads: display frames, draws, decoded data, and the port
// events, fired as the real library's threads do, at every port with
// callbacks registered until it is freed.
class DecoderThreads {
 public:
  DecoderThreads() : display_(FireDisplays), draw_(FireDraws), events_(FireEvents) {}

  void Stop() {
    display_.Stop();
    draw_.Stop();
    events_.Stop();
  }

 private:
  static void FireDisplays() {
    static thread_local int round = 0;
    ++round;
    for (const int32_t port : doubles::decoder::PortsWithCallbacks()) {
      DisplayInfo info{};
      info.frame = Frame().data();
      info.frameSize = static_cast<int32_t>(Frame().size());
      info.width = 16;
      info.height = 16;
      // Rounds 7 and 14 give type 2, the other even rounds type 1 and the other odd rounds type 3.
      // The test for 7 comes first, so round 14 is a 2 and not a 1.
      info.frameType = round % 7 == 0 ? 2 : (round % 2 == 0 ? 1 : 3);
      doubles::decoder::FireDisplay(port, info);
    }
  }
  static void FireDraws() {
    static const QS71_FrameInfo frameInfo{16, 16, 40, 1, 25};
    for (const int32_t port : doubles::decoder::PortsWithCallbacks()) {
      doubles::decoder::FireDraw(port, reinterpret_cast<void*>(0x77));
      doubles::decoder::FireDecode(port, Frame().data(), static_cast<int32_t>(Frame().size()),
                                   &frameInfo);
    }
  }
  static void FireEvents() {
    static thread_local int round = 0;
    ++round;
    for (const int32_t port : doubles::decoder::PortsWithCallbacks()) {
      doubles::decoder::FireFileRef(port);
      doubles::decoder::FireEncTypeChange(port);
      if (round % 16 == 0) {
        doubles::decoder::FireFileEnd(port);
      }
    }
    // The fakes log every call; keep the log from growing for the whole run.
    doubles::ClearCalls();
    // Holds this loop to at most about 1000 rounds a second, so a port sees a file end no more
    // than some 62 times a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  doubles::FakeLoop display_;
  doubles::FakeLoop draw_;
  doubles::FakeLoop events_;
};

// One host thread: takes a slot, runs a short random sequence on its handle,
// sometimes gives the handle back and gets a new one, and lets go.
void HostThread(World& world, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<size_t> anySlot(0, world.slots.size() - 1);
  std::uniform_int_distribution<int> steps(1, 12);
  std::uniform_int_distribution<int> percent(0, 99);
  while (world.running.load()) {
    Slot& slot = world.slots[anySlot(random)];
    std::lock_guard<std::recursive_mutex> use(slot.use);
    if (slot.handle == nullptr) {
      NewSlotHandle(slot, random);
    }
    // The handle is tested before each step because an operation can run a callback on this same
    // thread, and that callback may free the handle and empty the slot.
    for (int step = steps(random); step > 0 && slot.handle != nullptr; --step) {
      RandomOperation(slot, random);
    }
    if (percent(random) < 3) {
      NullHandleOperations(random);
    }
    // In the other cases the handle stays in its slot, and whichever thread takes the slot next
    // carries on from the state it was left in.
    if (percent(random) < 8) {
      FreeSlotHandle(slot);
    }
  }
}

class StressTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    Play_Init();
    os::SetWindowSizeReader(ZoomWindowSize);
  }
  void TearDown() override {
    os::SetWindowSizeReader(nullptr);
    // The World was a local of the test body and no longer exists here, so the global pointer to
    // it has to be cleared.
    SetWorld(nullptr);
    PluginTest::TearDown();
  }
};

TEST_F(StressTest, ManyHandlesAndThreadsWhileTheDecoderCallsBack) {
  const long seconds = EnvNumber("PLAYPLUGIN_STRESS_SECONDS", 20);
  const auto seed =
      static_cast<uint32_t>(EnvNumber("PLAYPLUGIN_STRESS_SEED", std::random_device{}()));
  std::printf("stress: seed %u (PLAYPLUGIN_STRESS_SEED), %ld s\n", seed, seconds);
  // Flushed before the threads start, because the watchdog ends the program with _Exit, which need
  // not write out buffered text, and the seed would be lost.
  std::fflush(stdout);

  // Declared before the world and the threads, so it is destroyed after them and the folder
  // outlasts everything that writes into it.
  TempFolder folder;
  World world(kHandles);
  world.snapRoot = folder.Path();
  world.seed = seed;
  for (size_t i = 0; i < world.slots.size(); ++i) {
    world.slots[i].folder = folder.Path("h" + std::to_string(i));
  }
  // The world and all scripted answers are in place before the first thread starts, since
  // callbacks reach the world through this pointer.
  SetWorld(&world);
  ScriptFailures(seed);
  doubles::decoder::SetLastError(kDecoderNumber);
  doubles::decoder::Returns("QS71_Vexo_GetSourceBufferRemain", kBufferRemain);
  doubles::decoder::Returns("QS71_Vexo_GetCurrentFrameRate", kFrameRate);
  doubles::decoder::SetPictureSize(16, 16);
  doubles::decoder::SetPicture(std::vector<uint8_t>(64, 0xAB));
  doubles::render::DrawOnPresent(true, reinterpret_cast<void*>(0x55));

  DecoderThreads decoder;
  std::vector<std::thread> hosts;
  for (int i = 0; i < kHostThreads; ++i) {
    // The failure script uses the seed itself and the hosts seed + 1 to seed + 8, so each thread
    // has its own sequence and one printed number reproduces them all.
    hosts.emplace_back(HostThread, std::ref(world), seed + 1 + static_cast<uint32_t>(i));
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  world.running.store(false);
  for (std::thread& host : hosts) {
    host.join();
  }
  // The decoder threads are still firing here, so these last frees also race with callbacks. That
  // is why the lock is still taken after the hosts have joined.
  for (Slot& slot : world.slots) {
    std::lock_guard<std::recursive_mutex> use(slot.use);
    FreeSlotHandle(slot);
  }
  decoder.Stop();
  // Completes the releases of handles freed from inside their callbacks.
  Play_Fini();

  std::printf(
      "stress: decoder calls: play %d, input %d, jpeg %d, bmp %d, frame to file %d, "
      "zoom frames %d\n",
      doubles::decoder::CallCount("QS71_Vexo_Play"),
      doubles::decoder::CallCount("QS71_Vexo_InputData"),
      doubles::decoder::CallCount("QS71_Vexo_GetJPEG"),
      doubles::decoder::CallCount("QS71_Vexo_GetBMP"),
      doubles::decoder::CallCount("QS71_Vexo_ConvertToJpegFile") +
          doubles::decoder::CallCount("QS71_Vexo_ConvertToBmpFile"),
      doubles::render::CallCount("DRAW_Display"));
  std::printf("stress: %zu handles, views left %d; from inside callbacks:\n", world.tags.Count(),
              doubles::render::LiveViews());
  // The order must match the Callback enum, and the columns printed below must match Action,
  // because both are used as plain indexes.
  static const char* const kNames[kCallbacks] = {"draw",         "file end",  "encoding change",
                                                 "decoded data", "zoom draw", "snapshot"};
  for (size_t kind = 0; kind < kCallbacks; ++kind) {
    const auto& acted = world.actions[kind];
    std::printf(
        "stress:   %-15s free %ld, start %ld, stop %ld, enter %ld, leave %ld, refresh %ld\n",
        kNames[kind], acted[0].load(), acted[1].load(), acted[2].load(), acted[3].load(),
        acted[4].load(), acted[5].load());
  }
  for (const std::string& violation : world.violations.Take()) {
    ADD_FAILURE() << violation << " (seed " << seed << ")";
  }
  // Checked after Play_Fini: each tag must have reached kFreed, meaning that Play_FreePlayHandle
  // has returned for its handle.
  EXPECT_EQ(world.tags.NotFreed(), 0) << "seed " << seed;
  EXPECT_EQ(doubles::render::SelfBlockedCalls(), 0) << "seed " << seed;
  EXPECT_EQ(doubles::render::MisusedViews(), 0) << "seed " << seed;
}

}  // namespace
}  // namespace stress
