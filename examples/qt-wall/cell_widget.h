// One cell of the wall: the channel's video surface with a status line
// under it. The status line is also the handle by which a cell's channel is
// dragged into another cell. A cell may be undocked into a top-level window
// of its own (or shown full screen) and docked back: the surface keeps its
// native window through those moves, so the channel plays on unchanged.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPoint>

#include "video_surface.h"

namespace qtwall {

class CellWidget : public QFrame {
  Q_OBJECT

 public:
  CellWidget(int index, QWidget* parent = nullptr);

  int Index() const { return index_; }
  VideoSurface* Surface() const { return surface_; }
  void SetStatusText(const QString& text);
  QString StatusText() const { return status_->text(); }
  void SetSelected(bool selected);

 signals:
  void selected(int index);
  // The channel of cell from was dropped on this cell.
  void channelDropped(int from, int to);
  // The window of an undocked cell was closed.
  void dockRequested(int index);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  const int index_;
  VideoSurface* surface_;
  QLabel* status_;
  QPoint pressedAt_;
};

// The MIME type of a dragged cell: its index as text.
inline constexpr const char* kCellMimeType = "application/x-qt-wall-cell";

}  // namespace qtwall
