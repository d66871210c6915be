// What the demuxer of a pushed stream reads: the bytes of a source buffer,
// cut where a device switches codec: where a transport stream's program
// changes its elementary streams, or where a raw H.264 stream goes on with
// the parameter sets of H.265 or the other way round. Each part is demuxed
// on its own, so that a new codec is probed again instead of being read as
// the old one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "arrival_gaps.h"
#include "source_buffer.h"

namespace qs71 {

class StreamReader {
 public:
  explicit StreamReader(SourceBuffer& source) : source_(source) {}

  // Up to size bytes of the current part; waits for data. 0 at the end of
  // the part, or once the source is closed and empty.
  size_t Read(uint8_t* out, size_t size);
  // After the end of a part: true when another part follows (read on from
  // it), false when the source ended.
  bool NextPart();
  // Forgets held bytes, as when the source buffer is emptied; may be called
  // from another thread than the reading one, and takes effect at its next
  // read.
  void Clear() { clearRequested_ = true; }
  // From now on a read that finds no byte coming for idle, or for
  // kGapsPerPause typical gaps between the host's blocks when that is longer,
  // gives a pause: it returns 0 once, so that the demuxer and parser hand on
  // the picture they hold back for the next one to begin, and later reads
  // wait again. Zero (the default): no pause.
  void PauseAfter(std::chrono::milliseconds idle) { pauseAfter_ = idle; }
  // True once after a read gave a pause (not an end).
  bool TakePause() { return std::exchange(paused_, false); }
  // Since when the bytes from offset of the current part on (as its demuxer
  // counts, the first it has not taken yet) have waited: when the oldest of
  // them arrived, wherever it waits; empty when none has arrived yet.
  // Offsets asked for are taken to grow: what lies before one is forgotten.
  std::optional<SourceBuffer::Clock::time_point> WaitingSince(int64_t offset);

 private:
  static constexpr size_t kPacket = 188;
  static constexpr size_t kNone = SIZE_MAX;
  // A host's gaps jitter: a pause waits for twice its typical gap, so that
  // one a little late is not taken for the end of a picture.
  static constexpr int kGapsPerPause = 2;
  using Program = std::vector<std::pair<int, int>>;  // (stream type, pid)

  enum class Kind { kUnknown, kTransport, kH264, kHevc, kOther };

  // Decides once, from the first bytes, what kind of stream this is.
  void Classify();
  // Looks at what was not looked at yet, up to a cut.
  void Scan();
  void ScanTransport();
  void ScanElementary();
  void LookAt(const uint8_t* packet, size_t at);
  void ReadProgramTable(const uint8_t* section, size_t size);
  void ReadStreamTable(const uint8_t* section, size_t size, int tablePid, size_t at);
  // How long no byte may come before a pause.
  std::chrono::milliseconds PauseIdle() const;

  SourceBuffer& source_;
  // Bytes handed to held_ or given out, with the time they arrived.
  struct Run {
    size_t bytes;
    SourceBuffer::Clock::time_point arrived;
  };
  struct Given {
    int64_t offset;  // in the part
    SourceBuffer::Clock::time_point arrived;
  };
  // Takes what arrived for the first count bytes of held_ given out.
  void NoteGiven(size_t count);
  // When the byte at offset, given out already, arrived.
  std::optional<SourceBuffer::Clock::time_point> ArrivalOf(int64_t offset);

  static constexpr size_t kReadBytes = size_t{8} * 1024;
  std::unique_ptr<uint8_t[]> chunk_;  // what a read from the source lands in
  std::vector<uint8_t> held_;         // from the source, not yet given out
  std::deque<Run> heldRuns_;          // of held_, oldest first
  std::deque<Given> given_;           // of the bytes given out of the current part
  int64_t partGiven_ = 0;             // bytes given out of the current part
  bool closed_ = false;               // the source has ended
  Kind kind_ = Kind::kUnknown;
  Kind nextKind_ = Kind::kUnknown;  // of the part after the cut
  size_t scanned_ = 0;              // bytes of held_ looked at
  size_t cut_ = kNone;              // where in held_ the next part begins
  bool partEnded_ = false;
  std::set<int> tablePids_;          // pids of the programs' stream tables
  std::vector<uint8_t> lastPat_;     // the program association packet seen last
  std::map<int, Program> programs_;  // by the pid of their stream table
  std::atomic<bool> clearRequested_{false};
  std::chrono::milliseconds pauseAfter_{0};
  // Kept across parts and clears: the rhythm is the host's, not the part's.
  ArrivalGaps gaps_;
  bool pauseGiven_ = false;  // since the last byte came
  bool paused_ = false;
};

}  // namespace qs71
