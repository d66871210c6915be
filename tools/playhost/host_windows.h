// The host's own X11 windows: one top-level window holding a grid of cells,
// each a child window that the plugin plays into, with a label above it.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace playhost {

// Pixels read back from a window, 8-bit RGB rows.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// A key from a window, as the terminal would give it.
struct WindowKey {
  int code = 0;  // see terminal.h: a character or one of the Key values
};

class HostWindows {
 public:
  HostWindows() = default;
  ~HostWindows();
  HostWindows(const HostWindows&) = delete;
  HostWindows& operator=(const HostWindows&) = delete;

  // Opens the display; false when there is none.
  bool Open(std::string* error);
  // Makes the main window with one cell per label and waits until all are
  // shown.
  bool Create(const std::vector<std::string>& labels, int cellWidth, int cellHeight,
              std::string* error);

  size_t Cells() const { return cells_.size(); }
  Window Cell(size_t index) const { return cells_[index].window; }
  Window Main() const { return main_; }
  void SetLabel(size_t index, const std::string& text);
  const std::string& Label(size_t index) const { return cells_[index].label; }

  // Handles the pending events; returns the keys pressed in the windows.
  // closed becomes true when the window manager asked to close.
  std::vector<int> Poll(bool* closed);

  // The pixels of the window's part that is on the screen now (children
  // included). False, with the reason in error, when no part of it is shown
  // or the server refuses the read: never an end of the program.
  bool Capture(Window window, RgbImage* image, std::string* error) const;

 private:
  // A rectangle in a window's own coordinates.
  struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };
  struct CellWindow {
    Window window = 0;
    std::string label;
    int x = 0;
    int y = 0;
  };
  void Layout(int width, int height);
  void DrawLabels();
  bool WaitMapped(Window window);
  // The part of the window inside all of its ancestors, the screen included:
  // the part that XGetImage can read. False when there is none.
  bool VisibleArea(Window window, Area* area, std::string* error) const;

  Display* display_ = nullptr;
  Window main_ = 0;
  GC gc_ = nullptr;
  Atom deleteWindow_ = 0;
  std::vector<CellWindow> cells_;
  int columns_ = 1;
  int cellWidth_ = 0;
  int cellHeight_ = 0;
};

}  // namespace playhost
