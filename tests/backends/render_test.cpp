// The render library drawing into real windows.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "eventually.h"

#include "outside/render.h"
#include "rendix_x11.h"
#include "x11_fixture.h"

namespace {

// DRAW_Display is given plane pointers and no strides, so the layout of the rows has to be told
// here. The third and fourth values are worked out in integers and round down: a width of 64 gives
// 96 and 48, a width of 66 gives 99 and 49. A test picture has to have its rows laid out to match.
constexpr SurfaceDesc Desc(uint32_t width, uint32_t height, uint32_t format = 2) {
  return SurfaceDesc{width, height, 3 * width / 2, 3 * width / 4, format, 3};
}

class RenderTest : public X11Test {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    // A skip or a fatal failure in the base SetUp ends just that function, so it has to be asked
    // about here. Returning early leaves view null, and TearDown then makes no render calls.
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    ASSERT_EQ(DRAW_Init(&reserved), RENDIX_OK);
    ASSERT_EQ(DRAW_AllocView(0, &view), RENDIX_OK);
  }
  void TearDown() override {
    // A view that is not null shows that both calls in SetUp went through. The steps undo SetUp
    // backwards: the view goes before the library is released, and both before the base takes down
    // its side.
    if (view != nullptr) {
      DRAW_FreeView(view);
      DRAW_Release();
    }
    X11Test::TearDown();
  }

  // A surface on a new window for pictures of that size.
  void Surface(int windowWidth, int windowHeight, const Picture& picture) {
    // MakeWindow also leaves its window in the member window, which the call below binds the view
    // to. A test that makes several windows therefore has to mind which came last.
    MakeWindow(windowWidth, windowHeight);
    const SurfaceDesc desc =
        Desc(static_cast<uint32_t>(picture.width), static_cast<uint32_t>(picture.height));
    ASSERT_EQ(DRAW_CreateSurface(view, reinterpret_cast<void*>(window), 1, &desc, 1, 0), RENDIX_OK);
  }

  int32_t Show(const Picture& picture) {
    // The array of pointers is a local and is gone once DRAW_Display returns. The order is Y, U,
    // V.
    const uint8_t* planes[3] = {picture.Y(), picture.U(), picture.V()};
    return DRAW_Display(view, planes, 1);
  }

  int32_t reserved = 0;
  DRAW_View view = nullptr;
};

// The edge lies at width / 2: a picture 64 wide is red in columns 0 to 31 and blue in 32 to 63.
// Scaled to a window of 128 columns the edge moves to 64, so a test reads its pixels well clear of
// that, where no blending of the two colours reaches.
Picture Bars(int width, int height) {
  Picture picture(width, height);
  picture.Fill([width](int x) { return x < width / 2 ? kRedYuv : kBlueYuv; });
  return picture;
}

TEST_F(RenderTest, ColourBarsAppearScaledToTheWindow) {
  const Picture picture = Bars(64, 32);
  Surface(128, 64, picture);
  ASSERT_EQ(Show(picture), RENDIX_OK);
  EXPECT_TRUE(Becomes(20, 32, kRed)) << Pixel(20, 32);
  EXPECT_TRUE(Becomes(108, 32, kBlue)) << Pixel(108, 32);
  // The last pixel of the window. A picture drawn at its own 64x32 would reach neither this one
  // nor column 108.
  EXPECT_TRUE(Becomes(127, 63, kBlue)) << Pixel(127, 63);
}

TEST_F(RenderTest, AGradientKeepsItsOrder) {
  Picture picture(64, 16);
  // Luma climbs by 3 a column, from 16 at column 0 to 205 at column 63, so it neither wraps in
  // eight bits nor leaves the limited range. Chroma stays neutral at 128. The columns read below,
  // 4, 32 and 60, hold 28, 112 and 196.
  picture.Fill([](int x) { return Yuv{static_cast<uint8_t>(16 + x * 3), 128, 128}; });
  Surface(64, 16, picture);
  ASSERT_EQ(Show(picture), RENDIX_OK);
  // Fatal, as the three reads below are taken once each and would otherwise compare unpainted
  // pixels.
  ASSERT_TRUE(Leaves(32, 8, kWhite)) << "not painted";  // a put is done by the server at once
  const Rgb dark = Pixel(4, 8);
  const Rgb middle = Pixel(32, 8);
  const Rgb bright = Pixel(60, 8);
  EXPECT_LT(dark.g, middle.g);
  EXPECT_LT(middle.g, bright.g);
  // With neutral chroma the pixel has to be grey, so red and blue are held against its own green.
  EXPECT_TRUE(Near(middle, Rgb{middle.g, middle.g, middle.g}, 6)) << middle;
}

TEST_F(RenderTest, AResizedWindowGetsAScaledPictureAtTheNextFrame) {
  const Picture picture = Bars(64, 32);
  Surface(64, 32, picture);
  ASSERT_EQ(Show(picture), RENDIX_OK);
  // The surface is not made again, so the next DRAW_Display has to find the new size by itself.
  Resize(256, 128);
  ASSERT_EQ(Show(picture), RENDIX_OK);
  // This point is outside the old 64x32 window, and with 256 columns the edge is at 128. Red here
  // and blue at 250 show that the picture was stretched to the new size, not repeated at the old
  // one.
  EXPECT_TRUE(Becomes(100, 100, kRed)) << Pixel(100, 100);
  EXPECT_TRUE(Becomes(250, 120, kBlue)) << Pixel(250, 120);
}

TEST_F(RenderTest, RefreshRepaintsAClearedWindow) {
  const Picture picture = Bars(64, 32);
  Surface(64, 32, picture);
  // Before the first frame there is nothing to repaint, and the view says so with a code of its
  // own instead of succeeding.
  EXPECT_EQ(DRAW_RefreshBackSurface(view), RENDIX_ERR_NOTHING_SHOWN);
  ASSERT_EQ(Show(picture), RENDIX_OK);
  ASSERT_TRUE(Becomes(10, 10, kRed)) << Pixel(10, 10);  // before it is cleared
  ClearToWhite();
  // White read back here proves that the clearing took effect, so the red below can come from the
  // refresh alone and not from the first frame.
  ASSERT_TRUE(Near(Pixel(10, 10), kWhite)) << Pixel(10, 10);
  EXPECT_EQ(DRAW_RefreshBackSurface(view), RENDIX_OK);
  EXPECT_TRUE(Becomes(10, 10, kRed)) << Pixel(10, 10);
}

// What the latest call brought and how many calls there were. The record is copied, since the
// tests look at it after the draw function has returned.
struct Seen {
  RendixDrawInfo info{};
  DRAW_View view = nullptr;
  int calls = 0;
};

// user is the Seen that was registered along with this function. Nothing is locked, so a Seen
// belongs to one view, and a test with threads reads it after joining them.
void DRAW_CALL RecordDraw(DRAW_View view, void* drawValue, void* user) {
  auto* seen = static_cast<Seen*>(user);
  seen->info = *static_cast<const RendixDrawInfo*>(drawValue);
  seen->view = view;
  ++seen->calls;
  // The host draws on the picture.
  XFillRectangle(seen->info.display, seen->info.drawable, seen->info.gc, 0, 0, 4, 4);
}

TEST_F(RenderTest, TheDrawFunctionGetsTheRecordAfterEachFrame) {
  Seen seen;
  // Registered before the view has a surface: the function belongs to the view and has to outlast
  // the CreateSurface that follows.
  ASSERT_EQ(DRAW_RegisterDrawFun(view, RecordDraw, &seen), RENDIX_OK);
  const Picture picture = Bars(64, 32);
  Surface(96, 48, picture);
  ASSERT_EQ(Show(picture), RENDIX_OK);
  // Checked without waiting, so the draw function has to have run by the time DRAW_Display
  // returns.
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.view, view);
  EXPECT_NE(seen.info.display, nullptr);
  EXPECT_NE(seen.info.gc, nullptr);
  EXPECT_EQ(seen.info.drawable, window);
  // The record carries the window's size, 96x48, and not the 64x32 of the picture.
  EXPECT_EQ(seen.info.width, 96);
  EXPECT_EQ(seen.info.height, 48);
  // A refresh paints the window again, so the host has to get its turn again as well.
  DRAW_RefreshBackSurface(view);
  EXPECT_EQ(seen.calls, 2);
}

// Every column of the window is painted, at every width: libswscale's fast
// conversion goes in groups of pixels, and a row without room for the last
// group is left unconverted there.
struct SizeCase {
  int pictureWidth;
  int pictureHeight;
  int windowWidth;
  int windowHeight;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SizeCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const SizeCase& size, std::ostream* out) {
  *out << size.pictureWidth << "x" << size.pictureHeight << " in " << size.windowWidth << "x"
       << size.windowHeight;
}

class WindowSizeTest : public RenderTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(WindowSizeTest, TheLastColumnAndRowArePainted) {
  const SizeCase& size = GetParam();
  const Picture picture = Bars(size.pictureWidth, size.pictureHeight);
  Surface(size.windowWidth, size.windowHeight, picture);
  ASSERT_EQ(Show(picture), RENDIX_OK);
  // The last column and row count from 0: a window of 75x37 is read at column 74 and row 36. All
  // four corners are read, and the right edge at half height too, so an unpainted strip at the
  // right or the bottom shows up as a wrong colour.
  const int right = size.windowWidth - 1;
  const int bottom = size.windowHeight - 1;
  EXPECT_TRUE(Becomes(0, 0, kRed)) << Pixel(0, 0);
  EXPECT_TRUE(Becomes(right, size.windowHeight / 2, kBlue)) << Pixel(right, size.windowHeight / 2);
  EXPECT_TRUE(Becomes(right, bottom, kBlue)) << Pixel(right, bottom);
  EXPECT_TRUE(Becomes(0, bottom, kRed)) << Pixel(0, bottom);
}

// In the first three cases window and picture are the same size, so nothing is scaled, and their
// widths 66, 34 and 62 leave 2, 2 and 6 when divided by 8.
INSTANTIATE_TEST_SUITE_P(Sizes, WindowSizeTest,
                         testing::Values(SizeCase{66, 16, 66, 16},    // as decoded
                                         SizeCase{34, 10, 34, 10},    // as decoded
                                         SizeCase{62, 16, 62, 16},    // as decoded
                                         SizeCase{64, 32, 64, 32},    // whole groups
                                         SizeCase{64, 32, 75, 37},    // scaled up
                                         SizeCase{64, 32, 33, 17}));  // scaled down

// More views, each with a draw function that records what it gets; freed
// with the test.
class ViewsTest : public RenderTest {
 protected:
  // The extra views go before the base releases the library. A test may have freed one already;
  // the second DRAW_FreeView then answers with an error code, which is ignored here. The test's
  // own Seen objects are gone by this time, so nothing may call the draw functions any more.
  void TearDown() override {
    for (DRAW_View made : made_) {
      DRAW_FreeView(made);
    }
    RenderTest::TearDown();
  }
  // The library is given the address of seen, so seen must neither move nor end while the view can
  // still draw. The view has no surface until Bind. The checks are EXPECT because ASSERT cannot be
  // used in a function that returns a value.
  DRAW_View Recorded(Seen& seen) {
    DRAW_View made = nullptr;
    EXPECT_EQ(DRAW_AllocView(1, &made), RENDIX_OK);
    made_.push_back(made);
    EXPECT_EQ(DRAW_RegisterDrawFun(made, RecordDraw, &seen), RENDIX_OK);
    return made;
  }
  // Takes the window as an argument, as the member window can name just one of several. A fatal
  // failure here leaves Bind but not the test that called it.
  static void Bind(DRAW_View on, Window to, const Picture& picture) {
    const SurfaceDesc desc =
        Desc(static_cast<uint32_t>(picture.width), static_cast<uint32_t>(picture.height));
    ASSERT_EQ(DRAW_CreateSurface(on, reinterpret_cast<void*>(to), 1, &desc, 1, 0), RENDIX_OK);
  }
  static int32_t ShowOn(DRAW_View on, const Picture& picture) {
    const uint8_t* planes[3] = {picture.Y(), picture.U(), picture.V()};
    return DRAW_Display(on, planes, 1);
  }
  // Whether the window's changes queue events on the painters' connection
  // (the one looked for is taken from the queue).
  static bool PaintersHearOf(Window of) {
    Display* painters = x11::AcquireDisplay();
    // The round trip brings every event the server has already sent into this connection's queue,
    // and False keeps the events there. The check after it does not block, so without the round
    // trip a late event would pass for none.
    XSync(painters, False);
    XEvent event;
    const bool heard = XCheckWindowEvent(painters, of, StructureNotifyMask, &event) == True;
    x11::ReleaseDisplay(painters);
    return heard;
  }

  std::vector<DRAW_View> made_;
};

// The views share the process's connection, and whichever of them looks
// first takes a window's events from its queue: each still follows the size
// of its own window.
TEST_F(ViewsTest, ViewsOnOneConnectionFollowTheSizesOfTheirOwnWindows) {
  const Picture picture = Bars(64, 32);
  const Window shared = MakeWindow(64, 32);
  const Window alone = MakeWindow(48, 24);
  // Views 0 and 1 show in the first window and view 2 in this one.
  XMoveWindow(display, alone, 300, 0);  // clear of the other, which is read back
  Seen seen[3];
  const DRAW_View views[3] = {Recorded(seen[0]), Recorded(seen[1]), Recorded(seen[2])};
  const Window windows[3] = {shared, shared, alone};
  for (int i = 0; i < 3; ++i) {
    Bind(views[i], windows[i], picture);
  }
  struct Step {
    int sharedWidth, sharedHeight, aloneWidth, aloneHeight;
  };
  // The first step keeps the sizes the windows were made with, the second changes both windows.
  // The third changes the shared one alone, so view 2 gets no new event and has to remember 30x60.
  for (const Step& step : {Step{64, 32, 48, 24}, Step{100, 50, 30, 60}, Step{80, 90, 30, 60}}) {
    XResizeWindow(display, shared, step.sharedWidth, step.sharedHeight);
    XResizeWindow(display, alone, step.aloneWidth, step.aloneHeight);
    // The views paint over another connection. Waiting here makes sure that the server has done
    // the resizes before the first of them presents.
    XSync(display, False);
    // All three present before anything is checked. View 1 comes after view 0 has had its chance
    // to take the shared window's event from the queue, and must still know the new size.
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(ShowOn(views[i], picture), RENDIX_OK) << "view " << i;
    }
    for (int i = 0; i < 3; ++i) {
      const bool onShared = windows[i] == shared;
      EXPECT_EQ(seen[i].info.width, onShared ? step.sharedWidth : step.aloneWidth) << "view " << i;
      EXPECT_EQ(seen[i].info.height, onShared ? step.sharedHeight : step.aloneHeight)
          << "view " << i;
    }
    // Becomes, Pixel and Resize take no window and work on this member, which the last MakeWindow
    // left at the other window.
    window = shared;
    EXPECT_TRUE(Becomes(step.sharedWidth - 5, step.sharedHeight - 5, kBlue))
        << Pixel(step.sharedWidth - 5, step.sharedHeight - 5);
  }

  // The window is followed while a view shows in it, and once the last one
  // has gone its changes queue nothing on the connection.
  EXPECT_EQ(DRAW_ReleaseSurface(views[0]), RENDIX_OK);
  // View 0 has let go of the window while view 1 still shows in it, so this resize has to be
  // noticed.
  Resize(70, 40);
  EXPECT_EQ(ShowOn(views[1], picture), RENDIX_OK);
  EXPECT_EQ(seen[1].info.width, 70);
  EXPECT_EQ(DRAW_ReleaseSurface(views[1]), RENDIX_OK);
  // Now no view shows in the window. An event from this resize would mean that the connection
  // still listens to it, and nobody would be left to take such events from the queue.
  Resize(50, 30);
  EXPECT_FALSE(PaintersHearOf(shared));
}

// Threads present at once into windows of their own on the one connection
// while the windows are resized: every frame is shown, and the next frame
// after the resizes has each window's new size.
TEST_F(ViewsTest, ThreadsPresentingAtOnceFollowTheirOwnWindows) {
  constexpr int kThreads = 6;
  constexpr int kFrames = 40;
  const Picture picture = Bars(64, 32);
  // Arrays of a fixed size, so that the addresses handed to the draw functions stay good.
  std::array<Seen, kThreads> seen;
  std::array<DRAW_View, kThreads> views{};
  std::array<Window, kThreads> windows{};
  for (int i = 0; i < kThreads; ++i) {
    views[i] = Recorded(seen[i]);
    // From 40x30 for the first window to 80x50 for the sixth. The sizes set further down run from
    // 90x20 to 60x70, and for each window both width and height differ from the ones here.
    windows[i] = MakeWindow(40 + 8 * i, 30 + 4 * i);
    Bind(views[i], windows[i], picture);
  }
  std::array<int, kThreads> failed{};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is copied, as the loop goes on changing it while the threads run. The rest is
    // shared by reference without a lock, because each thread writes only to the elements at its
    // own index.
    threads.emplace_back([&, i] {
      for (int frame = 0; frame < kFrames; ++frame) {
        failed[i] += ShowOn(views[i], picture) != RENDIX_OK ? 1 : 0;
      }
    });
  }
  for (int i = 0; i < kThreads; ++i) {
    // These resizes race with the frames on purpose. Which frame first sees the new size is left
    // open, so no size is checked until the threads have ended.
    XResizeWindow(display, windows[i], 90 - 6 * i, 20 + 10 * i);
    XSync(display, False);
  }
  // Joining also makes what the threads wrote to seen and failed visible here.
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(failed[i], 0) << "view " << i;
    // One more frame, after the server has done every resize: this one has to have the new size.
    ASSERT_EQ(ShowOn(views[i], picture), RENDIX_OK) << "view " << i;
    EXPECT_EQ(seen[i].info.width, 90 - 6 * i) << "view " << i;
    EXPECT_EQ(seen[i].info.height, 20 + 10 * i) << "view " << i;
    // 40 frames from the thread and one from here make 41, so no frame may skip the draw function
    // or call it twice.
    EXPECT_EQ(seen[i].calls, kFrames + 1) << "view " << i;
  }
}

TEST_F(RenderTest, AWindowDestroyedUnderTheViewGivesAnErrorCode) {
  const Picture picture = Bars(64, 32);
  Surface(64, 32, picture);
  ASSERT_EQ(Show(picture), RENDIX_OK);
  XDestroyWindow(display, window);
  // Without this the view's connection could still find the window alive.
  XSync(display, False);
  window = 0;
  // Drawing to a window that is gone makes the X server send an error, and Xlib's default handler
  // for it ends the process. The library has to turn it into a return code instead.
  EXPECT_EQ(Show(picture), RENDIX_ERR_WINDOW_LOST);
  EXPECT_EQ(DRAW_RefreshBackSurface(view), RENDIX_ERR_WINDOW_LOST);
  // Letting go of the surface has to work all the same, or a host could not clean up after a lost
  // window.
  EXPECT_EQ(DRAW_ReleaseSurface(view), RENDIX_OK);
}

TEST_F(RenderTest, RefusalsHaveTheirCodes) {
  const Picture picture = Bars(64, 32);
  EXPECT_EQ(Show(picture), RENDIX_ERR_NO_SURFACE);
  EXPECT_EQ(DRAW_Display(nullptr, nullptr, 1), RENDIX_ERR_BAD_VIEW);
  // An address that no view was ever allocated at. It has to be refused by its value, as there is
  // no view behind it to look into.
  int stranger = 0;
  EXPECT_EQ(DRAW_RefreshBackSurface(&stranger), RENDIX_ERR_BAD_VIEW);
  MakeWindow(64, 32);
  const SurfaceDesc odd = Desc(64, 32, 9);
  EXPECT_EQ(DRAW_CreateSurface(view, reinterpret_cast<void*>(window), 1, &odd, 1, 0),
            RENDIX_ERR_UNSUPPORTED);
  // A good description, so that the null window is the one thing wrong with the call below.
  const SurfaceDesc good = Desc(64, 32, 3);
  EXPECT_EQ(DRAW_CreateSurface(view, nullptr, 1, &good, 1, 0), RENDIX_ERR_BAD_ARGUMENT);
  DRAW_View other = nullptr;
  ASSERT_EQ(DRAW_AllocView(1, &other), RENDIX_OK);
  EXPECT_EQ(DRAW_FreeView(other), RENDIX_OK);
  // The handle is stale now and has to be recognised as such. The fixtures' TearDown functions
  // count on this when a test has freed a view itself.
  EXPECT_EQ(DRAW_FreeView(other), RENDIX_ERR_BAD_VIEW);
}

// Calls on views from inside the draw function of one of them ("own"): each
// is answered at once, and the host still draws through what it was given.
constexpr Rgb kBlack{0, 0, 0};  // a new GC's foreground

// The calls in the tables below are plain function pointers, made from lambdas that capture
// nothing, so all they need is handed over in here.
struct Views {
  DRAW_View own;
  DRAW_View other;  // has a surface and a recording draw function
  Window window;    // own's
};

// The order in a case: inside runs within own's first draw, after runs on the test's thread once
// that frame is done, and both counts are read at the end.
struct ReentryCase {
  const char* name;
  int32_t (*inside)(const Views&);  // in own's first draw
  int32_t insideResult;
  int32_t (*after)(const Views&);  // once the frame's DRAW_Display returned
  int32_t afterResult;
  int ownDraws;    // own's draw function calls in all
  int otherDraws;  // other's
};

// The name alone also keeps the addresses of functions, which can change from run to run, out of
// the output.
void PrintTo(const ReentryCase& kase, std::ostream* out) { *out << kase.name; }

// At namespace scope, so that lambdas without captures can take its address.
constexpr SurfaceDesc kReentryDesc = Desc(64, 32);

// A free function for the same lambdas, which have no fixture to call Show on. The picture is made
// once and has the size kReentryDesc gives.
int32_t ShowBars(DRAW_View on) {
  static const Picture bars = Bars(64, 32);
  const uint8_t* planes[3] = {bars.Y(), bars.U(), bars.V()};
  return DRAW_Display(on, planes, 1);
}

struct Reentry {
  const ReentryCase* kase = nullptr;
  Views views{};
  int draws = 0;
  int32_t insideResult = -1;
};

void DRAW_CALL CallThenDraw(DRAW_View /*view*/, void* drawValue, void* user) {
  auto* reentry = static_cast<Reentry*>(user);
  // Counted before the call is made: if that call led to another draw of this view, it would be
  // the second one and would not call inside again.
  if (reentry->draws++ == 0) {
    reentry->insideResult = reentry->kase->inside(reentry->views);
  }
  // The record is read after the inside call on purpose. Display, drawable and GC have to stay
  // usable until this function returns, even if the view was freed or its surface released a
  // moment ago.
  const auto* info = static_cast<const RendixDrawInfo*>(drawValue);
  XFillRectangle(info->display, info->drawable, info->gc, 0, 0, 8, 8);
  // Sends the rectangle on its way now, as the test reads the pixel over a connection of its own.
  XFlush(info->display);
}

class ReentryTest : public ViewsTest, public testing::WithParamInterface<ReentryCase> {};

TEST_P(ReentryTest, ACallFromInsideTheDrawFunctionIsAnsweredAndTheHostStillDraws) {
  const ReentryCase& kase = GetParam();
  Seen otherSeen;
  const DRAW_View other = Recorded(otherSeen);
  // Has to come before Surface, which makes own's window and leaves it in the member window that
  // the Views below are built from. The temporary picture is needed for its size only.
  Bind(other, MakeWindow(32, 16), Bars(64, 32));
  const Picture picture = Bars(64, 32);
  Surface(64, 32, picture);
  Reentry reentry{&kase, Views{view, other, window}};
  ASSERT_EQ(DRAW_RegisterDrawFun(view, CallThenDraw, &reentry), RENDIX_OK);

  ASSERT_EQ(Show(picture), RENDIX_OK);
  EXPECT_EQ(reentry.insideResult, kase.insideResult);
  // Inside the 8x8 rectangle, where the picture itself is red: black can come from the host's
  // drawing alone.
  EXPECT_TRUE(Becomes(2, 2, kBlack)) << Pixel(2, 2);
  EXPECT_EQ(kase.after(reentry.views), kase.afterResult);
  EXPECT_EQ(reentry.draws, kase.ownDraws);
  EXPECT_EQ(otherSeen.calls, kase.otherDraws);
}

// The counts follow from the codes. After FreeView the refresh is refused, so own stays at 1.
// After RegisterDrawFun the refresh succeeds but has no function to call, so it is 1 again. A
// refused Display leaves the view working and the refresh draws a second time.
// DisplayOnAnotherView draws the other view once inside and once after, which makes 2.
INSTANTIATE_TEST_SUITE_P(
    Calls, ReentryTest,
    testing::Values(
        ReentryCase{"FreeView", [](const Views& v) { return DRAW_FreeView(v.own); }, RENDIX_OK,
                    [](const Views& v) { return DRAW_RefreshBackSurface(v.own); },
                    RENDIX_ERR_BAD_VIEW, 1, 0},
        ReentryCase{"ReleaseSurface", [](const Views& v) { return DRAW_ReleaseSurface(v.own); },
                    RENDIX_OK, [](const Views& v) { return DRAW_RefreshBackSurface(v.own); },
                    RENDIX_ERR_NO_SURFACE, 1, 0},
        ReentryCase{"CreateSurface",
                    [](const Views& v) {
                      return DRAW_CreateSurface(v.own, reinterpret_cast<void*>(v.window), 1,
                                                &kReentryDesc, 1, 0);
                    },
                    RENDIX_OK, [](const Views& v) { return DRAW_RefreshBackSurface(v.own); },
                    RENDIX_ERR_NOTHING_SHOWN, 1, 0},
        ReentryCase{"RegisterDrawFun",
                    [](const Views& v) { return DRAW_RegisterDrawFun(v.own, nullptr, nullptr); },
                    RENDIX_OK, [](const Views& v) { return DRAW_RefreshBackSurface(v.own); },
                    RENDIX_OK, 1, 0},
        ReentryCase{"Display", [](const Views& v) { return ShowBars(v.own); }, RENDIX_ERR_BUSY,
                    [](const Views& v) { return DRAW_RefreshBackSurface(v.own); }, RENDIX_OK, 2, 0},
        ReentryCase{"RefreshBackSurface",
                    [](const Views& v) { return DRAW_RefreshBackSurface(v.own); }, RENDIX_ERR_BUSY,
                    [](const Views& v) { return ShowBars(v.own); }, RENDIX_OK, 2, 0},
        ReentryCase{"DisplayOnAnotherView", [](const Views& v) { return ShowBars(v.other); },
                    RENDIX_OK, [](const Views& v) { return DRAW_RefreshBackSurface(v.other); },
                    RENDIX_OK, 1, 2},
        ReentryCase{"FreeAnotherView", [](const Views& v) { return DRAW_FreeView(v.other); },
                    RENDIX_OK, [](const Views& v) { return DRAW_RefreshBackSurface(v.other); },
                    RENDIX_ERR_BAD_VIEW, 1, 0}),
    [](const testing::TestParamInfo<ReentryCase>& named) { return std::string(named.param.name); });

// A draw function held until the test opens the gate; it then draws through
// what it was given and notes whether the other thread's call had returned.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
  // Atomic, because the calling thread sets it and the test's and the drawing thread read it, all
  // without the mutex.
  std::atomic<bool> callReturned{false};
  // Starts as true, so that a draw function that never ran fails the test.
  bool callReturnedDuringDraw = true;

  void Enter() {
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    changed.notify_all();
    // Waiting lets go of the mutex, so Open can take it. The condition covers a gate opened early
    // and a wake-up without cause, and the time limit keeps a gate that stays shut from hanging
    // the program.
    changed.wait_for(lock, std::chrono::seconds(20), [this] { return open; });
  }
  bool AwaitEntered() {
    std::unique_lock<std::mutex> lock(mutex);
    // False if no draw began within the time.
    return changed.wait_for(lock, std::chrono::seconds(20), [this] { return entered; });
  }
  void Open() {
    const std::lock_guard<std::mutex> lock(mutex);
    open = true;
    // Both waits share this one condition variable, so each change wakes whoever is there, and
    // each checks its own flag.
    changed.notify_all();
  }
};

void DRAW_CALL HeldDraw(DRAW_View /*view*/, void* drawValue, void* user) {
  auto* gate = static_cast<Gate*>(user);
  gate->Enter();
  const auto* info = static_cast<const RendixDrawInfo*>(drawValue);
  XFillRectangle(info->display, info->drawable, info->gc, 0, 0, 8, 8);
  XFlush(info->display);
  // Read last, after the drawing, so that it covers the whole time the draw function was busy.
  gate->callReturnedDuringDraw = gate->callReturned.load();
}

struct AcrossCase {
  const char* name;
  int32_t (*call)(const Views&);  // on another thread while the draw is held
  int32_t refreshAfter;           // own's RefreshBackSurface once both returned
};

void PrintTo(const AcrossCase& kase, std::ostream* out) { *out << kase.name; }

class AcrossThreadsTest : public RenderTest, public testing::WithParamInterface<AcrossCase> {};

TEST_P(AcrossThreadsTest, ACallFromAnotherThreadWaitsForTheDrawInProgress) {
  const AcrossCase& kase = GetParam();
  const Picture picture = Bars(64, 32);
  Surface(64, 32, picture);
  // Outlives both threads, which are joined before the test ends.
  Gate gate;
  ASSERT_EQ(DRAW_RegisterDrawFun(view, HeldDraw, &gate), RENDIX_OK);
  int32_t shown = -1;
  // On a thread of its own, since DRAW_Display does not return before the gate is opened.
  std::thread drawing([&] { shown = Show(picture); });
  // The other call may start only once the draw is under way; otherwise it could get in first and
  // leave nothing to show.
  EXPECT_TRUE(gate.AwaitEntered());
  int32_t called = -1;
  std::thread calling([&] {
    called = kase.call(Views{view, nullptr, window});
    gate.callReturned = true;
  });
  // The check expects the time to run out: for 300 ms the call must not come back, so each passing
  // case takes at least that long.
  EXPECT_FALSE(testing_support::Eventually([&] { return gate.callReturned.load(); },
                                           std::chrono::milliseconds(300)));
  // Must come before the joins. The drawing thread waits for the gate and the calling thread for
  // the drawing one.
  gate.Open();
  drawing.join();
  calling.join();
  EXPECT_EQ(shown, RENDIX_OK);
  EXPECT_EQ(called, RENDIX_OK);
  EXPECT_FALSE(gate.callReturnedDuringDraw);
  EXPECT_TRUE(Becomes(2, 2, kBlack)) << Pixel(2, 2);
  // The call that waited has to have done its work afterwards: the view is gone, has no surface,
  // or has a new one with nothing shown yet.
  EXPECT_EQ(DRAW_RefreshBackSurface(view), kase.refreshAfter);
}

// The calls use own only, as the test passes a null other. After FreeView the fixture's view is
// stale; TearDown frees it once more and ignores the refusal.
INSTANTIATE_TEST_SUITE_P(
    Calls, AcrossThreadsTest,
    testing::Values(AcrossCase{"FreeView", [](const Views& v) { return DRAW_FreeView(v.own); },
                               RENDIX_ERR_BAD_VIEW},
                    AcrossCase{"ReleaseSurface",
                               [](const Views& v) { return DRAW_ReleaseSurface(v.own); },
                               RENDIX_ERR_NO_SURFACE},
                    AcrossCase{"CreateSurface",
                               [](const Views& v) {
                                 return DRAW_CreateSurface(v.own, reinterpret_cast<void*>(v.window),
                                                           1, &kReentryDesc, 1, 0);
                               },
                               RENDIX_ERR_NOTHING_SHOWN}),
    [](const testing::TestParamInfo<AcrossCase>& named) { return std::string(named.param.name); });

}  // namespace
