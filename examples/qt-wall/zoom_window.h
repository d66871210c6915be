// The digital zoom window: a top-level window of its own that shows the
// whole picture of the selected cell, whatever region the cell shows.
#pragma once

#include <QWidget>

#include "video_surface.h"

namespace qtwall {

class ZoomWindow : public QWidget {
  Q_OBJECT

 public:
  explicit ZoomWindow(QWidget* parent = nullptr);
  VideoSurface* Surface() const { return surface_; }

 signals:
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  VideoSurface* surface_;
};

}  // namespace qtwall
