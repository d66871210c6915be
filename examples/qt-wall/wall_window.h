// The video wall: a grid of cells in a tab of the main window, one channel
// per cell, a toolbar acting on the selected cell, and a digital zoom window
// that follows the selection.
//
// Each channel plays into its cell's native window for as long as it runs.
// Qt owns those windows and changes them as the user works (resizes, hides,
// undocks, docks, minimises); the plugin follows on its own X connection,
// so none of that needs code here. The one rule: stop the channel before
// the window it plays into is destroyed (CloseCell, ~WallWindow). A window
// destroyed under a playing channel is reported by the plugin as a display
// error, and the wall then frees that channel (CheckChannels).
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <vector>

#include "cell_widget.h"
#include "channel.h"
#include "wall_options.h"
#include "zoom_window.h"

class QGridLayout;
class QSlider;
class QTabWidget;

namespace qtwall {

class WallWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit WallWindow(const WallOptions& options, QWidget* parent = nullptr);
  // Stops every channel before Qt destroys the windows they play into.
  ~WallWindow() override;
  WallWindow(const WallWindow&) = delete;
  WallWindow& operator=(const WallWindow&) = delete;

  // Opens every source and plays it into its cell; a channel that fails
  // shows why in its cell. False when any failed.
  bool StartChannels();

  int CellCount() const { return static_cast<int>(channels_.size()); }
  // Null once the cell's widget was destroyed.
  CellWidget* Cell(int index) const { return cells_[static_cast<size_t>(index)]; }
  Channel& ChannelOf(int index) const { return *channels_[static_cast<size_t>(index)]; }
  ZoomWindow* Zoom() const { return zoom_; }
  QTabWidget* Tabs() const { return tabs_; }
  int Selected() const { return selected_; }
  // A channel that could not start, or whose window went while it played.
  bool Failed(int index) const { return failed_[static_cast<size_t>(index)]; }
  bool AnyFailed() const;

  void Select(int index);
  // Shows or hides the digital zoom window of the selected cell.
  void ShowZoom(bool shown);
  // Takes a cell out of the grid into a top-level window of its own (full
  // screen or not), and puts it back where it was.
  void Undock(int index, bool fullScreen = false);
  void Dock(int index);
  bool Docked(int index) const;
  void SetCellHidden(int index, bool hidden);
  // Swaps the places of the two cells: the channel of `from` is then seen
  // where `to` was. Both must be docked.
  void MoveChannel(int from, int to);
  // Closes a cell the right way: its channel stops, then its window goes.
  void CloseCell(int index);
  // Frees the channels whose window has gone (see the header comment).
  void CheckChannels();

 signals:
  void channelFailed(int index);

 private:
  void BuildToolbar();
  void BuildGrid();
  void ConnectCell(CellWidget* cell);
  void PlaceInGrid(CellWidget* cell, int slot);
  void UpdateStatus();
  QString StatusLine(int index, const ChannelStatus& status) const;
  Channel* SelectedChannel() const;
  void ChooseRegion(int index, const QRectF& region);
  void Repaint(int index);
  void ZoomRepaint();

  const WallOptions options_;
  QTabWidget* tabs_ = nullptr;
  QWidget* gridPage_ = nullptr;
  QGridLayout* grid_ = nullptr;
  QSlider* seek_ = nullptr;
  ZoomWindow* zoom_ = nullptr;
  std::vector<std::unique_ptr<Channel>> channels_;
  std::vector<QPointer<CellWidget>> cells_;
  std::vector<int> slotOf_;  // the grid place of each cell, row * columns + column
  std::vector<bool> failed_;
  std::vector<int64_t> lastShown_;
  std::vector<int> stalledTicks_;
  int columns_ = 1;
  int selected_ = 0;
  int zoomed_ = -1;  // the channel drawing into the zoom window
  QTimer statusTimer_;
};

}  // namespace qtwall
