#include "wall_window.h"

#include <QAction>
#include <QGridLayout>
#include <QLabel>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>

#include <cmath>

namespace qtwall {
namespace {

constexpr int kStatusEveryMs = 250;
// A playing channel whose pictures stopped for this many status ticks is
// asked to repaint, which tells whether its window still exists.
constexpr int kStalledTicks = 4;
constexpr int kSeekSteps = 1000;

QString Seconds(uint64_t ms) { return QString::number(static_cast<double>(ms) / 1000.0, 'f', 2); }

}  // namespace

WallWindow::WallWindow(const WallOptions& options, QWidget* parent)
    : QMainWindow(parent), options_(options) {
  setWindowTitle(tr("Video wall"));
  const int count = options_.cells > 0 ? options_.cells : static_cast<int>(options_.sources.size());
  for (int i = 0; i < count; ++i) {
    channels_.push_back(std::make_unique<Channel>(
        options_.sources[static_cast<size_t>(i) % options_.sources.size()]));
  }
  failed_.assign(static_cast<size_t>(count), false);
  lastShown_.assign(static_cast<size_t>(count), 0);
  stalledTicks_.assign(static_cast<size_t>(count), 0);
  BuildGrid();
  BuildToolbar();
  zoom_ = new ZoomWindow(this);
  connect(zoom_->Surface(), &VideoSurface::repaintNeeded, this, &WallWindow::ZoomRepaint);
  connect(zoom_, &ZoomWindow::closed, this, [this] { ShowZoom(false); });
  resize(options_.width, options_.height);
  connect(&statusTimer_, &QTimer::timeout, this, &WallWindow::UpdateStatus);
  statusTimer_.start(kStatusEveryMs);
}

WallWindow::~WallWindow() {
  statusTimer_.stop();
  // Leave the zoom and stop each channel while its windows still exist.
  for (const std::unique_ptr<Channel>& channel : channels_) {
    channel->Stop();
  }
  for (const QPointer<CellWidget>& cell : cells_) {
    if (cell != nullptr && cell->parent() == nullptr) {
      delete cell.data();  // undocked: no parent deletes it
    }
  }
}

void WallWindow::BuildGrid() {
  tabs_ = new QTabWidget(this);
  gridPage_ = new QWidget(tabs_);
  grid_ = new QGridLayout(gridPage_);
  grid_->setContentsMargins(2, 2, 2, 2);
  grid_->setSpacing(2);
  columns_ = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(CellCount()))));
  for (int i = 0; i < CellCount(); ++i) {
    auto* cell = new CellWidget(i, gridPage_);
    cells_.emplace_back(cell);
    slotOf_.push_back(i);
    PlaceInGrid(cell, i);
    ConnectCell(cell);
  }
  tabs_->addTab(gridPage_, tr("Wall"));
  // A second page: switching to it hides every cell, as tabbed clients do.
  auto* notes = new QLabel(tr("Cells keep playing while this page is shown."), tabs_);
  notes->setAlignment(Qt::AlignCenter);
  tabs_->addTab(notes, tr("Notes"));
  setCentralWidget(tabs_);
  Select(0);
}

void WallWindow::PlaceInGrid(CellWidget* cell, int slot) {
  grid_->addWidget(cell, slot / columns_, slot % columns_);
}

void WallWindow::ConnectCell(CellWidget* cell) {
  const int index = cell->Index();
  VideoSurface* surface = cell->Surface();
  connect(cell, &CellWidget::selected, this, &WallWindow::Select);
  connect(cell, &CellWidget::channelDropped, this, &WallWindow::MoveChannel);
  connect(cell, &CellWidget::dockRequested, this, &WallWindow::Dock);
  connect(surface, &VideoSurface::repaintNeeded, this, [this, index] { Repaint(index); });
  connect(surface, &VideoSurface::regionChosen, this,
          [this, index](QRectF region) { ChooseRegion(index, region); });
  connect(surface, &VideoSurface::regionReset, this,
          [this, index] { ChannelOf(index).ResetRegion(); });
  connect(surface, &VideoSurface::doubleClicked, this, [this, index] {
    if (Docked(index)) {
      Undock(index, true);
    } else {
      Dock(index);
    }
  });
}

void WallWindow::BuildToolbar() {
  QToolBar* bar = addToolBar(tr("Controls"));
  const auto onSelected = [this](auto control) {
    return [this, control] {
      if (Channel* channel = SelectedChannel()) {
        control(*channel);
      }
    };
  };
  bar->addAction(tr("Pause"), this, onSelected([](Channel& c) { c.SetPaused(!c.Paused()); }));
  bar->addAction(tr("Step"), this, onSelected([](Channel& c) { c.StepForward(); }));
  bar->addAction(tr("Step back"), this, onSelected([](Channel& c) { c.StepBack(); }));
  seek_ = new QSlider(Qt::Horizontal, bar);
  seek_->setRange(0, kSeekSteps);
  seek_->setToolTip(tr("Position of the selected file"));
  connect(seek_, &QSlider::sliderReleased, this, [this] {
    if (Channel* channel = SelectedChannel()) {
      channel->SeekTo(static_cast<float>(seek_->value()) / kSeekSteps);
    }
  });
  bar->addWidget(seek_);
  bar->addAction(tr("Whole picture"), this, onSelected([](Channel& c) { c.ResetRegion(); }));
  QAction* zoom = bar->addAction(tr("Zoom window"));
  zoom->setCheckable(true);
  connect(zoom, &QAction::toggled, this, &WallWindow::ShowZoom);
  bar->addAction(tr("Snapshot"), this, [this] {
    Channel* channel = SelectedChannel();
    const std::string file =
        channel != nullptr
            ? channel->Snapshot(options_.snapshotFolder, "cell" + std::to_string(selected_))
            : std::string();
    statusBar()->showMessage(file.empty() ? tr("no snapshot taken")
                                          : tr("snapshot %1").arg(QString::fromStdString(file)),
                             5000);
  });
  bar->addAction(tr("Undock"), this, [this] {
    if (Docked(selected_)) {
      Undock(selected_);
    } else {
      Dock(selected_);
    }
  });
  bar->addAction(tr("Close cell"), this, [this] { CloseCell(selected_); });
}

bool WallWindow::StartChannels() {
  bool all = true;
  for (int i = 0; i < CellCount(); ++i) {
    // winId() makes the native window now; the plugin paints it once the X
    // server has it, and follows its size from then on.
    if (!ChannelOf(i).Start(Cell(i)->Surface()->PlayTarget())) {
      failed_[static_cast<size_t>(i)] = true;
      all = false;
    }
  }
  UpdateStatus();
  return all;
}

bool WallWindow::AnyFailed() const {
  for (const bool failed : failed_) {
    if (failed) {
      return true;
    }
  }
  return false;
}

Channel* WallWindow::SelectedChannel() const {
  Channel& channel = ChannelOf(selected_);
  return channel.Playing() ? &channel : nullptr;
}

void WallWindow::Select(int index) {
  if (index < 0 || index >= CellCount()) {
    return;
  }
  for (int i = 0; i < CellCount(); ++i) {
    if (Cell(i) != nullptr) {
      Cell(i)->SetSelected(i == index);
    }
  }
  selected_ = index;
  if (zoom_ != nullptr && zoom_->isVisible()) {
    ShowZoom(true);  // the zoom follows the selection
  }
}

// Leaving the zoom also resets the old cell's display region to the whole
// picture: the plugin ties the two together.
void WallWindow::ShowZoom(bool shown) {
  if (zoomed_ >= 0 && (!shown || zoomed_ != selected_)) {
    ChannelOf(zoomed_).LeaveZoom();
    zoomed_ = -1;
  }
  if (!shown) {
    zoom_->hide();
    return;
  }
  zoom_->setWindowTitle(tr("Digital zoom: cell %1").arg(selected_));
  zoom_->show();
  if (zoomed_ != selected_ && ChannelOf(selected_).EnterZoom(zoom_->Surface()->PlayTarget()) == 0) {
    zoomed_ = selected_;
  }
}

void WallWindow::ZoomRepaint() {
  if (zoomed_ >= 0) {
    ChannelOf(zoomed_).Refresh();  // repaints the play window, then the zoom view
  }
}

// A drag on the picture chooses part of what the cell shows now.
void WallWindow::ChooseRegion(int index, const QRectF& region) {
  const DisplayZoomParam param{static_cast<float>(region.x()),
                               static_cast<float>(region.y()),
                               static_cast<float>(region.width()),
                               static_cast<float>(region.height()),
                               1,
                               0,
                               {0, 0}};
  ChannelOf(index).SetRegion(param);
}

// An exposed window holds nothing until the plugin paints it: a paused
// picture is painted again only when asked, a playing one with its next
// picture anyway.
void WallWindow::Repaint(int index) {
  Channel& channel = ChannelOf(index);
  if (channel.Playing() && channel.Paused()) {
    channel.Refresh();
  }
}

bool WallWindow::Docked(int index) const {
  CellWidget* cell = Cell(index);
  return cell != nullptr && !cell->isWindow();
}

// The cell's native window is kept and reparented by Qt: the channel plays
// on into the same window, now a top-level one.
void WallWindow::Undock(int index, bool fullScreen) {
  CellWidget* cell = Cell(index);
  if (cell == nullptr || !Docked(index)) {
    return;
  }
  const QRect onScreen(cell->mapToGlobal(QPoint(0, 0)), cell->size());
  grid_->removeWidget(cell);
  cell->setParent(nullptr, Qt::Window);
  cell->setGeometry(onScreen.translated(onScreen.width() / 2, onScreen.height() / 2));
  if (fullScreen) {
    // The whole screen also where no window manager does it for Qt.
    cell->setGeometry(screen()->geometry());
    cell->showFullScreen();
  } else {
    cell->show();
  }
}

void WallWindow::Dock(int index) {
  CellWidget* cell = Cell(index);
  if (cell == nullptr || Docked(index)) {
    return;
  }
  cell->setWindowState(Qt::WindowNoState);
  cell->setParent(gridPage_);  // a child again: the window type goes
  PlaceInGrid(cell, slotOf_[static_cast<size_t>(index)]);
  cell->show();
}

void WallWindow::SetCellHidden(int index, bool hidden) {
  if (CellWidget* cell = Cell(index)) {
    cell->setVisible(!hidden);
  }
}

void WallWindow::MoveChannel(int from, int to) {
  if (from == to || !Docked(from) || !Docked(to)) {
    return;
  }
  std::swap(slotOf_[static_cast<size_t>(from)], slotOf_[static_cast<size_t>(to)]);
  grid_->removeWidget(Cell(from));
  grid_->removeWidget(Cell(to));
  PlaceInGrid(Cell(from), slotOf_[static_cast<size_t>(from)]);
  PlaceInGrid(Cell(to), slotOf_[static_cast<size_t>(to)]);
}

void WallWindow::CloseCell(int index) {
  if (zoomed_ == index) {
    ShowZoom(false);
  }
  ChannelOf(index).Stop();  // before the window goes
  delete Cell(index);
}

// A window destroyed under a playing channel: the pictures stop coming, and
// the repaint CheckDisplay asks for fails with PLAY_ERR_DECODER_DISPLAY.
// That channel is freed; the others play on.
void WallWindow::CheckChannels() {
  for (int i = 0; i < CellCount(); ++i) {
    const size_t at = static_cast<size_t>(i);
    Channel& channel = ChannelOf(i);
    const int64_t shown = channel.Shown();
    const bool stalled =
        channel.Playing() && !channel.Paused() && shown > 0 && shown == lastShown_[at];
    lastShown_[at] = shown;
    stalledTicks_[at] = stalled ? stalledTicks_[at] + 1 : 0;
    if (stalledTicks_[at] < kStalledTicks) {
      continue;
    }
    stalledTicks_[at] = 0;
    if (!channel.CheckDisplay()) {
      if (zoomed_ == i) {
        zoomed_ = -1;
      }
      failed_[at] = true;
      emit channelFailed(i);
    }
  }
}

QString WallWindow::StatusLine(int index, const ChannelStatus& status) const {
  QString line = tr("%1: ").arg(index);
  if (ChannelOf(index).IsFile()) {
    line += tr("frame %1/%2  ").arg(status.frame).arg(status.totalFrames);
  }
  line += tr("%1 s  %2 fps").arg(Seconds(status.playedMs)).arg(status.frameRate);
  if (status.paused) {
    line += tr("  paused");
  }
  if (!status.playing) {
    line += tr("  stopped");
  }
  if (status.lastError != 0) {
    line += tr("  %1 %2").arg(status.lastError).arg(PlayErrorText(status.lastError));
  }
  return line;
}

void WallWindow::UpdateStatus() {
  CheckChannels();
  for (int i = 0; i < CellCount(); ++i) {
    if (CellWidget* cell = Cell(i)) {
      cell->SetStatusText(StatusLine(i, ChannelOf(i).Status()));
    }
  }
  Channel* channel = SelectedChannel();
  if (channel != nullptr && channel->IsFile() && !seek_->isSliderDown()) {
    const ChannelStatus status = channel->Status();
    if (status.totalFrames > 0) {
      seek_->setValue(static_cast<int>(static_cast<double>(status.frame) * kSeekSteps /
                                       static_cast<double>(status.totalFrames)));
    }
  }
}

}  // namespace qtwall
