// Pushes a stream held in memory to the plugin block by block on a thread of
// its own, paced at a byte rate as a live device sends it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace playhost {

enum class PushResult { kTaken, kFull, kFailed };

// A stream file's bytes, read once and shared by every channel pushing it.
using StreamBytes = std::shared_ptr<const std::vector<uint8_t>>;

class StreamFiles {
 public:
  // The file's bytes, read on the first call for the path; null when the
  // file cannot be read or is empty.
  StreamBytes Get(const std::string& path);

 private:
  std::map<std::string, StreamBytes> files_;
};

// How a stream file begins: as a stream the plugin reads (a transport or
// program stream, or elementary video from a start code), as text, or
// otherwise.
enum class StreamStart { kKnown, kText, kUnknown };
StreamStart KnownStreamStart(const std::vector<uint8_t>& bytes);

class StreamPusher {
 public:
  using Push = std::function<PushResult(const uint8_t* data, size_t size)>;

  // bytes is not null.
  StreamPusher(StreamBytes bytes, double bytesPerSecond, Push push);
  ~StreamPusher() { Stop(); }
  StreamPusher(const StreamPusher&) = delete;
  StreamPusher& operator=(const StreamPusher&) = delete;

  void Start();
  // Ends the thread and waits for it.
  void Stop();

  size_t Sent() const { return sent_.load(); }
  size_t Total() const { return bytes_->size(); }
  bool Done() const { return done_.load(); }
  bool Failed() const { return failed_.load(); }
  double Rate() const { return rate_; }

 private:
  void Run();

  const StreamBytes bytes_;
  const double rate_;
  const Push push_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> sent_{0};
  std::atomic<bool> done_{false};
  std::atomic<bool> failed_{false};
  std::thread thread_;
};

// The byte rate of an MPEG transport stream from its clock references, or 0
// when the bytes are not one or carry too few of them.
double TransportStreamRate(const std::vector<uint8_t>& bytes);

}  // namespace playhost
