// The call frame that every per-handle export goes through, in this order:
//   1. null handle: the refusal value, nothing recorded;
//   2. argument tests: 8001 recorded, the failure value;
//   3. port test: 8034 recorded when no decoder port is bound;
//   4. state guards: the failure value, nothing recorded;
//   5. one decoder call with the port first; success as the operation says;
//   6. on decoder failure: the decoder's error for the port, read again
//      after the call, recorded; the failure value;
//   7. an exception from a Run body: 8006 (no memory) or 8008 recorded,
//      the failure value.
// Each step does nothing once an earlier one has refused the call. For its
// whole life the frame marks the calling thread as inside the handle, so a
// host callback that frees the handle from within the call (a snapshot, a
// refresh, a decoder that calls back at once) leaves the record in place
// until the call has returned.
//
//   return frame::Call(handle, -1).Port().Guard(IsPlaying).Decoder(QS71_Vexo_Fast);
#pragma once

#include <cstdint>
#include <functional>
#include <type_traits>

#include "frame/error_codes.h"
#include "handle/play_handle.h"

namespace frame {

constexpr int32_t kOk = 0;
constexpr int32_t kFailed = -1;

// Records code as the calling thread's last error.
void Record(int32_t code) noexcept;
// Records the decoder's last error number for port.
void RecordDecoderError(int32_t port) noexcept;
// Records the error of the exception being handled: kErrOutOfMemory for
// std::bad_alloc, kErrThread for any other. Only inside a catch block.
void RecordCaught() noexcept;

// The decoder takes 32-bit values: 64-bit inputs lose their high half.
constexpr uint32_t Low32(int64_t value) noexcept {
  return static_cast<uint32_t>(static_cast<uint64_t>(value));
}
// 32-bit decoder results reach the host with a zero high half.
constexpr uint64_t Widen(uint32_t value) noexcept { return value; }

// How a decoder result counts as success.
enum class Success { kExactlyOne, kNonzero };

constexpr bool Succeeded(Success test, int32_t result) noexcept {
  return test == Success::kExactlyOne ? result == 1 : result != 0;
}

template <class R>
class Call {
 public:
  // nullRefusal answers a null handle; failure answers every later refusal.
  Call(PlayHandle* handle, R nullRefusal, R failure) noexcept
      : handle_(handle),
        result_(nullRefusal),
        failure_(failure),
        refused_(handle == nullptr),
        inside_(handle, Lifetime::Kind::kCall) {}
  Call(PlayHandle* handle, R refusal) noexcept : Call(handle, refusal, refusal) {}

  // Argument test: a missing argument records 8001.
  Call& Require(bool present) noexcept {
    if (!refused_ && !present) {
      RefuseWith(kErrArgument);
    }
    return *this;
  }

  // Port test: no bound port records 8034.
  Call& Port() noexcept {
    if (!refused_ && handle_->port.load(std::memory_order_relaxed) < 0) {
      RefuseWith(kErrNoPort);
    }
    return *this;
  }

  // State guard: refuses silently when test(handle) is false.
  template <class Test>
  Call& Guard(Test test) noexcept {
    if (!refused_ && !test(*handle_)) {
      Refuse();
    }
    return *this;
  }

  // A side effect at this point of the frame, when nothing refused so far.
  template <class Effect>
  Call& Do(Effect effect) noexcept {
    if (!refused_) {
      effect(*handle_);
    }
    return *this;
  }

  // The decoder call fn(port, args...): kOk on success, else the decoder's
  // error is recorded and the failure value returned.
  template <Success test = Success::kExactlyOne, class Fn, class... Args>
  R Decoder(Fn fn, Args... args) noexcept {
    return DecoderThen<test>([](PlayHandle&) {}, fn, args...);
  }

  // As Decoder, running onSuccess(handle) before kOk is returned.
  template <Success test = Success::kExactlyOne, class OnSuccess, class Fn, class... Args>
  R DecoderThen(OnSuccess onSuccess, Fn fn, Args... args) noexcept {
    if (refused_) {
      return result_;
    }
    const int32_t result = std::invoke(fn, CurrentPort(), args...);
    if (!Succeeded(test, result)) {
      RecordDecoderError(CurrentPort());
      return failure_;
    }
    onSuccess(*handle_);
    return static_cast<R>(kOk);
  }

  // A query whose decoder value is passed on untested (widened to R).
  template <class Fn, class... Args>
  R Query(Fn fn, Args... args) noexcept {
    if (refused_) {
      return result_;
    }
    return static_cast<R>(std::invoke(fn, CurrentPort(), args...));
  }

  // An operation whose steps after the tests are its own: body(handle)
  // gives the result. An exception from body is recorded (RecordCaught)
  // and yields the failure value.
  template <class Body>
  R Run(Body body) noexcept {
    if (refused_) {
      return result_;
    }
    try {
      return body(*handle_);
    } catch (...) {
      RecordCaught();
      return failure_;
    }
  }

  bool Refused() const noexcept { return refused_; }

 private:
  int32_t CurrentPort() const noexcept { return handle_->port.load(std::memory_order_relaxed); }

  void Refuse() noexcept {
    refused_ = true;
    result_ = failure_;
  }

  void RefuseWith(int32_t code) noexcept {
    Record(code);
    Refuse();
  }

  PlayHandle* handle_;
  R result_;
  R failure_;
  bool refused_;
  InsideScope inside_;
};

template <class R>
Call(PlayHandle*, R) -> Call<R>;
template <class R>
Call(PlayHandle*, R, R) -> Call<R>;

}  // namespace frame
