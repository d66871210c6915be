// Pushes a stream file's bytes to a channel block by block on a thread of its
// own, paced at the stream's byte rate, as a camera or a network source
// sends them. The plugin takes a block whole or refuses it whole when its
// buffer is full; a refused block is offered again a little later.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qtwall {

enum class PushResult { kTaken, kFull, kFailed };

using StreamBytes = std::shared_ptr<const std::vector<uint8_t>>;

// The file's bytes; null when it cannot be read or is empty.
StreamBytes ReadStreamFile(const std::string& path);

// The byte rate of an MPEG transport stream from its clock references, or 0
// when the bytes are not one or carry too few of them.
double TransportStreamRate(const std::vector<uint8_t>& bytes);

class StreamPusher {
 public:
  using Push = std::function<PushResult(const uint8_t* data, size_t size)>;

  // bytesPerSecond 0: as fast as the plugin takes them.
  StreamPusher(StreamBytes bytes, double bytesPerSecond, Push push);
  ~StreamPusher() { Stop(); }
  StreamPusher(const StreamPusher&) = delete;
  StreamPusher& operator=(const StreamPusher&) = delete;

  void Start();
  // Ends the thread and waits for it; the push function is not called after.
  void Stop();

  bool Done() const { return done_.load(); }
  bool Failed() const { return failed_.load(); }

 private:
  void Run();

  const StreamBytes bytes_;
  const double rate_;
  const Push push_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::atomic<bool> failed_{false};
  std::thread thread_;
};

}  // namespace qtwall
