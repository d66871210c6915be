// What the host callbacks of a stress run share, on the fakes and on the
// real libraries: the frame every callback makes first, the try-lock of its
// handle's slot, and the random numbers of the callback threads. TagT is
// the run's HandleTag (its phase and slot), whose slot holds `use`, `tag`
// and `handle`.
#pragma once

#include <atomic>
#include <cstdint>
#include <random>

namespace stress_support {

// The host callbacks on the calling thread's stack, and the zoom draw
// callbacks among them: inside those the thread draws its handle's view.
inline thread_local int t_depth = 0;
inline thread_local int t_zoomDrawing = 0;

// Made first thing in every host callback: the phase of the callback's
// handle is read as the callback begins, before anything else runs.
template <class TagT, class KindT, KindT kZoomDraw>
class CallbackFrame {
 public:
  CallbackFrame(KindT kind, void* user)
      : phaseAtEntry_(user != nullptr ? static_cast<TagT*>(user)->phase.load() : -1),
        kind_(kind),
        zoom_(kind == kZoomDraw) {
    ++t_depth;
    t_zoomDrawing += zoom_ ? 1 : 0;
  }
  ~CallbackFrame() {
    --t_depth;
    t_zoomDrawing -= zoom_ ? 1 : 0;
  }
  CallbackFrame(const CallbackFrame&) = delete;
  CallbackFrame& operator=(const CallbackFrame&) = delete;

  KindT Kind() const { return kind_; }
  int PhaseAtEntry() const { return phaseAtEntry_; }

 private:
  int phaseAtEntry_;
  KindT kind_;
  bool zoom_;
};

// The callback's handle with its slot's `use` held, or nothing when another
// thread operates on the slot. Handle() is null as well once the slot holds
// another handle than the callback's own, or none (freed from a callback).
template <class TagT>
class OwnedSlot {
 public:
  explicit OwnedSlot(void* user) : tag_(static_cast<TagT*>(user)) {
    if (tag_ != nullptr && tag_->slot->use.try_lock()) {
      owned_ = true;
    }
  }
  ~OwnedSlot() {
    if (owned_) {
      tag_->slot->use.unlock();
    }
  }
  OwnedSlot(const OwnedSlot&) = delete;
  OwnedSlot& operator=(const OwnedSlot&) = delete;

  auto* Handle() const { return owned_ && tag_->slot->tag == tag_ ? tag_->slot->handle : nullptr; }
  auto& TheSlot() const { return *tag_->slot; }
  TagT* Tag() const { return tag_; }

 private:
  TagT* tag_;
  bool owned_ = false;
};

// The calling callback thread's random numbers, each thread its own series
// of the run's seed.
inline std::mt19937& CallbackRandom(uint32_t seed) {
  static std::atomic<uint32_t> threads{0};
  thread_local std::mt19937 random(seed * 7919U + threads.fetch_add(1) + 1U);
  return random;
}

}  // namespace stress_support
