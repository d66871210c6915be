// X errors on the process's shared connection reach the one who waits for
// them: a trap gets those of the requests sent under it, a LateErrors those
// of the requests it watched, whichever thread reads them from the
// connection. Presenters put without waiting, so another's error may arrive
// while a trap waits for the server.
#include <gtest/gtest.h>

#include <thread>

#include "x11_display.h"
#include "x11_fixture.h"

namespace {

class SharedConnectionTest : public X11Test {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    shared = x11::AcquireDisplay();
    ASSERT_NE(shared, nullptr);
    // A window that was made and destroyed: requests on it fail.
    gone = MakeWindow(8, 8);
    XDestroyWindow(display, gone);
    XSync(display, False);
    window = 0;
    live = MakeWindow(8, 8);
  }
  void TearDown() override {
    if (shared != nullptr) {
      x11::ReleaseDisplay(shared);
    }
    X11Test::TearDown();
  }

  Display* shared = nullptr;
  Window gone = 0;
  Window live = 0;
};

TEST_F(SharedConnectionTest, AnErrorOfAnEarlierRequestIsNotALaterTraps) {
  {
    const x11::ErrorTrap sender(shared);
    XMapWindow(shared, gone);  // not waited for
  }
  x11::ErrorTrap later(shared);
  XMapWindow(shared, live);
  later.Sync();
  EXPECT_FALSE(later.Failed()) << "error " << later.ErrorCode();
}

TEST_F(SharedConnectionTest, AnOuterTrapKeepsItsErrorThatAnInnerTrapRead) {
  x11::ErrorTrap outer(shared);
  XMapWindow(shared, gone);
  {
    x11::ErrorTrap inner(shared);
    XMapWindow(shared, live);
    inner.Sync();
    EXPECT_FALSE(inner.Failed()) << "error " << inner.ErrorCode();
  }
  outer.Sync();
  EXPECT_EQ(outer.ErrorCode(), BadWindow);
}

TEST_F(SharedConnectionTest, ALateErrorGoesToItsWatcherWhicheverThreadReadsIt) {
  x11::LateErrors late(shared);
  {
    const x11::ErrorTrap sender(shared);
    late.Begin();
    XMapWindow(shared, gone);
    late.End();
  }
  int otherError = -1;
  std::thread other([&] {
    x11::ErrorTrap trap(shared);
    XMapWindow(shared, live);
    trap.Sync();
    otherError = trap.ErrorCode();
  });
  other.join();
  EXPECT_EQ(otherError, 0);
  EXPECT_EQ(late.Take(), BadWindow);
  EXPECT_EQ(late.Take(), 0);  // taken once

  // Watching again replaces what was watched: a request that succeeds has no
  // error to give.
  {
    const x11::ErrorTrap sender(shared);
    late.Begin();
    XMapWindow(shared, live);
    late.End();
  }
  XSync(shared, False);
  EXPECT_EQ(late.Take(), 0);
}

}  // namespace
