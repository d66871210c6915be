// Opening clips as files and pushed streams, playing them into windows
// that are destroyed and made anew, and a handle's life from its making to
// its free, on the real libraries.
#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <thread>

#include "real_calls.h"
#include "real_operations.h"
#include "real_windows.h"
#include "real_world.h"

namespace real_stress {
namespace {

// The one refusal that Push answers by offering the same block again; any other error ends the
// push.
constexpr int32_t kBufferFull = PLAY_ERR_DECODER_BUFFER_FULL;

// Registers each callback by its own draw, so a stream runs with both, one or none. The tag goes
// along as user data, not the slot, because the slot can move on to a new handle while the tag
// stays with the old one.
void SetStreamCallbacks(Slot& s, std::mt19937& r) {
  if (OneIn(r, 2)) {
    Command("Play_SetDecodeDataCallBack",
            PLAY(Play_SetDecodeDataCallBack, s.handle, HostDecode, static_cast<void*>(s.tag)));
  }
  if (OneIn(r, 2)) {
    Command("Play_SetEncTypeChangeCallBack", PLAY(Play_SetEncTypeChangeCallBack, s.handle,
                                                  HostEncChange, static_cast<void*>(s.tag)));
  }
}

// Pushes blocks of the slot's stream from this thread, offering a block
// refused for a full buffer again a little later, for a while at most.
void Push(Slot& s, std::mt19937& r, int blocks) {
  World& world = TheWorld();
  // Handle and stream are tested before each block, since StopSlot clears the stream and
  // FreeSlotHandle clears both, and either may have run since the last block.
  for (int block = 0; block < blocks && s.handle != nullptr && s.stream != nullptr; ++block) {
    if (s.streamOffset >= s.stream->bytes.size()) {
      // The clip again, or another: a change of codec within the stream.
      s.stream = &world.streams[static_cast<size_t>(
          Pick(r, 0, static_cast<int32_t>(world.streams.size()) - 1))];
      // Without this reset the unsigned subtraction below would wrap around when the new stream is
      // shorter than the old offset.
      s.streamOffset = 0;
    }
    // One to 16 KiB, cut to what is left: with 5000 bytes left, a draw of 8 asks for 8192 and 5000
    // are pushed.
    const size_t length = std::min<size_t>(static_cast<size_t>(Pick(r, 1, 16)) * 1024,
                                           s.stream->bytes.size() - s.streamOffset);
    // Set anew for each block, so 300 ms bounds the retries of one block and not the whole push.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    for (;;) {
      const int32_t result =
          PLAY(Play_InputStreamData, s.handle, s.stream->bytes.data() + s.streamOffset,
               static_cast<int64_t>(length));
      const int32_t error = Command("Play_InputStreamData", result);
      if (result == 0) {
        // The offset moves only when a block was taken, so a retry offers the same bytes at the
        // same length.
        s.streamOffset += length;
        break;
      }
      // Another error, a passed deadline or the end of the run gives up all remaining blocks. The
      // offset still points at the refused block, where a later push of this stream goes on.
      if (error != kBufferFull || std::chrono::steady_clock::now() > deadline ||
          !world.running.load()) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

// Keeps the kind of medium, its length and the zoom flag in step after every opening. Streams and
// refused openings pass 0 frames, as only a file has a known length.
void MarkOpened(Slot& s, Opened kind, int64_t frames) {
  s.opened = kind;
  s.clipFrames = frames;
  // An opening switches zoom drawing off; a refused one leaves nothing
  // playing to leave it on.
  s.zoomEntered = false;
}

}  // namespace

void OpenFile(Slot& s, std::mt19937& r) {
  World& world = TheWorld();
  const bool missing = OneIn(r, 12);
  const StressClip& clip =
      world.files[static_cast<size_t>(Pick(r, 0, static_cast<int32_t>(world.files.size()) - 1))];
  // Read before the call, because MarkOpened overwrites the kind that tells a reopening from a
  // first opening.
  const bool reopen = s.opened != Opened::kNothing;
  if (reopen) {
    world.reopens.fetch_add(1, std::memory_order_relaxed);
  }
  const std::string& path = missing ? world.missingFile : clip.path;
  const int32_t result = PLAY(Play_OpenFile, s.handle, path.c_str());
  const int32_t error = Command("Play_OpenFile", result);
  if (missing) {
    // Refused, also by a decoder that still has a medium open.
    Expect("Play_OpenFile(missing)",
           result == -1 &&
               OneOf(error, {PLAY_ERR_DECODER_CANNOT_OPEN, PLAY_ERR_DECODER_WRONG_ORDER, kNoPort}),
           "gave " + std::to_string(result) + " recording " + std::to_string(error));
  }
  if (reopen && result != 0) {
    world.reopensRefused.fetch_add(1, std::memory_order_relaxed);
  }
  // Whatever the result, the slot no longer has a stream to push; PushStream then takes its path
  // for a slot without one.
  s.stream = nullptr;
  if (result != 0) {
    MarkOpened(s, Opened::kNothing, 0);
    return;
  }
  // The clip's length later bounds the frames that Seek draws and the current frame that
  // FileQueries accepts.
  MarkOpened(s, Opened::kFile, clip.frames);
  SetStreamCallbacks(s, r);
  // The handle is tested again because a callback during the calls above may have freed it.
  if (OneIn(r, 2) && s.handle != nullptr) {
    Command("Play_Play", PLAY(Play_Play, s.handle, AsWindow(s.window)));
  }
}

void OpenStream(Slot& s, std::mt19937& r) {
  World& world = TheWorld();
  const bool reopen = s.opened != Opened::kNothing;
  if (reopen) {
    world.reopens.fetch_add(1, std::memory_order_relaxed);
  }
  const int32_t mode = Pick(r, 0, 1);
  // Both modes, 0 and 1, must be accepted without a recorded error, whatever the slot has open at
  // the moment.
  Expect("Play_SetStreamOpenMode", PLAY(Play_SetStreamOpenMode, s.handle, mode) == 0, "refused");
  Expect("Play_SetStreamOpenMode", CheckLastError("Play_SetStreamOpenMode") == 0, "recorded");
  // Now and then a size the decoder refuses: none, or beyond its limit.
  const int64_t size =
      OneIn(r, 10) ? (OneIn(r, 2) ? 0 : int64_t{128} << 20) : int64_t{Pick(r, 64, 512)} * 1024;
  // No header is passed. The usual size lies between 64 * 1024 = 65536 and 512 * 1024 = 524288
  // bytes; the oversized one is 128 << 20 = 134217728.
  const int32_t result = PLAY(Play_OpenStream, s.handle, nullptr, 0, size);
  Command("Play_OpenStream", result);
  if (reopen && result != 0) {
    world.reopensRefused.fetch_add(1, std::memory_order_relaxed);
  }
  if (result != 0) {
    s.stream = nullptr;
    MarkOpened(s, Opened::kNothing, 0);
    return;
  }
  MarkOpened(s, Opened::kStream, 0);
  // Chosen only once the opening has succeeded, so a slot never keeps a stream for a refused one.
  // The offset starts at 0 so that the decoder gets the stream from its beginning.
  s.stream = &world.streams[static_cast<size_t>(
      Pick(r, 0, static_cast<int32_t>(world.streams.size()) - 1))];
  s.streamOffset = 0;
  SetStreamCallbacks(s, r);
  if (s.handle != nullptr) {
    Command("Play_Play", PLAY(Play_Play, s.handle, AsWindow(s.window)));
  }
  // No test of the handle is needed here: Push makes it before its first block.
  Push(s, r, Pick(r, 4, 40));
}

void PushStream(Slot& s, std::mt19937& r) {
  if (s.stream == nullptr) {
    // No stream opened: refused.
    static const std::array<uint8_t, 188> block = {0x47};
    // Only the first byte of the block is set; the initialiser leaves the other 187 zero.
    const int32_t result = PLAY(Play_InputStreamData, s.handle, block.data(), int64_t{188});
    Command("Play_InputStreamData", result);
    return;
  }
  Push(s, r, Pick(r, 4, 40));
}

void Play(Slot& s, std::mt19937& r) {
  World& world = TheWorld();
  uintptr_t window = s.window;
  // A slot without a window either plays into the handle of its destroyed one or gets a new one.
  // In the first case s.window stays 0, so the next play draws again.
  if (window == 0 && s.lostWindow != 0 && OneIn(r, 2)) {
    window = s.lostWindow;
    world.lostWindowPlays.fetch_add(1, std::memory_order_relaxed);
  } else if (window == 0) {
    s.window = world.windows->Make(Pick(r, 80, 320), Pick(r, 60, 240));
    window = s.window;
  }
  // Now and then no window is passed although the slot has one.
  const int32_t result = PLAY(Play_Play, s.handle, AsWindow(OneIn(r, 8) ? 0 : window));
  Command("Play_Play", result);
  if (result == 0 && s.stream != nullptr) {
    Push(s, r, Pick(r, 2, 10));
  }
}

void DestroyWindow(Slot& s, std::mt19937& r) {
  // Without a window there is nothing to destroy, so the turn goes to a play, which may make one
  // for a later turn.
  if (s.window == 0) {
    Play(s, r);
    return;
  }
  // The window goes without a word to the handle, which may still be playing into it. Its value is
  // kept in lostWindow for Play to hand over later.
  TheWorld().windows->Destroy(s.window);
  s.lostWindow = s.window;
  s.window = 0;
  if (OneIn(r, 2)) {
    Command("Play_RefreshPlay", PLAY(Play_RefreshPlay, s.handle));
  }
}

// Zoom is left first, while the handle is still playing. The fields are reset even when the stop
// is refused for want of a port, so the next opening does not count as a reopening.
void StopSlot(Slot& slot) {
  if (slot.zoomEntered) {
    Command("Play_LeaveDigitalZoom", PLAY(Play_LeaveDigitalZoom, slot.handle));
    slot.zoomEntered = false;
  }
  if (slot.handle == nullptr) {
    return;
  }
  const int32_t result = PLAY(Play_Stop, slot.handle);
  const int32_t error = Command("Play_Stop", result);
  // Stopping is the teardown step: refused only without a port.
  Expect("Play_Stop", result == 0 || (result == -1 && error == kNoPort),
         "gave " + std::to_string(result) + " recording " + std::to_string(error));
  slot.opened = Opened::kNothing;
  slot.clipFrames = 0;
  slot.stream = nullptr;
}

void FreeSlotHandle(Slot& slot) {
  // Copies, because the slot's own fields are cleared before the free while the handle and its tag
  // are still needed.
  PlayHandle* const handle = slot.handle;
  HandleTag* const tag = slot.tag;
  if (handle == nullptr) {
    return;
  }
  Expect("Play_StopSnapShot", PLAY(Play_StopSnapShot, handle) == 0, "refused");
  Expect("Play_StopSnapShot", CheckLastError("Play_StopSnapShot") == 0, "recorded");
  StopSlot(slot);
  // Out of the slot before the free: nobody reaches the handle afterwards.
  slot.handle = nullptr;
  slot.tag = nullptr;
  // Stored before the phase, so that whoever sees kFreeing also finds whether the free came from
  // inside a callback.
  tag->freedInside.store(InHostCallback());
  tag->phase.store(HandleTag::kFreeing);
  Expect("Play_FreePlayHandle", PLAY(Play_FreePlayHandle, handle) == 0, "refused");
  Expect("Play_FreePlayHandle", CheckLastError("Play_FreePlayHandle") == 0, "recorded");
  // Set only after the free has returned: a callback running during the free still sees kFreeing,
  // a later one sees kFreed.
  tag->phase.store(HandleTag::kFreed);
}

void NewSlotHandle(Slot& slot, std::mt19937& random) {
  // The tag is issued before the handle exists; when no handle comes, it is marked freed at once
  // and the slot's fields stay as they were.
  HandleTag* const tag = TheWorld().tags.Issue(slot);
  PlayHandle* const handle = PLAY(Play_GetPlayHandle);
  if (handle == nullptr) {
    TheWorld().violations.Add("Play_GetPlayHandle gave null");
    tag->phase.store(HandleTag::kFreed);
    return;
  }
  // A fresh handle has nothing open, so every field describing the old one's medium and zoom is
  // reset with it.
  slot.handle = handle;
  slot.tag = tag;
  slot.zoomEntered = false;
  slot.opened = Opened::kNothing;
  slot.clipFrames = 0;
  slot.stream = nullptr;
  // Some handles are left without a draw callback, so that playing without one is run too.
  if (!OneIn(random, 4)) {
    const int32_t draw = PLAY(Play_SetDrawCallback, handle, HostDraw, static_cast<void*>(tag));
    Expect("Play_SetDrawCallback", draw == 0 && CheckLastError("Play_SetDrawCallback") == 0,
           "refused");
  }
  if (OneIn(random, 2)) {
    // No port yet: kept, and registered by the next Play_OpenFile.
    const int32_t result =
        PLAY(Play_SetFileEndCallback, handle, HostFileEnd, static_cast<void*>(tag));
    const int32_t error = Command("Play_SetFileEndCallback", result);
    Expect("Play_SetFileEndCallback", result == -1 && error == kNoSuchPort,
           "without a port gave " + std::to_string(result) + " recording " + std::to_string(error));
  }
}

}  // namespace real_stress
