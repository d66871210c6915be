// Snapshot jobs: one shot at once (modes 0 and 3), a timed series on the
// handle's worker thread (mode 1), or one shot from each of the next
// displayed frames (mode 2, inside the display callback under snapLock).
#pragma once

#include <cstdint>

#include "handle/play_handle.h"

// The job of modes 0, 1 and 3.
void RunSnapJob(PlayHandle* handle);
// Entry of the worker thread; argument is the handle.
uint32_t SnapWorker(void* argument);

// Take the picture shown now and write it to fileName: 0, or -1 with a
// system error code in *systemError when the file could not be written.
int32_t GrabJpeg(PlayHandle* handle, const char* fileName, uint32_t* systemError);
int32_t GrabBmp(PlayHandle* handle, const char* fileName, uint32_t* systemError);

// The mode-2 shot of one displayed frame; called with snapLock held while
// captureArmed is set.
void CaptureDisplayedFrame(PlayHandle* handle, const uint8_t* frame, int32_t frameSize,
                           int32_t width, int32_t height, int32_t frameType);

// Ends any job of a handle that is being freed and waits for its worker.
// Returns true when called on that worker itself: the worker then releases
// the handle once its job has returned.
bool EndSnapshotsForRelease(PlayHandle* handle);
