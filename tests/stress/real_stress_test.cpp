// Many handles and host threads on the real decoder and render libraries:
// clips made by the ffmpeg CLI opened as files and pushed as streams,
// played into X windows of the test's own (some destroyed while played
// into), controlled, zoomed and shot at random, while the decoder's threads
// call the host's callbacks and those call back into the plugin. Every
// export goes through the call monitor: a call that does not return within
// its bound ends the run, naming the export and the handle. Run under the
// sanitizers this also finds races and leaks; every result and recorded
// error is checked against what the interface allows.
//
// PLAYPLUGIN_STRESS_SECONDS sets the length of the run (default 60),
// PLAYPLUGIN_STRESS_SEED the seed (default: a random one, printed), and
// PLAYPLUGIN_STRESS_CALL_BOUND_SECONDS the bound of one call (default 60: a
// machine of two CPUs under ThreadSanitizer runs the longest calls for seconds).
// Without an X display the test skips, unless PLAYPLUGIN_REQUIRE_X is set.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "media_fixture.h"
#include "real_calls.h"
#include "real_windows.h"
#include "real_world.h"
#include "temp_folder.h"
#include "x11_fixture.h"

namespace real_stress {
namespace {

constexpr size_t kSlots = 8;
constexpr int kHostThreads = 8;

long EnvNumber(const char* name, long fallback) {
  // Read on the test's thread before any other thread starts.
  const char* text = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  return text != nullptr ? std::strtol(text, nullptr, 10) : fallback;
}

constexpr const char* kH264 = "-c:v libx264 -bf 2 -g 12";
constexpr const char* kHevc = "-c:v libx265 -x265-params log-level=error:bframes=2:keyint=12";

StressClip MadeClip(const media::Clip& clip, bool withBytes) {
  StressClip made;
  made.path = clip.path;
  made.frames = clip.frames;
  if (withBytes) {
    std::ifstream in(clip.path, std::ios::binary);
    made.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return made;
}

// Two transport streams, opened as files and pushed as streams, and an MP4
// file; 160 x 120 at 25 fps.
void MakeClips(World& world) {
  const media::Clip& mp4 = media::Make("stress.mp4", kH264, "", 75);
  const media::Clip& ts = media::Make("stress.ts", std::string(kH264) + " -f mpegts", "", 100);
  const media::Clip& hevc =
      media::Make("stress-hevc.ts", std::string(kHevc) + " -f mpegts", "", 50);
  world.files = {MadeClip(mp4, false), MadeClip(ts, false), MadeClip(hevc, false)};
  world.streams = {MadeClip(ts, true), MadeClip(hevc, true)};
}

// One host thread: takes a slot, runs a short random sequence on its handle,
// sometimes gives the handle back, lets go and rests a little, so that the
// callbacks find slots free to act on.
void HostThread(World& world, int index, uint32_t seed) {
  NameThisThread("host " + std::to_string(index));
  std::mt19937 random(seed);
  std::uniform_int_distribution<size_t> anySlot(0, world.slots.size() - 1);
  std::uniform_int_distribution<int> steps(1, 10);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> rest(0, 30);
  while (world.running.load()) {
    Slot& slot = world.slots[anySlot(random)];
    {
      const std::lock_guard<std::recursive_mutex> use(slot.use);
      if (slot.handle == nullptr) {
        NewSlotHandle(slot, random);
      }
      for (int step = steps(random); step > 0 && slot.handle != nullptr && world.running.load();
           --step) {
        RandomOperation(slot, random);
      }
      if (percent(random) < 4) {
        FreeSlotHandle(slot);
      }
    }
    world.Rest(std::chrono::milliseconds(rest(random)));
  }
}

void PrintSummary(World& world) {
  std::printf("real stress: operations:");
  const std::vector<const char*> names = OperationNames();
  long total = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const long count = world.operations[i].load();
    total += count;
    std::printf("%s %s %ld", i == 0 ? "" : ",", names[i], count);
  }
  std::printf(" (%ld in all)\n", total);
  std::printf(
      "real stress: reopened without Play_Stop %ld (refused %ld), played into a destroyed "
      "window %ld, shots written %ld\n",
      world.reopens.load(), world.reopensRefused.load(), world.lostWindowPlays.load(),
      world.shotsWritten.load());
  std::printf("real stress: %zu handles made, %ld export calls, longest %s\n", world.tags.Count(),
              CallMonitor::Calls(), CallMonitor::Longest().c_str());
  std::printf("real stress: acted from inside callbacks:\n");
  static const char* const kNames[kCallbacks] = {"draw",         "file end",  "encoding change",
                                                 "decoded data", "zoom draw", "snapshot"};
  for (size_t kind = 0; kind < kCallbacks; ++kind) {
    const auto& acted = world.actions[kind];
    std::printf(
        "real stress:   %-15s query %ld, control %ld, stop %ld, refresh %ld, snapshot %ld, "
        "zoom %ld, free %ld\n",
        kNames[kind], acted[0].load(), acted[1].load(), acted[2].load(), acted[3].load(),
        acted[4].load(), acted[5].load(), acted[6].load());
  }
  std::fflush(stdout);
}

class RealStressTest : public X11Test {
 protected:
  void TearDown() override {
    SetWorld(nullptr);
    X11Test::TearDown();
  }
};

TEST_F(RealStressTest, ManyHandlesAndThreadsPlayRealClipsIntoRealWindows) {
  const long seconds = EnvNumber("PLAYPLUGIN_STRESS_SECONDS", 60);
  const auto seed =
      static_cast<uint32_t>(EnvNumber("PLAYPLUGIN_STRESS_SEED", std::random_device{}()));
  const long bound = EnvNumber("PLAYPLUGIN_STRESS_CALL_BOUND_SECONDS", 60);
  // SDL's dummy sound device, and no session bus: without one, libdbus
  // would start one by forking this process of many threads. Set before
  // any other thread starts.
  setenv("SDL_AUDIODRIVER", "dummy", 1);               // NOLINT(concurrency-mt-unsafe)
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);  // NOLINT(concurrency-mt-unsafe)
  std::printf("real stress: seed %u (PLAYPLUGIN_STRESS_SEED), %ld s, calls bound at %ld s\n", seed,
              seconds, bound);
  std::fflush(stdout);

  TempFolder folder;
  World world(kSlots);
  MakeClips(world);
  for (const StressClip& clip : world.files) {
    ASSERT_GT(clip.frames, 0) << clip.path << ": the ffmpeg CLI made no clip";
  }
  world.missingFile = folder.Path("no-such-clip.mp4");
  world.snapRoot = folder.Path();
  world.seed = seed;
  TestWindows windows(display);
  world.windows = &windows;
  for (size_t i = 0; i < world.slots.size(); ++i) {
    world.slots[i].folder = folder.Path("h" + std::to_string(i));
    world.slots[i].window = windows.Make(160, 120);
    world.slots[i].zoomWindow = windows.Make(200, 150);
  }
  SetWorld(&world);
  const CallMonitor monitor{std::chrono::seconds(bound)};
  NameThisThread("the test's main thread");
  ASSERT_EQ(PLAY(Play_Init), 0);

  std::vector<std::thread> hosts;
  for (int i = 0; i < kHostThreads; ++i) {
    hosts.emplace_back(HostThread, std::ref(world), i, seed + 1 + static_cast<uint32_t>(i));
  }
  // The run's length; the host threads rest on the same condition.
  world.Rest(std::chrono::seconds(seconds));
  world.End();
  for (std::thread& host : hosts) {
    host.join();
  }
  for (Slot& slot : world.slots) {
    const std::lock_guard<std::recursive_mutex> use(slot.use);
    FreeSlotHandle(slot);
  }
  // Completes the releases of handles freed from inside their callbacks.
  EXPECT_EQ(PLAY(Play_Fini), 0);
  for (Slot& slot : world.slots) {
    windows.Destroy(slot.window);
    windows.Destroy(slot.zoomWindow);
  }

  PrintSummary(world);
  for (const std::string& violation : world.violations.Take()) {
    ADD_FAILURE() << violation << " (seed " << seed << ")";
  }
  EXPECT_EQ(world.tags.NotFreed(), 0) << "seed " << seed;
}

}  // namespace
}  // namespace real_stress
