// The records of the calls under way, one per thread that calls exports,
// and the monitor that reads them.
#include "real_calls.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace real_stress {
namespace {

// Calls nested deeper than this on one thread are not published (the
// outer ones are).
constexpr int kDepth = 8;
// Threads calling exports at once; the plugin's and the decoder's threads
// come and go with every opening.
constexpr size_t kRecords = 4096;
// Calls in flight this long are shown beside the hung ones, for the other
// side of a deadlock.
constexpr int64_t kShownNs = 1'000'000'000;

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Frame {
  std::atomic<const char*> name{nullptr};
  std::atomic<const void*> handle{nullptr};
  std::atomic<int64_t> start{0};
};

struct Record {
  std::atomic<bool> taken{false};
  std::atomic<long> tid{0};
  std::atomic<int> depth{0};
  std::array<Frame, kDepth> frames;
  std::mutex nameMutex;
  std::string name;  // guarded by nameMutex
};

// Never freed: a thread may end after the test's objects are gone.
Record* Records() {
  static Record* const records = new Record[kRecords];
  return records;
}

Record* Claim() {
  Record* records = Records();
  for (size_t i = 0; i < kRecords; ++i) {
    bool expected = false;
    if (records[i].taken.compare_exchange_strong(expected, true)) {
      records[i].tid.store(static_cast<long>(syscall(SYS_gettid)));
      const std::lock_guard<std::mutex> lock(records[i].nameMutex);
      records[i].name = "a thread of the plugin or the decoder";
      return &records[i];
    }
  }
  return nullptr;
}

// The calling thread's record, given back when the thread ends.
class Holder {
 public:
  Holder() : record_(Claim()) {}
  ~Holder() {
    if (record_ != nullptr) {
      record_->depth.store(0);
      record_->taken.store(false);
    }
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  Record* Get() const { return record_; }

 private:
  Record* record_;
};

Record* ThisRecord() {
  thread_local const Holder holder;
  return holder.Get();
}

std::atomic<long> g_calls{0};
std::atomic<int64_t> g_longestNs{0};
std::mutex g_longestMutex;
std::string g_longest;  // guarded by g_longestMutex

void NoteDuration(const char* name, int64_t ns) {
  g_calls.fetch_add(1, std::memory_order_relaxed);
  int64_t longest = g_longestNs.load(std::memory_order_relaxed);
  while (ns > longest) {
    if (g_longestNs.compare_exchange_weak(longest, ns)) {
      const std::lock_guard<std::mutex> lock(g_longestMutex);
      g_longest = std::string(name) + " " + std::to_string(ns / 1'000'000) + " ms";
      return;
    }
  }
}

struct SeenCall {
  const char* name;
  const void* handle;
  int64_t ageNs;
};

// A published call read whole: its start is the same before and after.
bool ReadFrame(const Frame& frame, int64_t now, SeenCall* seen) {
  const int64_t start = frame.start.load(std::memory_order_acquire);
  seen->name = frame.name.load(std::memory_order_acquire);
  seen->handle = frame.handle.load(std::memory_order_acquire);
  seen->ageNs = now - start;
  return start != 0 && seen->name != nullptr &&
         frame.start.load(std::memory_order_acquire) == start;
}

void PrintCall(const char* label, const SeenCall& call, Record& record, int depth) {
  std::string thread;
  {
    const std::lock_guard<std::mutex> lock(record.nameMutex);
    thread = record.name;
  }
  std::fprintf(stderr, "%s: %s on handle %p for %lld s (thread %ld, %s; call %d on its stack)\n",
               label, call.name, call.handle, static_cast<long long>(call.ageNs / 1'000'000'000),
               record.tid.load(), thread.c_str(), depth + 1);
}

// Prints every call older than bound, and those in flight for a while
// beside them; true when there was one older than bound.
bool ReportHung(int64_t boundNs) {
  const int64_t now = Now();
  bool hung = false;
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < kRecords; ++i) {
      Record& record = Records()[i];
      if (!record.taken.load(std::memory_order_acquire)) {
        continue;
      }
      const int depth = record.depth.load(std::memory_order_acquire);
      for (int d = 0; d < depth && d < kDepth; ++d) {
        SeenCall call{};
        if (!ReadFrame(record.frames[static_cast<size_t>(d)], now, &call)) {
          continue;
        }
        if (pass == 0 && call.ageNs >= boundNs) {
          PrintCall("HUNG", call, record, d);
          hung = true;
        } else if (pass == 1 && hung && call.ageNs >= kShownNs && call.ageNs < boundNs) {
          PrintCall("  also in flight", call, record, d);
        }
      }
    }
  }
  return hung;
}

}  // namespace

CallScope::CallScope(const char* name, const void* handle) : published_(false) {
  Record* record = ThisRecord();
  if (record == nullptr) {
    return;
  }
  const int depth = record->depth.load(std::memory_order_relaxed);
  if (depth >= kDepth) {
    return;
  }
  Frame& frame = record->frames[static_cast<size_t>(depth)];
  frame.name.store(name, std::memory_order_release);
  frame.handle.store(handle, std::memory_order_release);
  frame.start.store(Now(), std::memory_order_release);
  record->depth.store(depth + 1, std::memory_order_release);
  published_ = true;
}

CallScope::~CallScope() {
  if (!published_) {
    return;
  }
  Record* record = ThisRecord();
  const int depth = record->depth.load(std::memory_order_relaxed) - 1;
  const Frame& frame = record->frames[static_cast<size_t>(depth)];
  const int64_t ns = Now() - frame.start.load(std::memory_order_relaxed);
  record->depth.store(depth, std::memory_order_release);
  NoteDuration(frame.name.load(std::memory_order_relaxed), ns);
}

void NameThisThread(const std::string& name) {
  if (Record* record = ThisRecord()) {
    const std::lock_guard<std::mutex> lock(record->nameMutex);
    record->name = name;
  }
}

CallMonitor::CallMonitor(std::chrono::seconds bound)
    : bound_(bound), thread_([this] { Watch(); }) {}

CallMonitor::~CallMonitor() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::string CallMonitor::Longest() {
  const std::lock_guard<std::mutex> lock(g_longestMutex);
  return g_longest;
}

long CallMonitor::Calls() { return g_calls.load(); }

void CallMonitor::Watch() {
  const int64_t boundNs = std::chrono::duration_cast<std::chrono::nanoseconds>(bound_).count();
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return done_; })) {
    if (ReportHung(boundNs)) {
      std::fflush(stdout);
      std::fflush(stderr);
      std::_Exit(5);
    }
  }
}

}  // namespace real_stress
