/*
 * Builds a grid of X11 child windows in one top-level window, turns key events into terminal key
 * codes, and reads pixels back. Open must succeed before Create, Poll or Capture, as it makes the
 * connection and installs the process-wide error handler that the destructor gives back. Create
 * sizes the grid; Poll runs Layout and DrawLabels again when the window is resized or uncovered.
 * Capture clips the window with VisibleArea before it reads, and an ErrorTrap around both turns an
 * X error into a false result.
 */
#include "host_windows.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include "terminal.h"

namespace playhost {
namespace {

constexpr int kMargin = 6;
constexpr int kLabelHeight = 18;

// X errors of the host's own requests. Xlib has one error handler for the
// whole process, and its default one ends the program with exit() while the
// plugin's threads still run. While an ErrorTrap is set on a thread for a
// display, the errors of that display are recorded; any other error goes on
// to the handler that was there before (the plugin's, which passes on what
// it does not trap itself).
class ErrorTrap;
thread_local ErrorTrap* t_trap = nullptr;
// Atomic because Handle reads it without g_handlerLock: an error can come in on any thread that
// uses Xlib.
std::atomic<XErrorHandler> g_previousHandler{nullptr};
std::mutex g_handlerLock;
int g_handlerUsers = 0;

// Traps nest: each remembers the one set before it on its thread and puts it back, so they must
// end in reverse order on the thread that made them, as local variables do.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display) : display_(display), outer_(t_trap) {
    XSync(display_, False);  // errors of earlier requests are not this trap's
    t_trap = this;
  }
  ~ErrorTrap() { t_trap = outer_; }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // The first error of the requests sent since the trap was set, 0 if none.
  int Sync() {
    // Requests are buffered and their errors come back later, so only a round trip shows how all
    // requests so far ended.
    XSync(display_, False);
    return errorCode_;
  }

  static int Handle(Display* display, XErrorEvent* event) {
    ErrorTrap* trap = t_trap;
    if (trap != nullptr && trap->display_ == display) {
      if (trap->errorCode_ == 0) {
        trap->errorCode_ = event->error_code;
      }
      return 0;
    }
    const XErrorHandler previous = g_previousHandler.load();
    return previous != nullptr ? previous(display, event) : 0;
  }

 private:
  Display* display_;
  ErrorTrap* outer_;
  int errorCode_ = 0;
};

void HoldErrorHandler() {
  std::lock_guard<std::mutex> lock(g_handlerLock);
  if (g_handlerUsers++ == 0) {
    g_previousHandler.store(XSetErrorHandler(ErrorTrap::Handle));
  }
}

void ReleaseErrorHandler() {
  std::lock_guard<std::mutex> lock(g_handlerLock);
  if (--g_handlerUsers == 0) {
    // Xlib cannot show the current handler without setting another, so the old one goes in first
    // and the one it replaced is looked at.
    const XErrorHandler current = XSetErrorHandler(g_previousHandler.load());
    if (current != ErrorTrap::Handle) {
      XSetErrorHandler(current);  // installed over ours: it stays, and may pass on to ours
    }
  }
}

std::string ErrorText(Display* display, int code) {
  char text[128] = {};
  XGetErrorText(display, code, text, sizeof text);
  return text;
}

struct ImageDestroyer {
  // Frees the pixels along with the structure. unique_ptr does not call this for null, which
  // XGetImage returns on failure.
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDestroyer>;

// The parent of a window, 0 on failure.
Window Parent(Display* display, Window window) {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) {
    return 0;
  }
  if (children != nullptr) {
    XFree(children);
  }
  return parent;
}

// Counts the zero bits below a colour mask: 0xff00 gives 8. A mask of 0 gives 0; without the first
// test the loop would never end on it.
int Shift(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1UL) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// Keys without a code of their own count only when they gave one byte of text. 0 means no key, as
// for Shift alone, and Poll drops it.
int KeyCode(KeySym symbol, const char* text, int length) {
  switch (symbol) {
    case XK_Left:
      return kKeyLeft;
    case XK_Right:
      return kKeyRight;
    case XK_Up:
      return kKeyUp;
    case XK_Down:
      return kKeyDown;
    case XK_Tab:
      return '\t';
    case XK_Escape:
      return kKeyEscape;
    default:
      return length == 1 ? static_cast<unsigned char>(text[0]) : 0;
  }
}

}  // namespace

HostWindows::~HostWindows() {
  if (display_ == nullptr) {
    return;
  }
  if (gc_ != nullptr) {
    XFreeGC(display_, gc_);
  }
  if (main_ != 0) {
    XDestroyWindow(display_, main_);
  }
  // Closing still sends the last requests and can bring back their errors, so the handler is
  // released only afterwards.
  XCloseDisplay(display_);
  ReleaseErrorHandler();
}

bool HostWindows::Open(std::string* error) {
  // A busy server refuses a connection now and then: try a few times.
  for (int attempt = 0; attempt < 40 && display_ == nullptr; ++attempt) {
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (display_ == nullptr) {
    *error = "no X display (is DISPLAY set?)";
    return false;
  }
  // Held only after success, as the destructor releases it only when there is a display.
  HoldErrorHandler();
  return true;
}

bool HostWindows::Create(const std::vector<std::string>& labels, int cellWidth, int cellHeight,
                         std::string* error) {
  const int count = static_cast<int>(labels.size());
  // As near to a square as the count allows: 5 labels give ceil(2.24) = 3 columns and (5 + 3 - 1)
  // / 3 = 2 rows.
  columns_ = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count)))));
  const int rows = (count + columns_ - 1) / columns_;
  cellWidth_ = cellWidth;
  cellHeight_ = cellHeight;
  const int screen = DefaultScreen(display_);
  // A grid larger than the screen is fitted to it, as a window manager would
  // fit it: the cells shrink and every one of them stays on the screen.
  const int width =
      std::min(kMargin + columns_ * (cellWidth + kMargin), DisplayWidth(display_, screen));
  const int height = std::min(kMargin + rows * (kLabelHeight + cellHeight + kMargin),
                              DisplayHeight(display_, screen));
  const unsigned long dark = 0x202428;
  main_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0,
                              static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                              BlackPixel(display_, screen), dark);
  XStoreName(display_, main_, "playhost");
  XSelectInput(display_, main_, ExposureMask | KeyPressMask | StructureNotifyMask);
  deleteWindow_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
  // Makes the window manager send a message on close, which Poll reports, rather than cut the
  // connection.
  XSetWMProtocols(display_, main_, &deleteWindow_, 1);
  gc_ = XCreateGC(display_, main_, 0, nullptr);
  XSetForeground(display_, gc_, 0xe0e0e0);
  for (const std::string& label : labels) {
    CellWindow cell;
    cell.label = label;
    cell.window = XCreateSimpleWindow(display_, main_, 0, 0, static_cast<unsigned>(cellWidth),
                                      static_cast<unsigned>(cellHeight), 0,
                                      BlackPixel(display_, screen), BlackPixel(display_, screen));
    XSelectInput(display_, cell.window, KeyPressMask | StructureNotifyMask);
    cells_.push_back(cell);
  }
  // Needs cells_ and columns_ filled. The cells were all made at 0,0 and get their places before
  // they are shown.
  Layout(width, height);
  // The cells are mapped first but become viewable only with their parent, so the waiting starts
  // after both calls.
  XMapSubwindows(display_, main_);
  XMapWindow(display_, main_);
  for (const CellWindow& cell : cells_) {
    if (!WaitMapped(cell.window)) {
      *error = "a window was not shown";
      return false;
    }
  }
  if (!WaitMapped(main_)) {
    *error = "the main window was not shown";
    return false;
  }
  XSync(display_, False);
  DrawLabels();
  return true;
}

// Asks the server every 5 ms, for up to 5 seconds per window. Each question also sends out the
// buffered map requests, and the events stay queued for Poll.
bool HostWindows::WaitMapped(Window window) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display_, window, &attributes) != 0 &&
        attributes.map_state == IsViewable) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Undoes the size sum of Create: a height of 594 with 2 rows gives (594 - 6) / 2 - 6 - 18 = 270.
// What the divisions leave over stays as space at the right and bottom.
void HostWindows::Layout(int width, int height) {
  const int count = static_cast<int>(cells_.size());
  const int rows = (count + columns_ - 1) / columns_;
  // X refuses a window of size 0, and a small main window would even make these negative. At the
  // minimum of 16 the cells may run past its edge instead.
  const int cellWidth = std::max(16, (width - kMargin) / columns_ - kMargin);
  const int cellHeight = std::max(16, (height - kMargin) / rows - kMargin - kLabelHeight);
  for (int i = 0; i < count; ++i) {
    CellWindow& cell = cells_[static_cast<size_t>(i)];
    cell.x = kMargin + (i % columns_) * (cellWidth + kMargin);
    cell.y = kMargin + (i / columns_) * (kLabelHeight + cellHeight + kMargin);
    XMoveResizeWindow(display_, cell.window, cell.x, cell.y + kLabelHeight,
                      static_cast<unsigned>(cellWidth), static_cast<unsigned>(cellHeight));
  }
  cellWidth_ = cellWidth;
  cellHeight_ = cellHeight;
}

void HostWindows::DrawLabels() {
  // Removes the old texts; the cells keep their pictures, as clearing a window leaves its children
  // alone.
  XClearWindow(display_, main_);
  for (const CellWindow& cell : cells_) {
    XDrawString(display_, main_, gc_, cell.x + 2, cell.y + kLabelHeight - 5, cell.label.c_str(),
                static_cast<int>(cell.label.size()));
  }
  XFlush(display_);
}

// An unchanged text draws nothing, so frequent calls cost little; an index past the end is
// ignored.
void HostWindows::SetLabel(size_t index, const std::string& text) {
  if (index < cells_.size() && cells_[index].label != text) {
    cells_[index].label = text;
    DrawLabels();
  }
}

// Takes what is queued and does not wait for more. closed is only ever set to true here, so the
// caller must start it as false.
std::vector<int> HostWindows::Poll(bool* closed) {
  std::vector<int> keys;
  bool relabel = false;
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    // One exposure can come as several rectangles; count is 0 in the last of them.
    if (event.type == Expose && event.xexpose.window == main_ && event.xexpose.count == 0) {
      relabel = true;
    } else if (event.type == ConfigureNotify && event.xconfigure.window == main_) {
      Layout(event.xconfigure.width, event.xconfigure.height);
      relabel = true;
    } else if (event.type == KeyPress) {
      char text[8] = {};
      KeySym symbol = 0;
      const int length = XLookupString(&event.xkey, text, sizeof text, &symbol, nullptr);
      const int code = KeyCode(symbol, text, length);
      if (code != 0) {
        keys.push_back(code);
      }
    } else if (event.type == ClientMessage &&
               static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow_) {
      *closed = true;
    }
  }
  if (relabel) {
    DrawLabels();
  }
  return keys;
}

bool HostWindows::VisibleArea(Window window, Area* area, std::string* error) const {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display_, window, &attributes) == 0) {
    *error = "no such window";
    return false;
  }
  if (attributes.map_state != IsViewable) {
    *error = "the window is not shown (unmapped or iconified)";
    return false;
  }
  // The window's rectangle clipped by each ancestor in turn; offset is where
  // the window's origin lies inside the ancestor reached.
  int left = 0;
  int top = 0;
  int right = attributes.width;
  int bottom = attributes.height;
  int offsetX = 0;
  int offsetY = 0;
  Window current = window;
  XWindowAttributes currentAttributes = attributes;
  // A window 480 wide at x -100 in its parent has offsetX -100, so left becomes 100, right stays
  // 480 and 380 columns remain. Other windows lying over it are not taken into account.
  while (current != attributes.root) {
    // A position in X is that of the border's outer corner, so the border is added to reach the
    // inside. These are still the attributes of the window being left; the parent's replace them
    // below.
    offsetX += currentAttributes.x + currentAttributes.border_width;
    offsetY += currentAttributes.y + currentAttributes.border_width;
    current = Parent(display_, current);
    if (current == 0 || XGetWindowAttributes(display_, current, &currentAttributes) == 0) {
      *error = "the window's parent is gone";
      return false;
    }
    left = std::max(left, -offsetX);
    top = std::max(top, -offsetY);
    right = std::min(right, currentAttributes.width - offsetX);
    bottom = std::min(bottom, currentAttributes.height - offsetY);
  }
  if (right <= left || bottom <= top) {
    *error = "the window is off the screen";
    return false;
  }
  *area = Area{left, top, right - left, bottom - top};
  return true;
}

bool HostWindows::Capture(Window window, RgbImage* image, std::string* error) const {
  // Set before VisibleArea, whose queries also raise an X error when the window is gone.
  ErrorTrap trap(display_);
  Area area;
  if (!VisibleArea(window, &area, error)) {
    return false;
  }
  // The window can change between the look and the read: an error of the
  // read is caught all the same.
  ImagePtr pixels(XGetImage(display_, window, area.x, area.y, static_cast<unsigned>(area.width),
                            static_cast<unsigned>(area.height), AllPlanes, ZPixmap));
  const int code = trap.Sync();
  if (code != 0 || pixels == nullptr) {
    *error = "cannot read the window: " +
             (code != 0 ? ErrorText(display_, code) : std::string("no picture"));
    return false;
  }
  image->width = area.width;
  image->height = area.height;
  image->rgb.resize(static_cast<size_t>(image->width) * image->height * 3);
  // A mask of 0xff00 and the pixel 0x123456 give 0x3400 >> 8 = 0x34 for that colour.
  const int redShift = Shift(pixels->red_mask);
  const int greenShift = Shift(pixels->green_mask);
  const int blueShift = Shift(pixels->blue_mask);
  uint8_t* out = image->rgb.data();
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const unsigned long value = XGetPixel(pixels.get(), x, y);
      *out++ = static_cast<uint8_t>((value & pixels->red_mask) >> redShift);
      *out++ = static_cast<uint8_t>((value & pixels->green_mask) >> greenShift);
      *out++ = static_cast<uint8_t>((value & pixels->blue_mask) >> blueShift);
    }
  }
  return true;
}

}  // namespace playhost
