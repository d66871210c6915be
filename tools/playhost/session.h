// A playhost session: the windows, one channel per cell, the timed actions
// of the command line, keys when interactive, the progress line, and the
// summary at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "channel.h"
#include "events.h"
#include "host_windows.h"
#include "options.h"
#include "plugin_api.h"
#include "summary.h"
#include "terminal.h"

namespace playhost {

class Session {
 public:
  Session(Options options, const PluginApi& api) : options_(std::move(options)), api_(api) {}

  // Runs the whole session; the exit status of the program.
  int Run();

 private:
  struct Timed {
    double seconds = 0;
    enum class What { kSnap, kStepBack, kControl } what = What::kSnap;
    SnapRequest snap;
    Control control;
  };
  struct Rate {
    int64_t lastShown = 0;
    double lastSeconds = 0;
    double fps = 0;
  };
  // What a control called and the plugin answered.
  struct Outcome {
    const char* call = nullptr;  // nullptr: no export
    int32_t answer = 0;
  };

  bool Setup();
  void Schedule();
  void RunDue(double now);
  // Starts the snapshots waiting for the channel's job before them to end.
  void StartWaitingSnaps();
  void Snap(const SnapRequest& snap);
  void StepBackOnce(Channel& channel);
  // Runs a timed control on the selected channel and lists what it did.
  void RunControl(const Control& control);
  Outcome Apply(const Control& control, Channel& channel);
  Outcome Step(Channel& channel, int frames);
  Outcome ChangeSpeed(Channel& channel, int steps);
  bool Finished(double now);
  void HandleKey(int key);
  void Select(size_t channel);
  int32_t Pan(float dx, float dy);
  // Shows the region on the channel; it stays with what it showed when the
  // plugin refuses it.
  int32_t ApplyRegion(Channel& channel, const Region& region);
  // Names the region a channel shows in its label.
  void LabelRegion(const Channel& channel);
  std::string RegionText(const Channel& channel) const;
  void ToggleZoom();
  // Digital zoom of the channel into the zoom window, instead of any other.
  int32_t ZoomOn(Channel& channel);
  int32_t ZoomOff(Channel& channel);
  void ShowProgress(double now);
  void TakeScreenshots();
  void Finish();
  bool WriteSummary();

  Options options_;
  const PluginApi& api_;
  EventLog events_;
  HostWindows windows_;
  Terminal terminal_;
  std::vector<std::unique_ptr<Channel>> channels_;
  std::vector<std::string> labels_;  // of the channels, without the region
  std::vector<Rate> rates_;
  std::vector<Timed> timed_;  // sorted by time, run in order
  size_t nextTimed_ = 0;
  Summary summary_;
  bool interactive_ = false;
  bool quit_ = false;
  size_t selected_ = 0;
  int zoomCell_ = -1;                      // the zoom window's cell, -1: none
  int zoomChannel_ = -1;                   // the channel zoomed now, -1: none
  std::vector<Region> regions_;            // shown by each channel, fractions of its picture
  std::vector<SnapRequest> waitingSnaps_;  // due, in time order
  double lastProgress_ = -1;
  double lastFrameAt_ = 0;
  int64_t lastFrames_ = 0;
};

}  // namespace playhost
