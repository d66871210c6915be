// The decoded pictures between the decoding thread and the display thread,
// and what the decoding thread is to do next. Every seek, change of
// direction or stream reset starts a new generation: the pictures queued
// are dropped at once, and a picture decoded for an older generation is
// refused when it arrives. Each start of the player's threads is a run; the
// waits of a run end when the run is ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "qs71_linux.h"
#include "ring.h"
#include "video_file.h"

namespace qs71 {

struct QueuedPicture {
  Picture picture;
  uint64_t generation = 0;
  bool end = false;  // no picture: the file or stream ended here
};

// Where decoding goes on in a new generation.
struct Restart {
  std::optional<int64_t> seekPts;  // forward, from this time stamp on
  bool backward = false;           // backward, from backwardFrom down
  int64_t backwardFrom = -1;       // -1: nothing is left to play backward
  bool flushDecoder = false;       // the stream's bytes were thrown away
};

// What the decoding thread takes on with one wait.
struct DecodeWork {
  uint64_t generation = 0;
  std::optional<int64_t> seekPts;  // to seek first, taken over from a restart
  bool flushDecoder = false;
  bool backward = false;
  int64_t backwardFrom = -1;
  size_t depth = 1;  // pictures to queue at most
};

// What the display thread found at the queue's front.
struct FrontPicture {
  uint64_t generation = 0;
  bool end = false;
  int64_t pts = 0;
};

class PictureQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // newGeneration runs under the queue's lock with each new generation, so
  // that what else belongs to a generation (the port's sound) changes with it.
  explicit PictureQueue(std::function<void(uint64_t)> newGeneration)
      : newGeneration_(std::move(newGeneration)) {
    spare_.reserve(kRoom);
  }

  // --- Control --------------------------------------------------------
  // Drops what is queued and starts a new generation with restart.
  void Start(const Restart& restart);
  // Drops what is queued and any restart not taken yet, for a new file or
  // stream; the direction is forward again.
  void Reset();
  // The display buffer count: the most pictures queued, within the byte cap.
  void SetDepth(size_t count);
  // The size of the pictures the source decodes, for the byte cap.
  void SetPictureSize(int32_t width, int32_t height);
  // At most this many pictures whatever the depth (a live stream's bound);
  // 0: no such cap.
  void CapDepth(size_t pictures);
  size_t Size() const;
  // A run starts; the run it returns ends with EndRun.
  uint64_t BeginRun();
  void EndRun();
  bool RunOver(uint64_t run) const;
  // Wakes the waits, to look again at what they wait for elsewhere.
  void Wake();

  // --- The decoding thread -------------------------------------------------
  // Waits until a restart came, or there is room and the decoding has not
  // ended. Empty once the run is over.
  std::optional<DecodeWork> NextWork(uint64_t run);
  // Queues a picture of generation; false (and dropped) when a new
  // generation started meanwhile or the run is over.
  bool Push(QueuedPicture picture, uint64_t run);
  // Pictures decoded backward, newest first; next is the frame the next
  // round ends at. False when the generation or direction changed.
  bool PushBackward(std::deque<Picture> newestLast, uint64_t generation, int64_t next,
                    uint64_t run);
  // Decoding of generation ended, with an end marker for the display thread
  // or without one (nothing will be shown, nothing is announced).
  void End(uint64_t generation, bool marker);
  bool Current(uint64_t generation) const;

  // --- The display thread --------------------------------------------------
  // Waits for a picture at the front while mayShow() holds (read under the
  // queue's lock: it may take locks that come after it). Empty once the run
  // is over.
  std::optional<FrontPicture> WaitForFront(uint64_t run, const std::function<bool()>& mayShow);
  // Waits until due; true when woken earlier because the run is over, the
  // generation changed, or interrupted() (read under the queue's lock).
  bool WaitUntil(Clock::time_point due, uint64_t run, uint64_t generation,
                 const std::function<bool()>& interrupted);
  // Takes the front picture when it is still of generation. The decoding
  // thread is woken for the room made, unless a buffer follows with
  // GiveBack: woken then, it finds the buffer to decode into.
  std::optional<QueuedPicture> Pop(uint64_t generation, bool bufferFollows = false);

  // The most pictures queued: the depth, within the byte cap.
  size_t Depth() const;

  // --- Picture buffers, passed round instead of allocated per picture -----
  // A buffer for the next decoded picture: one given back, or a new one.
  PictureBytes TakeBuffer();
  // A buffer no longer needed (the picture shown before), kept for reuse;
  // wakes the decoding thread.
  void GiveBack(PictureBytes buffer);

 private:
  bool Over(uint64_t run) const { return run != run_; }  // mutex_ held
  size_t DepthLocked() const;                            // mutex_ held
  void NextGeneration();                                 // mutex_ held
  void Keep(PictureBytes& buffer);                       // mutex_ held

  // The queue holds the depth, a backward group on top of it, and an end.
  static constexpr size_t kRoom = 2 * QS71_MAX_DISPLAY_BUFFERS + 2;
  static constexpr size_t kLiveSpares = 1;

  const std::function<void(uint64_t)> newGeneration_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Ring<QueuedPicture> pictures_{kRoom};
  std::vector<PictureBytes> spare_;
  size_t depth_ = 20;
  size_t cap_ = 0;
  size_t lastBytes_ = 0;     // of the picture queued last
  size_t pictureBytes_ = 0;  // of the source's pictures
  uint64_t generation_ = 0;
  uint64_t run_ = 0;
  bool ended_ = false;     // nothing more is decoded in this generation
  Restart pending_;        // not yet taken by the decoding thread
  bool backward_ = false;  // the direction of this generation
  int64_t backwardNext_ = -1;
};

}  // namespace qs71
