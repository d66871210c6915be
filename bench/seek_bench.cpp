// Exact seeks in a 1920x1080 H.264 file with a key frame every 250 frames,
// to frames far from their key frame, through the decoder library and mpv,
// in turns on the same file and CPUs.
//
// The library: the file is played headless and paused; then, for each
// target, the time from SetCurrentFrameNum(target) to the display callback
// that shows it (its frame number and its time stamp both checked), and from
// OneByOneBack to the callback showing the frame before it.
//
// mpv, two ways:
//  - one process, paused, driven through its JSON socket (--input-ipc-server):
//    the time from sending "seek <time of the target> absolute+exact" (and
//    "frame-back-step") to its playback-restart event, the position checked
//    after each; the same flow as the library's. Twice: as mpv chooses (its
//    decoder drops the frames on the way that nothing refers to) and with
//    --hr-seek-framedrop=no (it decodes every frame on the way, as the
//    library does);
//  - from the command line: the wall time of
//    "mpv ... --start=<time of the target> --frames=1 FILE" less that of the
//    same command with --start=0 (the cost of opening), run one after the
//    other.
// Both are given the library's number of decoding threads. An mpv that is not
// installed or fails is reported as such.
//
//   seek_bench [--cores N] [FILE]
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "frame_threads.h"
#include "outside/decoder.h"
#include "qs71_linux.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 3;
constexpr double kFrameSeconds = 0.04;  // 25 frames per second
constexpr int32_t kFrameMs = 40;
// Far from their key frames (0 and 250): 220 to 245 frames after them.
constexpr uint32_t kTargets[] = {240, 490, 230, 480, 245, 495, 220, 470};
constexpr auto kTimeout = std::chrono::seconds(10);

struct Options {
  std::string file = "build/bench-media/1080p-h264-gop250.mp4";
  int cores = 0;
};

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cores") == 0 && i + 1 < argc) {
      options.cores = std::atoi(argv[++i]);
    } else {
      options.file = argv[i];
    }
  }
  return options;
}

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// What the display callback saw last.
struct Shown {
  int32_t port = -1;
  std::mutex mutex;
  std::condition_variable changed;
  bool indexed = false;
  long callbacks = 0;
  uint32_t wanted = UINT32_MAX;
  std::optional<Clock::time_point> wantedAt;  // when the wanted frame was shown first
  int32_t wantedStamp = -1;
};

void QS71_CALL OnShown(const DisplayInfo* info) {
  const Clock::time_point now = Clock::now();
  auto* shown = static_cast<Shown*>(info->user);
  const uint32_t frame = QS71_Vexo_GetCurrentFrameNum(shown->port);
  std::lock_guard<std::mutex> lock(shown->mutex);
  ++shown->callbacks;
  if (frame == shown->wanted && !shown->wantedAt) {
    shown->wantedAt = now;
    shown->wantedStamp = info->stamp;
  }
  shown->changed.notify_all();
}

void QS71_CALL OnIndexed(int32_t /*port*/, void* user) {
  auto* shown = static_cast<Shown*>(user);
  std::lock_guard<std::mutex> lock(shown->mutex);
  shown->indexed = true;
  shown->changed.notify_all();
}

// A port with the file open, played headless and paused on its first frame.
class Library {
 public:
  Library() = default;
  ~Library() {
    if (shown_.port >= 0) {
      QS71_Vexo_FreePort(shown_.port);
    }
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool Open(const std::string& file) {
    if (QS71_Vexo_GetPort(&shown_.port) == 0) {
      shown_.port = -1;
      return false;
    }
    const int32_t port = shown_.port;
    if (QS71_Vexo_SetFileRefCallBack(port, OnIndexed, &shown_) == 0 ||
        QS71_Vexo_OpenFile(port, file.c_str()) == 0 ||
        QS71_Vexo_SetDisplayCallBackEx(port, OnShown, &shown_) == 0 ||
        QS71_Vexo_Play(port, nullptr) == 0) {
      return false;
    }
    std::unique_lock<std::mutex> lock(shown_.mutex);
    if (!shown_.changed.wait_for(lock, kTimeout,
                                 [&] { return shown_.indexed && shown_.callbacks > 0; })) {
      return false;
    }
    lock.unlock();
    if (QS71_Vexo_Pause(port, 1) == 0) {
      return false;
    }
    Settle();
    return true;
  }

  // Milliseconds from the call to the display callback of frame; nothing
  // when it was not shown or its time stamp is not the frame's.
  std::optional<double> Seek(uint32_t frame) {
    return Timed(frame, [&] { return QS71_Vexo_SetCurrentFrameNum(shown_.port, frame); });
  }
  std::optional<double> StepBack(uint32_t frame) {
    return Timed(frame - 1, [&] { return QS71_Vexo_OneByOneBack(shown_.port); });
  }

 private:
  template <typename Call>
  std::optional<double> Timed(uint32_t frame, Call call) {
    {
      std::lock_guard<std::mutex> lock(shown_.mutex);
      shown_.wanted = frame;
      shown_.wantedAt.reset();
    }
    const Clock::time_point start = Clock::now();
    if (call() == 0) {
      std::fprintf(stderr, "decoder library: the call for frame %u failed, error %d\n", frame,
                   QS71_Vexo_GetLastError(shown_.port));
      return std::nullopt;
    }
    std::unique_lock<std::mutex> lock(shown_.mutex);
    if (!shown_.changed.wait_for(lock, kTimeout, [&] { return shown_.wantedAt.has_value(); })) {
      std::fprintf(stderr, "decoder library: frame %u was not shown\n", frame);
      return std::nullopt;
    }
    const double ms = Milliseconds(*shown_.wantedAt - start);
    const int32_t stamp = shown_.wantedStamp;
    lock.unlock();
    if (stamp != static_cast<int32_t>(frame) * kFrameMs) {
      std::fprintf(stderr, "decoder library: frame %u was shown with time stamp %d ms\n", frame,
                   stamp);
      return std::nullopt;
    }
    Settle();
    return ms;
  }

  // Waits for the decoding thread to fill the queue behind the frame shown,
  // so that it does not run into the next measurement.
  void Settle() const {
    constexpr auto kPoll = std::chrono::milliseconds(30);
    constexpr int kSteadyPolls = 3;
    uint32_t last = UINT32_MAX;
    int steady = 0;
    for (int poll = 0; poll < 100 && steady < kSteadyPolls; ++poll) {
      std::this_thread::sleep_for(kPoll);
      const uint32_t waiting = QS71_Vexo_GetBufferValue(shown_.port, QS71_BUFFER_DECODED_FRAMES);
      steady = waiting == last ? steady + 1 : 0;
      last = waiting;
    }
  }

  Shown shown_;
};

// mpv paused on the file, driven through its JSON socket.
class MpvSocket {
 public:
  MpvSocket() = default;
  ~MpvSocket() { Close(); }
  MpvSocket(const MpvSocket&) = delete;
  MpvSocket& operator=(const MpvSocket&) = delete;

  // Empty on success, else why not.
  std::string Open(const std::string& command, const std::string& path) {
    path_ = path;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    child_ =
        bench::Start("exec " + command + " --input-ipc-server='" + path_ + "' >/dev/null 2>&1");
    if (child_.pid < 0) {
      return "mpv could not be started";
    }
    const Clock::time_point deadline = Clock::now() + kTimeout;
    while (!Connect()) {
      if (Clock::now() > deadline) {
        return "mpv's socket did not open";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!WaitForEvent("playback-restart")) {  // the first frame, paused
      return "mpv did not show the first frame";
    }
    return {};
  }

  // Milliseconds from sending the command to playback-restart, and where it
  // went in seconds.
  std::optional<double> Timed(const std::string& command, double* position) {
    const Clock::time_point start = Clock::now();
    if (!Send(command) || !WaitForEvent("seek") || !WaitForEvent("playback-restart")) {
      return std::nullopt;
    }
    const double ms = Milliseconds(Clock::now() - start);
    const std::optional<double> at = Position();
    if (!at) {
      return std::nullopt;
    }
    *position = *at;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // its decoder settles
    return ms;
  }

 private:
  bool Connect() {
    if (socket_ < 0) {
      socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    return socket_ >= 0 &&
           connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }

  void Close() {
    if (socket_ >= 0) {
      Send(R"({"command":["quit"]})");
      close(socket_);
      socket_ = -1;
    }
    if (child_.pid >= 0) {
      EndChild();
    }
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  // Gives it a while to quit, then kills it.
  void EndChild() {
    for (int wait = 0; wait < 100; ++wait) {
      if (waitpid(child_.pid, nullptr, WNOHANG) == child_.pid) {
        child_.pid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(child_.pid, SIGKILL);
    waitpid(child_.pid, nullptr, 0);
    child_.pid = -1;
  }

  bool Send(const std::string& json) const {
    const std::string line = json + "\n";
    return send(socket_, line.data(), line.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(line.size());
  }

  // The next line mpv sends, or nothing after kTimeout.
  std::optional<std::string> NextLine() {
    const Clock::time_point deadline = Clock::now() + kTimeout;
    while (true) {
      const size_t end = received_.find('\n');
      if (end != std::string::npos) {
        std::string line = received_.substr(0, end);
        received_.erase(0, end + 1);
        return line;
      }
      pollfd ready{socket_, POLLIN, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char buffer[4096];
      const ssize_t read = recv(socket_, buffer, sizeof buffer, 0);
      if (read <= 0) {
        return std::nullopt;
      }
      received_.append(buffer, static_cast<size_t>(read));
    }
  }

  bool WaitForEvent(const std::string& event) {
    const std::string wanted = R"("event":")" + event + R"(")";
    while (const std::optional<std::string> line = NextLine()) {
      if (line->find(wanted) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  std::optional<double> Position() {
    const std::string id = std::to_string(++requests_);
    if (!Send(R"({"command":["get_property","time-pos"],"request_id":)" + id + "}")) {
      return std::nullopt;
    }
    const std::string reply = R"("request_id":)" + id + ",";
    while (const std::optional<std::string> line = NextLine()) {
      const size_t data = line->find(R"("data":)");
      if (line->find(reply) != std::string::npos && data != std::string::npos) {
        return std::strtod(line->c_str() + data + 7, nullptr);
      }
    }
    return std::nullopt;
  }

  bench::Child child_;
  std::string path_;
  int socket_ = -1;
  std::string received_;
  int requests_ = 0;
};

struct Sample {
  std::vector<double> seekMs;
  std::vector<double> backMs;
  std::string failure;  // why it has no figure; empty while it runs
};

void MeasureMpvSocket(MpvSocket& mpv, uint32_t target, Sample& sample) {
  if (!sample.failure.empty()) {
    return;
  }
  const double seconds = target * kFrameSeconds;
  double position = -1;
  const std::optional<double> seek = mpv.Timed(
      R"({"command":["seek",)" + std::to_string(seconds) + R"(,"absolute+exact"]})", &position);
  if (!seek || std::fabs(position - seconds) > kFrameSeconds / 4) {
    sample.failure = "the seek to frame " + std::to_string(target) + " went to " +
                     std::to_string(position) + " s";
    return;
  }
  const std::optional<double> back = mpv.Timed(R"({"command":["frame-back-step"]})", &position);
  if (!back || std::fabs(position - (seconds - kFrameSeconds)) > kFrameSeconds / 4) {
    sample.failure = "the step back from frame " + std::to_string(target) + " went to " +
                     std::to_string(position) + " s";
    return;
  }
  sample.seekMs.push_back(*seek);
  sample.backMs.push_back(*back);
}

void MeasureMpvCommand(const std::string& command, uint32_t target, Sample& sample) {
  if (!sample.failure.empty()) {
    return;
  }
  const bench::Finished opening = bench::RunTimed("exec " + command + " --start=0 >/dev/null 2>&1");
  const bench::Finished seeking =
      bench::RunTimed("exec " + command + " --start=" + std::to_string(target * kFrameSeconds) +
                      " >/dev/null 2>&1");
  if (!opening.succeeded || !seeking.succeeded) {
    sample.failure = "mpv failed";
    return;
  }
  sample.seekMs.push_back((seeking.wallSeconds - opening.wallSeconds) * 1000);
}

void Report(const char* name, const std::vector<double>& theirs, const std::string& failure,
            const std::vector<double>& ours) {
  if (!failure.empty()) {
    std::printf("  %-44s not measured: %s\n", name, failure.c_str());
    return;
  }
  const double median = bench::Percentile(theirs, 50);
  std::printf("  %-44s %8.1f ms   ratio library/peer %5.2f\n", name, median,
              bench::Percentile(ours, 50) / median);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  const int cpus = bench::LimitCpus(options.cores);
  const int threads = qs71::FrameThreadsFor(cpus);  // the library's own count
  if (!bench::EnsureMedia(options.file,
                          "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 500 -c:v libx264 "
                          "-preset veryfast -bf 2 -g 250 -keyint_min 250 -sc_threshold 0 "
                          "-pix_fmt yuv420p")) {
    std::fprintf(stderr, "cannot make %s\n", options.file.c_str());
    return 1;
  }
  const std::string loadBefore = bench::LoadAverage();
  Library library;
  if (!library.Open(options.file)) {
    std::fprintf(stderr, "decoder library: cannot open, play and pause %s\n", options.file.c_str());
    return 1;
  }
  const std::string mpvBase =
      "mpv --no-config --vo=null --no-audio --really-quiet --hr-seek=yes "
      "--vd-lavc-threads=" +
      std::to_string(threads);
  const std::string file = " '" + options.file + "'";
  // mpv's own choice lets its decoder drop the frames on the way to the
  // target that no other frame refers to; the second decodes each, as the
  // library does.
  const std::string socketCommands[] = {
      mpvBase + " --pause --keep-open=always" + file,
      mpvBase + " --hr-seek-framedrop=no --pause --keep-open=always" + file};
  const std::string lineCommand = mpvBase + " --frames=1" + file;
  Sample ours;
  Sample socketSamples[2];
  Sample lineSample;
  MpvSocket mpvs[2];
  const bool haveMpv = bench::HaveCommand("mpv");
  for (int m = 0; m < 2; ++m) {
    const std::string socket =
        (std::filesystem::temp_directory_path() /
         ("seek_bench." + std::to_string(getpid()) + "." + std::to_string(m) + ".socket"))
            .string();
    socketSamples[m].failure =
        haveMpv ? mpvs[m].Open(socketCommands[m], socket) : "mpv is not installed";
  }
  if (!haveMpv) {
    lineSample.failure = "mpv is not installed";
  }
  for (int round = 0; round < kRounds; ++round) {
    for (const uint32_t target : kTargets) {
      const std::optional<double> seek = library.Seek(target);
      const std::optional<double> back = seek ? library.StepBack(target) : std::nullopt;
      if (!back) {
        return 1;
      }
      ours.seekMs.push_back(*seek);
      ours.backMs.push_back(*back);
      MeasureMpvSocket(mpvs[0], target, socketSamples[0]);
      MeasureMpvSocket(mpvs[1], target, socketSamples[1]);
      MeasureMpvCommand(lineCommand, target, lineSample);
    }
  }
  std::printf("file: %s, key frames at 0 and 250, %d CPUs, %d decoding threads, headless\n",
              options.file.c_str(), cpus, threads);
  std::printf("targets:");
  for (const uint32_t target : kTargets) {
    std::printf(" %u", target);
  }
  std::printf(", %d rounds in turns, medians\n", kRounds);
  std::printf("load average: %s before, %s after\n", loadBefore.c_str(),
              bench::LoadAverage().c_str());
  for (const std::string& command : socketCommands) {
    std::printf("mpv through its socket: %s --input-ipc-server=SOCKET\n", command.c_str());
  }
  std::printf("mpv from the command line: %s --start=T, less the same with --start=0\n",
              lineCommand.c_str());
  std::printf("exact seek to the target (SetCurrentFrameNum, paused):\n");
  std::printf("  %-44s %8.1f ms\n", "decoder library:", bench::Percentile(ours.seekMs, 50));
  Report("mpv, seek through its socket:", socketSamples[0].seekMs, socketSamples[0].failure,
         ours.seekMs);
  Report("the same, --hr-seek-framedrop=no:", socketSamples[1].seekMs, socketSamples[1].failure,
         ours.seekMs);
  Report("mpv, --start=T less --start=0:", lineSample.seekMs, lineSample.failure, ours.seekMs);
  std::printf("one frame back from the target (OneByOneBack):\n");
  std::printf("  %-44s %8.1f ms\n", "decoder library:", bench::Percentile(ours.backMs, 50));
  Report("mpv, frame-back-step:", socketSamples[0].backMs, socketSamples[0].failure, ours.backMs);
  Report("the same, --hr-seek-framedrop=no:", socketSamples[1].backMs, socketSamples[1].failure,
         ours.backMs);
  return 0;
}
