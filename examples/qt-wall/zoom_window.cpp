#include "zoom_window.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace qtwall {

ZoomWindow::ZoomWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), surface_(new VideoSurface(this)) {
  setWindowTitle(tr("Digital zoom"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(surface_);
  resize(320, 240);
}

// Hidden, not destroyed: the wall leaves the zoom before the window goes.
void ZoomWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  emit closed();
}

}  // namespace qtwall
