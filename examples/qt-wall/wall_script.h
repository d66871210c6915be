// The wall's scripted mode, for tests, benchmarks and screenshots: grabs the
// wall once every cell showed enough pictures, measures the pictures shown
// per second and how busy Qt's event loop is, keeps that loop busy on
// purpose, and quits after a time. Each ends the event loop with the exit
// status: 0, or 1 when a channel failed.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "wall_options.h"
#include "wall_window.h"

namespace qtwall {

// The share of wall time the GUI thread, which runs Qt's event loop, spends
// working rather than waiting for events, between Start and Share: its CPU
// time over the time passed. Both are called on the GUI thread.
class LoopLoad {
 public:
  void Start();
  double Share() const;

 private:
  QElapsedTimer clock_;
  int64_t cpuAtStartNs_ = 0;
};

// Keeps the event loop busy as a heavy client does: every pass of the loop
// changes, lays out and paints a panel of its own (off screen).
class BusyLoop : public QObject {
  Q_OBJECT

 public:
  explicit BusyLoop(QObject* parent = nullptr);

 private:
  void Work();
  QWidget panel_;
  std::vector<QLabel*> labels_;
  QImage canvas_;
  QTimer timer_;
  int pass_ = 0;
};

class WallScript : public QObject {
  Q_OBJECT

 public:
  WallScript(const WallOptions& options, WallWindow& wall, QObject* parent = nullptr);
  void Start();

 private:
  void Tick();
  bool AllShown(int64_t frames) const;
  void TakeScreenshot();
  void StartMeasuring();
  void Report();
  void Finish(int status);

  const WallOptions options_;
  WallWindow& wall_;
  QTimer ticker_;
  QElapsedTimer sinceStart_;
  LoopLoad load_;
  BusyLoop* busy_ = nullptr;
  bool screenshotDone_ = false;
  bool measuring_ = false;
  bool measured_ = false;
  QElapsedTimer measureClock_;
  std::vector<int64_t> shownAtStart_;
  int status_ = 0;
};

}  // namespace qtwall
