/*
 * Loads a transport stream into memory, works out its byte rate and feeds it in blocks to a push
 * function from a separate thread. The rate comes from the distance in bytes and in clock ticks
 * between the first and last clock reference of one PID. Run uses it to decide when each block is
 * due, and the push function's answer decides whether to go on, retry or give up. Start is meant
 * to be called once: stop_ is not reset, and replacing a thread that is still joinable would
 * terminate the program.
 */
#include "stream_pusher.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>

namespace qtwall {
namespace {

constexpr size_t kPacket = 188;
constexpr size_t kBlock = 7 * kPacket;  // what one network datagram carries
constexpr double kClockHz = 27'000'000.0;
constexpr auto kRetryAfter = std::chrono::milliseconds(5);
constexpr auto kLongestNap = std::chrono::milliseconds(20);  // Stop is seen this soon

// The clock reference of one transport packet, in 27 MHz ticks.
std::optional<int64_t> ClockReference(const uint8_t* packet) {
  const bool hasAdaptation = (packet[3] & 0x20) != 0;
  // The adaptation field needs at least 7 bytes, one of flags and six of clock, before bytes 6 to
  // 11 can be read as a clock reference.
  if (!hasAdaptation || packet[4] < 7 || (packet[5] & 0x10) == 0) {
    return std::nullopt;
  }
  // The base has 33 bits, so the first bytes are widened to 64 bits before shifting. It counts at
  // 90 kHz and the extension fills in the 27 MHz steps: base 90000 with extension 0 gives
  // 27,000,000 ticks, one second.
  const int64_t base = (int64_t{packet[6]} << 25) | (int64_t{packet[7]} << 17) |
                       (int64_t{packet[8]} << 9) | (int64_t{packet[9]} << 1) | (packet[10] >> 7);
  const int64_t extension = ((packet[10] & 1) << 8) | packet[11];
  return base * 300 + extension;
}

}  // namespace

StreamBytes ReadStreamFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // Opened at the end, so the position is the size; a failed tellg gives -1 and is caught with the
  // empty file.
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
  if (size <= 0) {
    return nullptr;
  }
  auto bytes = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes->data()), size)) {
    return nullptr;
  }
  return bytes;
}

double TransportStreamRate(const std::vector<uint8_t>& bytes) {
  std::optional<int> pid;
  int64_t firstClock = 0;
  size_t firstOffset = 0;
  int64_t lastClock = 0;
  size_t lastOffset = 0;
  for (size_t offset = 0; offset + kPacket <= bytes.size(); offset += kPacket) {
    const uint8_t* packet = bytes.data() + offset;
    if (packet[0] != 0x47) {
      return 0;
    }
    const int packetPid = ((packet[1] & 0x1f) << 8) | packet[2];
    const std::optional<int64_t> clock = ClockReference(packet);
    // The first PID that carries a clock is followed and others are skipped, as clocks of
    // different programs cannot be compared.
    if (!clock || (pid && *pid != packetPid)) {
      continue;
    }
    if (!pid) {
      pid = packetPid;
      firstClock = *clock;
      firstOffset = offset;
    }
    lastClock = *clock;
    lastOffset = offset;
  }
  // A single reference, or a last clock not above the first, gives no usable span. Otherwise,
  // 1,880,000 bytes between clocks 54,000,000 ticks apart are 2 seconds, hence 940,000 bytes per
  // second.
  if (lastClock <= firstClock || lastOffset <= firstOffset) {
    return 0;
  }
  const double seconds = static_cast<double>(lastClock - firstClock) / kClockHz;
  return static_cast<double>(lastOffset - firstOffset) / seconds;
}

StreamPusher::StreamPusher(StreamBytes bytes, double bytesPerSecond, Push push)
    : bytes_(std::move(bytes)), rate_(bytesPerSecond), push_(std::move(push)) {}

void StreamPusher::Start() {
  thread_ = std::thread([this] { Run(); });
}

void StreamPusher::Stop() {
  stop_.store(true);
  if (thread_.joinable()) {
    thread_.join();
  }
}

void StreamPusher::Run() {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const std::vector<uint8_t>& bytes = *bytes_;
  size_t sent = 0;
  while (!stop_.load() && sent < bytes.size()) {
    if (rate_ > 0) {
      // Counted from the start rather than from the last block, so late wakeups and retries do not
      // add up. At 940,000 bytes per second, the block after 131,600 sent bytes is due at 0.14 s.
      const auto due =
          start + std::chrono::duration_cast<Clock::duration>(
                      std::chrono::duration<double>(static_cast<double>(sent) / rate_));
      if (Clock::now() < due) {
        std::this_thread::sleep_until(std::min(due, Clock::now() + kLongestNap));
        continue;
      }
    }
    const size_t block = std::min(kBlock, bytes.size() - sent);
    const PushResult result = push_(bytes.data() + sent, block);
    if (result == PushResult::kFailed) {
      failed_.store(true);
      break;
    }
    // sent stays put, so the next pass offers the same block again.
    if (result == PushResult::kFull) {
      std::this_thread::sleep_for(kRetryAfter);
      continue;
    }
    sent += block;
  }
  done_.store(true);
}

}  // namespace qtwall
