// A scriptable fake of the decoder library. It implements every QS71_Vexo_*
// declaration: each call is logged, and its result is the scripted one or a
// success default (1 for commands, 0 for queries). Registered callbacks are
// kept per port and fired on demand, from the test's thread or any other.
// No callback of a port runs after QS71_Vexo_FreePort(port) has returned;
// FreePort waits for those in flight, and refuses (returns 0, keeps the
// port) when called from inside one of that port's callbacks, as the real
// library does on its own threads. Stop, CloseFile and CloseStream wait for
// the port's callbacks in flight on other threads, as the real library
// joins its threads; no lock of the fake is held while a callback runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "outside/decoder.h"

namespace doubles::decoder {

// Forgets scripts, ports, callbacks and the call log.
void Reset();
// Waits for the callbacks of port in flight on other threads.
void JoinCallbacks(int32_t port);
// As a decoder library that frees a port's buffers as FreePort is called,
// without waiting for its own threads: FreePort no longer waits for the
// port's callbacks in flight (one still running would read freed data).
void FreePortAtOnce(bool atOnce);
// Waits until count calls (FreePort, Stop, the closes) are waiting for
// callbacks in flight, for at most limit; false when they are not by then.
bool AwaitWaitingCalls(int count, std::chrono::milliseconds limit);
// Waits until FreePort has freed count ports since the reset, for at most
// limit; false when it has not by then.
bool AwaitFreedPorts(int count, std::chrono::milliseconds limit);

// Every later call of op (e.g. "QS71_Vexo_Play") returns value.
void Returns(const std::string& op, double value);
// The nth call of op since the reset (1-based) returns value.
void ReturnsOnCall(const std::string& op, int nth, double value);
int CallCount(const std::string& op);

// What QS71_Vexo_GetLastError returns (whatever the port).
void SetLastError(int32_t number);
// Ports that GetPort hands out, in order; afterwards it counts on from the
// last. Without a script: 0, 1, 2, ...
void SetPorts(const std::vector<int32_t>& ports);
// What the out-arguments of GetPictureSize, GetColor, GetJPEG/GetBMP get.
void SetPictureSize(int32_t width, int32_t height);
void SetColor(int32_t brightness, int32_t contrast, int32_t saturation, int32_t hue);
void SetPicture(const std::vector<uint8_t>& bytes);

// True while a callback of that kind is registered for port.
bool HasDisplayCallback(int32_t port);
bool HasDrawCallback(int32_t port);
// The ports handed out and not freed that have any callback registered,
// lowest first: those the real library's threads call back on.
std::vector<int32_t> PortsWithCallbacks();

// Each calls the registered callback with its registered user value and
// returns true, or returns false when none is registered.
bool FireDisplay(int32_t port, DisplayInfo info);  // info.user is filled in
bool FireDraw(int32_t port, void* drawValue);
bool FireFileEnd(int32_t port);
bool FireEncTypeChange(int32_t port);
bool FireFileRef(int32_t port);
bool FireDecode(int32_t port, const uint8_t* buffer, int32_t size, const QS71_FrameInfo* info);

}  // namespace doubles::decoder
