#include "stream_reader.h"

#include <algorithm>
#include <array>

namespace qs71 {
namespace {

constexpr uint8_t kSync = 0x47;
constexpr size_t kClassifyPackets = 4;

constexpr size_t kNalLook = 5;  // a start code and two bytes of header

int Bits12(const uint8_t* at) { return ((at[0] & 0x0f) << 8) | at[1]; }
int Pid(const uint8_t* at) { return ((at[0] & 0x1f) << 8) | at[1]; }

bool StartCode(const uint8_t* at) { return at[0] == 0 && at[1] == 0 && at[2] == 1; }

// The video parameter set that begins an H.265 stream (base layer).
bool HevcStart(const uint8_t* header) { return header[0] == 0x40 && header[1] == 0x01; }

// The sequence parameter set that begins an H.264 stream: a reference unit of
// type 7 and a profile of the standard's list. No H.265 unit of a base layer
// reads so.
bool H264Start(const uint8_t* header) {
  constexpr std::array<uint8_t, 12> kProfiles = {66,  77, 88, 100, 110, 122,
                                                 244, 44, 83, 86,  118, 128};
  return (header[0] & 0x9f) == 0x07 && (header[0] & 0x60) != 0 &&
         std::find(kProfiles.begin(), kProfiles.end(), header[1]) != kProfiles.end();
}

}  // namespace

size_t StreamReader::Read(uint8_t* out, size_t size) {
  while (true) {
    if (clearRequested_.exchange(false)) {
      held_.clear();
      heldRuns_.clear();
      scanned_ = 0;
      cut_ = kNone;
    }
    if (partEnded_) {
      return 0;
    }
    if (cut_ == 0) {
      partEnded_ = true;
      return 0;
    }
    size_t ready = held_.size();
    if (!closed_ && kind_ == Kind::kUnknown) {
      ready = 0;
    } else if (!closed_ && kind_ != Kind::kOther) {
      ready = scanned_;  // only what was looked at, so that a cut is found in time
    }
    ready = std::min(ready, cut_);
    if (ready > 0) {
      const size_t given = std::min(size, ready);
      std::copy_n(held_.begin(), given, out);
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(given));
      NoteGiven(given);
      scanned_ -= std::min(scanned_, given);
      if (cut_ != kNone) {
        cut_ -= given;
      }
      return given;
    }
    if (closed_) {
      return 0;
    }
    if (paused_) {
      return 0;  // the same pause, to every read until the demuxer has seen it
    }
    if (chunk_ == nullptr) {
      chunk_ = std::make_unique_for_overwrite<uint8_t[]>(kReadBytes);
    }
    uint8_t* const chunk = chunk_.get();
    const bool mayPause = pauseAfter_.count() > 0 && !pauseGiven_;
    bool idled = false;
    SourceBuffer::Clock::time_point arrived;
    const size_t got = mayPause
                           ? source_.ReadWithin(chunk, kReadBytes, PauseIdle(), &idled, &arrived)
                           : source_.Read(chunk, kReadBytes, &arrived);
    if (idled) {
      pauseGiven_ = true;
      paused_ = true;
      if (cut_ == kNone && scanned_ < held_.size()) {
        scanned_ = held_.size();  // the end of the picture, kept for a look ahead
      }
      continue;
    }
    if (got == 0) {
      closed_ = true;
      continue;
    }
    pauseGiven_ = false;
    gaps_.Note(arrived);
    held_.insert(held_.end(), chunk, chunk + got);
    heldRuns_.push_back(Run{got, arrived});
    Classify();
    Scan();
  }
}

std::chrono::milliseconds StreamReader::PauseIdle() const {
  const auto rhythm = std::chrono::ceil<std::chrono::milliseconds>(kGapsPerPause * gaps_.Typical());
  return std::max(pauseAfter_, rhythm);
}

void StreamReader::NoteGiven(size_t count) {
  // A run of bytes given out is noted once, where its first byte lands.
  constexpr size_t kMostNoted = 4096;  // when nobody asks
  while (count > 0 && !heldRuns_.empty()) {
    Run& run = heldRuns_.front();
    if (given_.empty() || given_.back().arrived != run.arrived) {
      if (given_.size() == kMostNoted) {
        given_.pop_front();
      }
      given_.push_back(Given{partGiven_, run.arrived});
    }
    const size_t taken = std::min(count, run.bytes);
    run.bytes -= taken;
    count -= taken;
    partGiven_ += static_cast<int64_t>(taken);
    if (run.bytes == 0) {
      heldRuns_.pop_front();
    }
  }
  partGiven_ += static_cast<int64_t>(count);
}

std::optional<SourceBuffer::Clock::time_point> StreamReader::ArrivalOf(int64_t offset) {
  while (given_.size() > 1 && given_[1].offset <= offset) {
    given_.pop_front();
  }
  if (given_.empty() || given_.front().offset > offset) {
    return std::nullopt;
  }
  return given_.front().arrived;
}

std::optional<SourceBuffer::Clock::time_point> StreamReader::WaitingSince(int64_t offset) {
  if (offset < partGiven_) {
    return ArrivalOf(offset);  // given to the demuxer, not taken by it yet
  }
  if (!heldRuns_.empty()) {
    return heldRuns_.front().arrived;
  }
  return source_.OldestArrival();
}

bool StreamReader::NextPart() {
  if (!partEnded_) {
    return false;
  }
  partEnded_ = false;
  cut_ = kNone;
  given_.clear();
  partGiven_ = 0;
  // The new part is probed without pauses, until it is opened.
  pauseAfter_ = std::chrono::milliseconds(0);
  paused_ = false;
  if (kind_ == Kind::kTransport) {
    // The new part's demuxer finds its program through the association table.
    held_.insert(held_.begin(), lastPat_.begin(), lastPat_.end());
    scanned_ += lastPat_.size();
    if (!lastPat_.empty()) {
      const auto arrived =
          heldRuns_.empty() ? SourceBuffer::Clock::now() : heldRuns_.front().arrived;
      heldRuns_.push_front(Run{lastPat_.size(), arrived});
    }
  } else {
    kind_ = nextKind_;
  }
  Scan();
  return true;
}

void StreamReader::Classify() {
  if (kind_ != Kind::kUnknown || held_.size() < kClassifyPackets * kPacket) {
    return;
  }
  kind_ = Kind::kOther;
  for (size_t start = 0; start < kPacket; ++start) {
    bool synced = true;
    for (size_t packet = 0; packet < kClassifyPackets && synced; ++packet) {
      synced = held_[start + packet * kPacket] == kSync;
    }
    if (synced) {
      kind_ = Kind::kTransport;
      scanned_ = start;
      return;
    }
  }
  // A raw stream, told by the parameter set it begins with.
  for (size_t at = 0; at + kNalLook <= kClassifyPackets * kPacket; ++at) {
    if (StartCode(held_.data() + at)) {
      const uint8_t* header = held_.data() + at + 3;
      kind_ = H264Start(header) ? Kind::kH264 : HevcStart(header) ? Kind::kHevc : Kind::kOther;
      return;
    }
  }
}

void StreamReader::Scan() {
  if (kind_ == Kind::kTransport) {
    ScanTransport();
  } else if (kind_ == Kind::kH264 || kind_ == Kind::kHevc) {
    ScanElementary();
  }
}

void StreamReader::ScanElementary() {
  while (cut_ == kNone && scanned_ + kNalLook <= held_.size()) {
    const size_t at = scanned_;
    ++scanned_;
    if (!StartCode(held_.data() + at)) {
      continue;
    }
    const uint8_t* header = held_.data() + at + 3;
    const bool switched = kind_ == Kind::kH264 ? HevcStart(header) : H264Start(header);
    if (switched) {
      nextKind_ = kind_ == Kind::kH264 ? Kind::kHevc : Kind::kH264;
      cut_ = at > 0 && held_[at - 1] == 0 ? at - 1 : at;  // before a four-byte start code
      scanned_ = at + 3;
    }
  }
}

void StreamReader::ScanTransport() {
  while (cut_ == kNone && scanned_ + kPacket <= held_.size()) {
    if (held_[scanned_] != kSync) {
      ++scanned_;  // lost sync: look for it again
      continue;
    }
    const size_t at = scanned_;
    scanned_ += kPacket;
    LookAt(held_.data() + at, at);
  }
}

void StreamReader::LookAt(const uint8_t* packet, size_t at) {
  const bool unitStart = (packet[1] & 0x40) != 0;
  const int control = (packet[3] >> 4) & 3;
  if (!unitStart || (control & 1) == 0) {
    return;  // no table begins here
  }
  size_t offset = 4;
  if ((control & 2) != 0) {
    offset += 1 + packet[4];
  }
  if (offset >= kPacket) {
    return;
  }
  offset += 1 + packet[offset];  // the pointer field
  if (offset + 3 > kPacket) {
    return;
  }
  const int pid = Pid(packet + 1);
  if (pid == 0) {
    lastPat_.assign(packet, packet + kPacket);
    ReadProgramTable(packet + offset, kPacket - offset);
  } else if (tablePids_.count(pid) != 0) {
    ReadStreamTable(packet + offset, kPacket - offset, pid, at);
  }
}

void StreamReader::ReadProgramTable(const uint8_t* section, size_t size) {
  if (section[0] != 0x00) {
    return;
  }
  const size_t end = std::min<size_t>(3 + Bits12(section + 1), size);
  std::set<int> pids;
  for (size_t entry = 8; entry + 4 + 4 <= end; entry += 4) {  // the last 4 bytes are the CRC
    const int program = (section[entry] << 8) | section[entry + 1];
    if (program != 0) {
      pids.insert(Pid(section + entry + 2));
    }
  }
  tablePids_ = std::move(pids);
}

void StreamReader::ReadStreamTable(const uint8_t* section, size_t size, int tablePid, size_t at) {
  if (section[0] != 0x02 || size < 12) {
    return;
  }
  const size_t end = std::min<size_t>(3 + Bits12(section + 1), size);
  Program program;
  for (size_t entry = 12 + Bits12(section + 10); entry + 5 + 4 <= end;
       entry += 5 + Bits12(section + entry + 3)) {
    program.emplace_back(section[entry], Pid(section + entry + 1));
  }
  auto known = programs_.find(tablePid);
  if (known == programs_.end()) {
    programs_.emplace(tablePid, std::move(program));
  } else if (known->second != program) {
    known->second = std::move(program);
    cut_ = at;  // the old part ends before this table
  }
}

}  // namespace qs71
