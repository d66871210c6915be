#include "video_surface.h"

#include <QMouseEvent>

#include <algorithm>
#include <cstdint>

namespace qtwall {
namespace {

constexpr int kSmallestRegion = 8;  // pixels: a shorter drag is a click

}  // namespace

VideoSurface::VideoSurface(QWidget* parent) : QWidget(parent) {
  // A window of its own, which the plugin paints on its own X connection.
  // Only this widget: its ancestors stay Qt's light, windowless widgets.
  setAttribute(Qt::WA_DontCreateNativeAncestors);
  setAttribute(Qt::WA_NativeWindow);
  // Qt neither paints nor clears it: the plugin's picture is all there is.
  setAttribute(Qt::WA_PaintOnScreen);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setAutoFillBackground(false);
  setMinimumSize(64, 48);
}

PlayWindow VideoSurface::PlayTarget() {
  return reinterpret_cast<PlayWindow>(static_cast<uintptr_t>(winId()));
}

void VideoSurface::paintEvent(QPaintEvent*) { emit repaintNeeded(); }

void VideoSurface::mousePressEvent(QMouseEvent* event) {
  emit pressed();
  if (event->button() == Qt::LeftButton) {
    dragStart_ = event->pos();
    dragging_ = true;
  } else if (event->button() == Qt::RightButton) {
    emit regionReset();
  }
}

void VideoSurface::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !dragging_) {
    return;
  }
  dragging_ = false;
  const QRect dragged = QRect(dragStart_, event->pos()).normalized() & rect();
  if (dragged.width() < kSmallestRegion || dragged.height() < kSmallestRegion) {
    return;
  }
  const double w = std::max(1, width());
  const double h = std::max(1, height());
  emit regionChosen(
      QRectF(dragged.x() / w, dragged.y() / h, dragged.width() / w, dragged.height() / h));
}

void VideoSurface::mouseDoubleClickEvent(QMouseEvent* event) {
  dragging_ = false;
  if (event->button() == Qt::LeftButton) {
    emit doubleClicked();
  }
}

}  // namespace qtwall
