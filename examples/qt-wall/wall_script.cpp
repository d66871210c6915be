/*
 * Drives the wall without a user: it takes a screenshot, measures picture rates and loop load, and
 * quits with an exit status. Start sets a ticker going if the options ask for such work, and Tick
 * then starts whatever is ready and checks whether to finish. Progress is read from the channels'
 * picture counts, so the event loop keeps running between ticks. BusyLoop adds artificial load to
 * that loop, and LoopLoad measures how much CPU time the thread uses.
 */
#include "wall_script.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QPainter>
#include <QScreen>
#include <QTextStream>

#include <cstdio>
#include <ctime>

namespace qtwall {
namespace {

constexpr int kTickMs = 20;
// Measuring waits this long at most for every cell's first picture.
constexpr int64_t kMeasureWaitMs = 10000;
// A screenshot that cannot wait longer for its pictures is still taken.
constexpr int64_t kScreenshotWaitMs = 30000;

// Counts the calling thread's CPU time alone, so Start and Share of LoopLoad must run on the same
// thread to be comparable.
int64_t ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

void LoopLoad::Start() {
  clock_.start();
  cpuAtStartNs_ = ThreadCpuNs();
}

// CPU time over wall time since Start: 0.5 s of work in 2 s gives 0.25.
double LoopLoad::Share() const {
  const int64_t passed = clock_.nsecsElapsed();
  return passed > 0
             ? static_cast<double>(ThreadCpuNs() - cpuAtStartNs_) / static_cast<double>(passed)
             : 0;
}

BusyLoop::BusyLoop(QObject* parent) : QObject(parent), canvas_(640, 480, QImage::Format_RGB32) {
  constexpr int kLabels = 24;
  auto* layout = new QGridLayout(&panel_);
  for (int i = 0; i < kLabels; ++i) {
    labels_.push_back(new QLabel(&panel_));
    // Fills rows of four: label 5 goes to row 1, column 1, and 24 labels make six rows.
    layout->addWidget(labels_.back(), i / 4, i % 4);
  }
  connect(&timer_, &QTimer::timeout, this, &BusyLoop::Work);
  timer_.start(0);  // every pass of the loop
}

void BusyLoop::Work() {
  ++pass_;
  for (size_t i = 0; i < labels_.size(); ++i) {
    // The text changes with each pass, so the labels have something new to lay out and paint.
    labels_[i]->setText(QStringLiteral("pass %1 / %2").arg(pass_).arg(i));
  }
  panel_.adjustSize();
  QPainter painter(&canvas_);
  // Paints into the image in memory, so the work is done without the panel being on the screen.
  panel_.render(&painter);
}

WallScript::WallScript(const WallOptions& options, WallWindow& wall, QObject* parent)
    : QObject(parent), options_(options), wall_(wall) {
  connect(&ticker_, &QTimer::timeout, this, &WallScript::Tick);
}

void WallScript::Start() {
  sinceStart_.start();
  if (wall_.AnyFailed()) {
    status_ = 1;
  }
  if (options_.busyLoop) {
    busy_ = new BusyLoop(this);
  }
  // With none of these options the ticker stays off and the application runs until it is closed.
  // Tick relies on this: it would otherwise find nothing pending and quit at once.
  if (options_.quitAfter > 0 || !options_.screenshot.empty() || options_.measureSeconds > 0) {
    ticker_.start(kTickMs);
  }
}

bool WallScript::AllShown(int64_t frames) const {
  for (int i = 0; i < wall_.CellCount(); ++i) {
    // Failed cells are passed over, as they would hold up the others until the time limit; if all
    // cells failed the answer is true.
    if (!wall_.Failed(i) && wall_.ChannelOf(i).Shown() < frames) {
      return false;
    }
  }
  return true;
}

void WallScript::Tick() {
  if (wall_.AnyFailed()) {
    status_ = 1;
  }
  const int64_t elapsed = sinceStart_.elapsed();
  if (!options_.screenshot.empty() && !screenshotDone_ &&
      (AllShown(options_.frames) || elapsed > kScreenshotWaitMs)) {
    TakeScreenshot();
  }
  if (options_.measureSeconds > 0 && !measuring_ && !measured_ &&
      (AllShown(1) || elapsed > kMeasureWaitMs)) {
    StartMeasuring();
  }
  // Checked on 20 ms ticks, so the measuring may run a little over its time; Report divides by the
  // time that really passed.
  if (measuring_ &&
      static_cast<double>(measureClock_.elapsed()) >= options_.measureSeconds * 1000) {
    Report();
  }
  // Quits after its time, or else once the screenshot and the measuring
  // are done.
  const bool screenshotPending = !options_.screenshot.empty() && !screenshotDone_;
  const bool measurePending = options_.measureSeconds > 0 && !measured_;
  const bool timeUp =
      options_.quitAfter > 0 && static_cast<double>(elapsed) >= options_.quitAfter * 1000;
  // A quit time overrides this rule: the wall then stays up until that time even with its work
  // done, and quits at it even if measuring is still going on.
  const bool allDone = options_.quitAfter <= 0 && !screenshotPending && !measurePending;
  if (timeUp || allDone) {
    Finish(status_);
  }
}

// The screen's pixels of the wall's window, the plugin's pictures in the
// native child windows with them.
void WallScript::TakeScreenshot() {
  // Set before the attempt, so a screenshot that fails is reported once and not retried on each
  // tick.
  screenshotDone_ = true;
  QScreen* screen = wall_.screen();
  const QPixmap shot = screen != nullptr ? screen->grabWindow(wall_.winId()) : QPixmap();
  if (shot.isNull() || !shot.save(QString::fromStdString(options_.screenshot), "PNG")) {
    std::fprintf(stderr, "qt_wall: cannot write the screenshot %s\n", options_.screenshot.c_str());
    status_ = 1;
  }
}

void WallScript::StartMeasuring() {
  measuring_ = true;
  shownAtStart_.clear();
  for (int i = 0; i < wall_.CellCount(); ++i) {
    // Failed cells are recorded too, which keeps the positions equal to the cell numbers Report
    // looks up.
    shownAtStart_.push_back(wall_.ChannelOf(i).Shown());
  }
  measureClock_.start();
  load_.Start();
}

void WallScript::Report() {
  measuring_ = false;
  measured_ = true;
  const double seconds = static_cast<double>(measureClock_.elapsed()) / 1000.0;
  for (int i = 0; i < wall_.CellCount(); ++i) {
    Channel& channel = wall_.ChannelOf(i);
    const ChannelStatus status = channel.Status();
    // Pictures gained since StartMeasuring: from 100 to 150 in 2 seconds is 25.0 per second.
    // seconds is above 0, since Tick calls this only after a positive time has passed.
    const double shown =
        static_cast<double>(channel.Shown() - shownAtStart_[static_cast<size_t>(i)]) / seconds;
    std::printf("cell %d: %.1f pictures/s shown, source %llu fps%s\n", i, shown,
                static_cast<unsigned long long>(status.frameRate),
                wall_.Failed(i) ? " (failed)" : "");
  }
  std::printf("event loop busy: %.1f%%\n", load_.Share() * 100.0);
  std::fflush(stdout);
}

void WallScript::Finish(int status) {
  ticker_.stop();
  QCoreApplication::exit(status);
}

}  // namespace qtwall
