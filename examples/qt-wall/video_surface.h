// The widget a channel plays into: a native X11 child window that Qt never
// paints, so that what the plugin paints there stays. Qt keeps owning the
// window (it moves, resizes, hides, reparents and destroys it); the plugin
// follows those changes on its own connection and needs nothing from here
// but a repaint request when the window is exposed.
#pragma once

#include <QPoint>
#include <QRectF>
#include <QWidget>

#include "playplugin.h"

namespace qtwall {

class VideoSurface : public QWidget {
  Q_OBJECT

 public:
  explicit VideoSurface(QWidget* parent = nullptr);

  // The window to give Play_Play: makes the native window if needed.
  PlayWindow PlayTarget();
  // Qt paints nothing here: no paint engine, no background.
  QPaintEngine* paintEngine() const override { return nullptr; }

 signals:
  // Exposed (shown again, uncovered, resized): a paused picture is painted
  // only when asked.
  void repaintNeeded();
  // A rectangle dragged with the left button, as fractions of the surface.
  void regionChosen(QRectF region);
  void regionReset();
  void doubleClicked();
  void pressed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QPoint dragStart_;
  bool dragging_ = false;
};

}  // namespace qtwall
