// Snapshot jobs: one shot at once (modes 0 and 3), a timed series on the
// handle's worker thread (mode 1), or one shot from each of the next
// displayed frames (mode 2, inside the display callback).
//
// Every start and stop begins a new generation; a job remembers the one it
// was started in and takes no shot once it is not the current one, so a
// stopped job never comes back, whatever was started after it. A shot is
// claimed under snapLock (snapShooter) and then taken, written and reported
// outside it: the host's callback may call any export.
#pragma once

#include <cstdint>

#include "handle/play_handle.h"

// What a job was started with: its own copy of the host's record.
struct SnapTask {
  SnapShotParam param{};
  uint32_t generation = 0;
};

// The job of modes 0, 1 and 3.
void RunSnapJob(PlayHandle* handle, const SnapTask& task);
// Entry of the worker thread; argument is the series it runs, made by the
// start and released here.
uint32_t SnapWorker(void* argument);

// Take the picture shown now and write it to fileName: 0, or -1 with a
// system error code in *systemError when the file could not be written.
int32_t GrabJpeg(PlayHandle* handle, const char* fileName, uint32_t* systemError);
int32_t GrabBmp(PlayHandle* handle, const char* fileName, uint32_t* systemError);

// The mode-2 shot of one displayed frame, when a capture is armed.
void CaptureDisplayedFrame(PlayHandle* handle, const uint8_t* frame, int32_t frameSize,
                           int32_t width, int32_t height, int32_t frameType);

// A new medium takes no displayed frames until the next start.
void DisarmCapture(PlayHandle& handle);

// Ends any job (Play_StopSnapShot): wakes a waiting worker, disarms the
// capture and begins a new generation. A caller that may wait also waits
// for a shot in progress and for the worker; from inside a callback of the
// handle those are left to a later stop, start or the release.
void StopSnapshots(PlayHandle& handle);
