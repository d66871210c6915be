/*
 * Follows decoder events through the plugin to the host. A setter keeps the host's function and
 * user pointer in the handle, while the decoder is given a trampoline such as OnDraw with the
 * handle as its user value. The decoder double's Fire functions raise an event, the trampoline
 * finds the host's callback through the handle, and that callback appends a line to g_seen. Other
 * tests call the trampolines directly to check missing pointers, allocations and locking.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "handle_fixture.h"

namespace {

using doubles::Calls;

// What the host's callbacks saw, one line a call.
std::vector<std::string> g_seen;

void PLAYPLUGIN_CALL HostDraw(int32_t port, void* drawValue, void* user) {
  g_seen.push_back("draw " + std::to_string(port) + " " + doubles::Ptr(drawValue) + " " +
                   doubles::Ptr(user));
}
void PLAYPLUGIN_CALL OtherDraw(int32_t, void*, void*) { g_seen.emplace_back("other draw"); }
void PLAYPLUGIN_CALL HostFileEnd(int32_t port, void* user) {
  g_seen.push_back("file end " + std::to_string(port) + " " + doubles::Ptr(user));
}
void PLAYPLUGIN_CALL HostEncChange(int32_t port, void* user) {
  g_seen.push_back("enc change " + std::to_string(port) + " " + doubles::Ptr(user));
}

// Address of the record last passed to HostDecode. Tests compare only the address, since the
// record need not outlive the callback.
const DecodeFrameInfo* g_info = nullptr;
void PLAYPLUGIN_CALL HostDecode(int32_t port, const uint8_t* data, int32_t size,
                                const DecodeFrameInfo* info, void* user) {
  g_info = info;
  g_seen.push_back("decode " + std::to_string(port) + " " + doubles::Ptr(data) + " " +
                   std::to_string(size) + " " + std::to_string(info->width) + "x" +
                   std::to_string(info->height) + " " + std::to_string(info->stamp) + " " +
                   std::to_string(info->frameType) + " " + doubles::Ptr(user));
  const_cast<DecodeFrameInfo*>(info)->width = -1;  // a host scribbling on its copy
}

// Both values are only passed along and printed, never dereferenced, so they need not point at
// anything.
void* const kUser = reinterpret_cast<void*>(0xABC0);
void* const kDrawValue = reinterpret_cast<void*>(0x1234);

class ForwardingTest : public HandleTest {
 protected:
  // The globals outlive a single test, so lines or a pointer from an earlier one would otherwise
  // leak into the next.
  void SetUp() override {
    HandleTest::SetUp();
    g_seen.clear();
    g_info = nullptr;
  }
};

TEST_F(ForwardingTest, NullCallbackIsRefusedAndThePreviousOneStays) {
  // A valid callback goes in first, so that the refused null below has something it could wrongly
  // replace.
  ASSERT_EQ(Play_SetDrawCallback(handle, HostDraw, kUser), 0);
  EXPECT_EQ(Play_SetDrawCallback(handle, nullptr, nullptr), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_ARGUMENT);
  EXPECT_EQ(Play_SetFileEndCallback(handle, nullptr, nullptr), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_ARGUMENT);
  EXPECT_EQ(Play_SetEncTypeChangeCallBack(handle, nullptr, nullptr), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_ARGUMENT);
  EXPECT_EQ(Play_SetDecodeDataCallBack(handle, nullptr, nullptr), -1);
  EXPECT_EQ(LastError(), PLAY_ERR_ARGUMENT);
  // Even the accepted draw callback reaches no decoder function here; it is only kept in the
  // handle until a port is opened.
  EXPECT_TRUE(Calls().empty());
  PlayStream();
  ASSERT_TRUE(doubles::decoder::FireDraw(0, kDrawValue));
  EXPECT_EQ(g_seen, Log{"draw 0 0x1234 0xabc0"});
}

TEST_F(ForwardingTest, NullHandleIsRefusedSilently) {
  EXPECT_EQ(Play_SetDrawCallback(nullptr, HostDraw, kUser), -1);
  EXPECT_EQ(Play_SetFileEndCallback(nullptr, HostFileEnd, kUser), -1);
  // A null handle gives -1 without an error, whereas a null callback on a valid handle records
  // PLAY_ERR_ARGUMENT.
  EXPECT_EQ(LastError(), 0);
}

TEST_F(ForwardingTest, SettersRegisterTheirTrampolineEvenWithoutAPort) {
  EXPECT_EQ(Play_SetDrawCallback(handle, HostDraw, kUser), 0);
  EXPECT_EQ(Play_SetFileEndCallback(handle, HostFileEnd, kUser), 0);
  EXPECT_EQ(Play_SetEncTypeChangeCallBack(handle, HostEncChange, kUser), 0);
  EXPECT_EQ(Play_SetDecodeDataCallBack(handle, HostDecode, kUser), 0);
  // Only three calls appear for four setters: OnDraw is registered while opening, not by its
  // setter. The others go out at once with -1 as the port, because none is bound yet.
  EXPECT_EQ(
      Calls(),
      (Log{"QS71_Vexo_SetFileEndCallback(-1, " + Fn(OnFileEnd) + ", " + H() + ")",
           "QS71_Vexo_SetEncTypeChangeCallBack(-1, " + Fn(OnEncTypeChange) + ", " + H() + ")",
           "QS71_Vexo_SetDecCallBackExMend(-1, " + Fn(OnDecodeData) + ", null, 0, " + H() + ")"}));
}

TEST_F(ForwardingTest, RefusedRegistrationFailsButKeepsTheCallback) {
  // A result of 0 means the decoder refused. Its error 8 is then fetched and reaches the host as
  // 8008.
  doubles::decoder::Returns("QS71_Vexo_SetFileEndCallback", 0);
  doubles::decoder::SetLastError(8);
  EXPECT_EQ(Play_SetFileEndCallback(handle, HostFileEnd, kUser), -1);
  EXPECT_EQ(LastError(), 8008);
  EXPECT_EQ(doubles::CallsTo("QS71_Vexo_GetLastError"), Log{"QS71_Vexo_GetLastError(-1)"});
  // The next opening of a file registers the callback kept.
  doubles::decoder::Returns("QS71_Vexo_SetFileEndCallback", 1);
  ASSERT_EQ(Play_OpenFile(handle, "clip.mp4"), 0);
  ASSERT_TRUE(doubles::decoder::FireFileEnd(0));
  EXPECT_EQ(g_seen, Log{"file end 0 0xabc0"});
}

TEST_F(ForwardingTest, DrawCallbackGetsZeroTheDrawValueAndTheHostsUserOnAStream) {
  PlayStream();
  ASSERT_EQ(Play_SetDrawCallback(handle, HostDraw, kUser), 0);
  // Fires the event from a second thread. It is joined before g_seen is read, because the vector
  // has no lock of its own.
  doubles::FakeThread([] { doubles::decoder::FireDraw(0, kDrawValue); }).Join();
  EXPECT_EQ(g_seen, Log{"draw 0 0x1234 0xabc0"});
  // Replacing the callback needs no new registration: the trampoline takes the current one from
  // the handle when the event arrives.
  ASSERT_EQ(Play_SetDrawCallback(handle, OtherDraw, nullptr), 0);
  doubles::decoder::FireDraw(0, kDrawValue);
  EXPECT_EQ(g_seen.back(), "other draw");
}

TEST_F(ForwardingTest, DrawCallbackSetBeforeOpeningAFileIsCalled) {
  doubles::decoder::SetPorts({6});
  ASSERT_EQ(Play_SetDrawCallback(handle, HostDraw, kUser), 0);
  PlayFile();
  ASSERT_TRUE(doubles::decoder::FireDraw(6, kDrawValue));
  // The decoder reports port 6, but the host is given 0, so the decoder's port number does not
  // reach it.
  EXPECT_EQ(g_seen, Log{"draw 0 0x1234 0xabc0"});
}

TEST_F(ForwardingTest, FileEndCallbackStoredBeforeAnyPortFiresAfterOpening) {
  // This first registration goes out with port -1. Opening registers OnFileEnd again on the real
  // port 3, which is why the event arrives.
  ASSERT_EQ(Play_SetFileEndCallback(handle, HostFileEnd, kUser), 0);
  doubles::decoder::SetPorts({3});
  ASSERT_EQ(Play_OpenFile(handle, "clip.mp4"), 0);
  doubles::FakeThread([] { doubles::decoder::FireFileEnd(3); }).Join();
  EXPECT_EQ(g_seen, Log{"file end 0 0xabc0"});
}

TEST_F(ForwardingTest, EncodingChangeOfAStream) {
  PlayStream();
  ASSERT_EQ(Play_SetEncTypeChangeCallBack(handle, HostEncChange, kUser), 0);
  ASSERT_TRUE(doubles::decoder::FireEncTypeChange(0));
  EXPECT_EQ(g_seen, Log{"enc change 0 0xabc0"});
}

TEST_F(ForwardingTest, DecodedDataGetsAPointerToACopyOfTheFirstFourWords) {
  PlayStream();
  ASSERT_EQ(Play_SetDecodeDataCallBack(handle, HostDecode, kUser), 0);
  const uint8_t buffer[8] = {};
  // The host's record carries the first four values, 704, 576, 40 and 3; the fifth, 25, is not
  // passed on.
  QS71_FrameInfo info{704, 576, 40, 3, 25};
  ASSERT_TRUE(doubles::decoder::FireDecode(0, buffer, 8, &info));
  EXPECT_EQ(g_seen, Log{"decode 0 " + doubles::Ptr(buffer) + " 8 704x576 40 3 0xabc0"});
  EXPECT_NE(static_cast<const void*>(g_info), static_cast<const void*>(&info));
  // HostDecode wrote -1 into the width it was given. The decoder's own record still holds 704, so
  // the host worked on a copy.
  EXPECT_EQ(info.width, 704);
  // Without frame information the event is dropped: the trampoline runs, but the host is not
  // called and the log stays at one line.
  ASSERT_TRUE(doubles::decoder::FireDecode(0, buffer, 8, nullptr));
  EXPECT_EQ(g_seen.size(), 1u);
}

TEST_F(ForwardingTest, TrampolinesIgnoreAMissingHandleOrCallback) {
  // The first four calls have no handle; the four after them have a handle on which no callback
  // was set. Both must return quietly.
  OnDraw(0, kDrawValue, nullptr);
  OnFileEnd(0, nullptr);
  OnEncTypeChange(0, nullptr);
  QS71_FrameInfo info{};
  OnDecodeData(0, nullptr, 0, &info, nullptr, 0);
  OnDraw(0, kDrawValue, handle);
  OnFileEnd(0, handle);
  OnEncTypeChange(0, handle);
  OnDecodeData(0, nullptr, 0, &info, handle, 0);
  EXPECT_TRUE(g_seen.empty());
}

// These callbacks do nothing, because adding a line to g_seen would itself allocate and spoil the
// count.
void PLAYPLUGIN_CALL Quiet(int32_t, void*, void*) {}
void PLAYPLUGIN_CALL QuietEvent(int32_t, void*) {}
void PLAYPLUGIN_CALL QuietDecode(int32_t, const uint8_t*, int32_t, const DecodeFrameInfo*, void*) {}

TEST_F(ForwardingTest, TrampolinesAllocateNothing) {
  Play_SetDrawCallback(handle, Quiet, kUser);
  Play_SetFileEndCallback(handle, QuietEvent, kUser);
  Play_SetEncTypeChangeCallBack(handle, QuietEvent, kUser);
  Play_SetDecodeDataCallBack(handle, QuietDecode, kUser);
  QS71_FrameInfo info{1, 2, 3, 4, 5};
  // Created after the setters, so whatever they allocate stays out of the measurement and only the
  // trampolines lie between here and the check.
  testing_support::AllocationCount count;
  for (int i = 0; i < 100; ++i) {
    OnDraw(0, kDrawValue, handle);
    OnFileEnd(0, handle);
    OnEncTypeChange(0, handle);
    OnDecodeData(0, nullptr, 0, &info, handle, 0);
  }
  EXPECT_EQ(count.Allocations(), 0);
}

TEST_F(ForwardingTest, TrampolinesRunWhileEveryHandleLockIsHeld) {
  Play_SetDrawCallback(handle, Quiet, kUser);
  Play_SetFileEndCallback(handle, QuietEvent, kUser);
  Play_SetEncTypeChangeCallBack(handle, QuietEvent, kUser);
  Play_SetDecodeDataCallBack(handle, QuietDecode, kUser);
  // No export holds a lock of the handle while the test waits: taken here.
  handle->zoomLock.Lock();
  handle->snapLock.Lock();
  PlayHandle* h = handle;
  // The trampolines run on another thread because a lock that its owner may enter again would hide
  // a wait on this one.
  auto done = std::async(std::launch::async, [h] {
    QS71_FrameInfo info{};
    OnDraw(0, kDrawValue, h);
    OnFileEnd(0, h);
    OnEncTypeChange(0, h);
    OnDecodeData(0, nullptr, 0, &info, h, 0);
  });
  // The result is kept rather than asserted here. The locks must be released first, or a blocked
  // trampoline would never end and the wait below would hang.
  const bool finished = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  handle->snapLock.Unlock();
  handle->zoomLock.Unlock();
  done.wait();
  EXPECT_TRUE(finished);
}

}  // namespace
