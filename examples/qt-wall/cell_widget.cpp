/*
 * A bordered cell stacks a video surface over a status line and turns user actions into signals
 * carrying its index, leaving channel moves and docking to the receivers. A drag starts from the
 * position stored at the press, carries the index as decimal text, and ends in the target cell's
 * drop handler.
 */
#include "cell_widget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace qtwall {

CellWidget::CellWidget(int index, QWidget* parent)
    : QFrame(parent), index_(index), surface_(new VideoSurface(this)), status_(new QLabel(this)) {
  setFrameShape(QFrame::Box);
  setFrameShadow(QFrame::Plain);
  setLineWidth(2);
  setAcceptDrops(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(2);
  layout->addWidget(surface_, 1);
  layout->addWidget(status_);
  status_->setToolTip(tr("Drag this line onto another cell to move the channel there"));
  status_->setCursor(Qt::OpenHandCursor);
  setWindowTitle(tr("Cell %1").arg(index));
  connect(surface_, &VideoSurface::pressed, this, [this] { emit selected(index_); });
  SetSelected(false);
}

void CellWidget::SetStatusText(const QString& text) { status_->setText(text); }

void CellWidget::SetSelected(bool selected) {
  // A plain box frame is drawn in the WindowText colour, so this recolours the border; the status
  // label can inherit it too.
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, selected ? QColor(Qt::yellow) : QColor(Qt::darkGray));
  setPalette(colours);
}

void CellWidget::mousePressEvent(QMouseEvent* event) {
  emit selected(index_);
  pressedAt_ = event->pos();
}

// Dragging from the status line (or the frame) carries the cell's index.
void CellWidget::mouseMoveEvent(QMouseEvent* event) {
  // Manhattan distance keeps a shaky click from dragging: with a threshold of 10, moving (6,3)
  // gives 9 and returns, (6,4) starts.
  if ((event->buttons() & Qt::LeftButton) == 0 ||
      (event->pos() - pressedAt_).manhattanLength() < QApplication::startDragDistance()) {
    return;
  }
  auto* mime = new QMimeData;
  mime->setData(kCellMimeType, QByteArray::number(index_));
  auto* drag = new QDrag(this);
  // The drag now owns mime, and Qt disposes of the drag after exec().
  drag->setMimeData(mime);
  drag->exec(Qt::MoveAction);
}

void CellWidget::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasFormat(kCellMimeType)) {
    event->acceptProposedAction();
  }
}

void CellWidget::dropEvent(QDropEvent* event) {
  bool ok = false;
  const int from = event->mimeData()->data(kCellMimeType).toInt(&ok);
  // Missing or non-numeric data leaves ok false; a drop onto the source cell changes nothing.
  if (ok && from != index_) {
    event->acceptProposedAction();
    emit channelDropped(from, index_);
  }
}

// Closing an undocked cell's window docks it back rather than destroying the
// window the channel plays into.
void CellWidget::closeEvent(QCloseEvent* event) {
  event->ignore();
  emit dockRequested(index_);
}

}  // namespace qtwall
