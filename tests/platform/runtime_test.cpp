#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "outside/zpx.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A static mutex needs no constructor to run.
constinit ZPX_Mutex staticMutex;

TEST(MutexTest, GuardsExcludeEachOther) {
  ZPX_Mutex mutex;
  // A plain long on purpose: if two guards could overlap, increments would be lost and the total
  // would fall short of 4 * 20000 = 80000.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        ZPX_Guard guard(mutex);
        ++counter;
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(counter, 80000);
}

TEST(MutexTest, ReleaseUnlocksEarlyAndOnlyOnce) {
  ZPX_Guard guard(staticMutex);
  // The guard's destructor still runs at the end of the test and must not unlock a second time.
  guard.Release();
  std::atomic<bool> taken{false};
  std::thread([&] {
    ZPX_Guard other(staticMutex);
    taken = true;
  }).join();
  EXPECT_TRUE(taken);
}

// A static condition, as a static mutex, needs no constructor to run.
constinit ZPX_Condition staticCondition;

// Each waiter sleeps under the mutex until the value it waits for is set,
// and every one of them is woken by one WakeAll.
TEST(ConditionTest, WakeAllEndsEveryWaitOnTheCondition) {
  constexpr int kWaiters = 8;
  int stage = 0;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      const ZPX_Guard guard(staticMutex);
      while (stage == 0) {
        staticCondition.Wait(staticMutex);
      }
      EXPECT_EQ(stage, 1);  // the mutex is held again on return
      woken.fetch_add(1);
    });
  }
  {
    const ZPX_Guard guard(staticMutex);
    stage = 1;
    staticCondition.WakeAll();
  }
  for (auto& waiter : waiters) {
    waiter.join();
  }
  EXPECT_EQ(woken.load(), kWaiters);
}

TEST(EventTest, WaitTimesOutUntilSetAndStaysSetUntilReset) {
  // With 0 the event stays set after a successful wait, so the two waits after ZPX_SetEvent both
  // succeed until the reset.
  ZPX_Event event = ZPX_CreateEvent(0);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(ZPX_WaitForSingleObject(event, 10), ZPX_WAIT_TIMEOUT);
  EXPECT_EQ(ZPX_SetEvent(event), 1);
  EXPECT_EQ(ZPX_WaitForSingleObject(event, 0), ZPX_WAIT_SIGNALED);
  EXPECT_EQ(ZPX_WaitForSingleObject(event, 0), ZPX_WAIT_SIGNALED);
  EXPECT_EQ(ZPX_ResetEvent(event), 1);
  EXPECT_EQ(ZPX_WaitForSingleObject(event, 0), ZPX_WAIT_TIMEOUT);
  ZPX_CloseEvent(event);
}

TEST(EventTest, AutoResetEventWakesOneWait) {
  // With 1 the first successful wait consumes the signal, and the second wait times out.
  ZPX_Event event = ZPX_CreateEvent(1);
  ZPX_SetEvent(event);
  EXPECT_EQ(ZPX_WaitForSingleObject(event, 0), ZPX_WAIT_SIGNALED);
  EXPECT_EQ(ZPX_WaitForSingleObject(event, 0), ZPX_WAIT_TIMEOUT);
  ZPX_CloseEvent(event);
}

TEST(EventTest, SetFromAnotherThreadEndsAnEndlessWait) {
  ZPX_Event event = ZPX_CreateEvent(0);
  std::thread setter([event] {
    // The delay lets the wait below normally begin first. If the set wins, the test still passes,
    // because this event stays set.
    ZPX_Sleep(20);
    ZPX_SetEvent(event);
  });
  EXPECT_EQ(ZPX_WaitForSingleObject(event, ZPX_INFINITE), ZPX_WAIT_SIGNALED);
  setter.join();
  ZPX_CloseEvent(event);
}

TEST(EventTest, NullEventFails) {
  EXPECT_EQ(ZPX_WaitForSingleObject(nullptr, 0), ZPX_WAIT_FAILED);
  EXPECT_EQ(ZPX_SetEvent(nullptr), 0);
  EXPECT_EQ(ZPX_ResetEvent(nullptr), 0);
  ZPX_CloseEvent(nullptr);
}

// Carries the thread's handle in and its findings out. The fields are atomic because the creating
// thread stores self while the new thread is already polling it.
struct ThreadProbe {
  std::atomic<int> runs{0};
  std::atomic<bool> sawItself{false};
  std::atomic<int> selfWait{0};
  std::atomic<ZPX_Thread> self{nullptr};
};

uint32_t ProbeThread(void* argument) {
  auto* probe = static_cast<ThreadProbe*>(argument);
  // The thread may run before ZPX_Thread_Create has returned to the test, so it polls until the
  // handle has been stored.
  while (probe->self.load() == nullptr) {
    ZPX_Sleep(1);
  }
  probe->sawItself = ZPX_Thread_IsCurrent(probe->self.load());
  // A thread waiting for its own end would never return; the call has to answer -1 instead.
  probe->selfWait = ZPX_Thread_Wait(probe->self.load());
  probe->runs.fetch_add(1);
  return 0;
}

TEST(ThreadTest, RunsItsProcedureAndCannotWaitForItself) {
  ThreadProbe probe;
  ZPX_Thread thread = ZPX_Thread_Create(ProbeThread, &probe);
  ASSERT_NE(thread, nullptr);
  probe.self = thread;
  EXPECT_FALSE(ZPX_Thread_IsCurrent(thread));
  // The wait must end before the results are read and before probe goes out of scope.
  EXPECT_EQ(ZPX_Thread_Wait(thread), 0);
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_TRUE(probe.sawItself.load());
  EXPECT_EQ(probe.selfWait.load(), -1);
}

TEST(ThreadTest, NullArgumentsAreRefused) {
  EXPECT_EQ(ZPX_Thread_Create(nullptr, nullptr), nullptr);
  EXPECT_EQ(ZPX_Thread_Wait(nullptr), -1);
  EXPECT_FALSE(ZPX_Thread_IsCurrent(nullptr));
}

TEST(SleepTest, SleepsAtLeastTheTimeAsked) {
  const auto start = steady_clock::now();
  ZPX_Sleep(15);
  EXPECT_GE(steady_clock::now() - start, milliseconds(15));
}

void Collect(const char* line, void* context) {
  static_cast<std::vector<std::string>*>(context)->push_back(line);
}

TEST(DebugOutputTest, SinkReceivesFormattedLinesUntilRemoved) {
  std::vector<std::string> lines;
  ZPX_OutputDebug("dropped %d", 1);
  ZPX_SetDebugSink(Collect, &lines);
  ZPX_OutputDebug("port = %ld, DRAW_Display failed(%#X)", 3L, 0x8000u);
  // A line is cut to 1023 characters, so 2000 x's arrive as 1023.
  ZPX_OutputDebug("%s", std::string(2000, 'x').c_str());
  // Removing the sink also drops its pointer to lines, which dies with this test.
  ZPX_SetDebugSink(nullptr, nullptr);
  ZPX_OutputDebug("dropped %d", 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "port = 3, DRAW_Display failed(0X8000)");
  EXPECT_EQ(lines[1], std::string(1023, 'x'));
}

}  // namespace
