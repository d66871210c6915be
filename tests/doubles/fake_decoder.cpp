/*
 * Implements the decoder's C functions without decoding anything: a call is logged, its answer is
 * taken from a script, and a few calls also read or change a small shared state. That state is one
 * State object guarded by its mutex, while the script is used without that mutex held. Tests set
 * answers through the functions in doubles::decoder and play the library's threads themselves by
 * calling the Fire functions, which run a registered callback on the calling thread. Callbacks in
 * flight are counted per port, and stopping, closing, freeing and Reset wait on those counts.
 */
#include "fake_decoder.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "call_log.h"
#include "script.h"

namespace doubles::decoder {
namespace {

// A callback and its user pointer, replaced and copied as a pair under the mutex, so that a
// callback is not run with the user pointer of another registration. A null callback means none is
// registered.
template <class Fn>
struct Registration {
  Fn callback = nullptr;
  void* user = nullptr;
};

// The callbacks of one port. Register and Fire reach a slot through a pointer to member, so one
// piece of code serves the different callback types. Erasing the map entry drops the registrations
// together.
struct PortState {
  Registration<QS71_DisplayCallback> display;
  Registration<QS71_DrawFun> draw;
  Registration<QS71_PortCallback> fileEnd;
  Registration<QS71_PortCallback> encChange;
  Registration<QS71_PortCallback> fileRef;
  Registration<QS71_DecodeCallback> decode;
  // Callbacks of this port that have started and not yet returned, whatever their slot. Changed
  // only under State::mutex.
  int inFlight = 0;
};

struct State {
  std::mutex mutex;
  // Shared by several conditions: a callback has returned, a call has begun to wait, a port was
  // freed. Since the waiters look for different things, it is signalled with notify_all.
  std::condition_variable callbackDone;
  Script script;
  std::map<int32_t, PortState> ports;
  // Ports to hand out before counting goes on, taken from the front.
  std::deque<int32_t> scriptedPorts;
  int32_t nextPort = 0;
  // A single number for all ports, set by the test. A scripted failure does not change it.
  int32_t lastError = 0;
  int32_t width = 0;
  int32_t height = 0;
  // Brightness, contrast, saturation, hue, in the order GetColor writes them.
  int32_t color[4] = {0, 0, 0, 0};
  // Delivered by both GetJPEG and GetBMP. The bytes are not checked or converted.
  std::vector<uint8_t> picture;
  // Makes FreePort skip its wait and erase the port even while one of its callbacks is running.
  bool freeAtOnce = false;
  int freedPorts = 0;  // FreePort calls that freed
  int waiting = 0;     // calls waiting for callbacks in flight now
};

// Built on first use, so it also works when called while other static objects are being set up.
// The language makes this first construction safe between threads.
State& S() {
  static State state;
  return state;
}

// Callbacks of which port the calling thread is inside, innermost last.
thread_local std::vector<int32_t> t_firing;

// Logs first, then asks the script, with fallback as the answer when nothing is scripted. The
// result travels as a double, which holds 32-bit integers exactly, and As turns it back into R.
template <class R, class... Args>
R Op(const char* name, R fallback, const Args&... args) {
  LogCall(name, args...);
  return As<R>(S().script.Next(name, static_cast<double>(fallback)));
}

// For calls that answer 1 unless scripted otherwise. The arguments keep their own types, so a
// uint8_t is still logged through its own Format overload.
int32_t Command(const char* name, auto... args) { return Op<int32_t>(name, 1, args...); }

// Stores the registration even when the script makes the call answer 0, so a test that scripts a
// failure can still fire the callback. Registering null clears the slot.
template <class Fn>
int32_t Register(const char* name, int32_t port, Registration<Fn> PortState::*slot, Fn callback,
                 void* user) {
  LogCall(name, port, callback, user);
  auto result = As<int32_t>(S().script.Next(name, 1));
  std::lock_guard<std::mutex> lock(S().mutex);
  // Creates the port's entry if there is none, so a port need not come from GetPort first.
  S().ports[port].*slot = Registration<Fn>{callback, user};
  return result;
}

// Calls the registered callback of port with invoke(registration), keeping
// count of callbacks in flight so that FreePort can wait for them.
template <class Fn, class Invoke>
bool Fire(int32_t port, Registration<Fn> PortState::*slot, Invoke invoke) {
  // Returns false without calling anything if the port is unknown or the slot is empty. Otherwise
  // it returns true once the callback has finished.
  State& state = S();
  Registration<Fn> registration;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    auto found = state.ports.find(port);
    if (found == state.ports.end() || (found->second.*slot).callback == nullptr) {
      return false;
    }
    // The pair is copied so that the callback can run without the mutex. Callbacks call back into
    // these functions, which take the same mutex and would otherwise deadlock.
    registration = found->second.*slot;
    // Counted under the same lock as the lookup. If the lock were given up in between, FreePort
    // could see 0 and return just before the callback starts.
    ++found->second.inFlight;
  }
  // Lets FreePort and JoinCallbacks recognise a call made from inside this callback. It is a stack
  // because a callback may fire another one on the same thread.
  t_firing.push_back(port);
  invoke(registration);
  t_firing.pop_back();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // Looked up again, since the entry may have been erased while the callback ran and the old
    // iterator would then be invalid.
    auto found = state.ports.find(port);
    if (found != state.ports.end()) {  // freed at once meanwhile: nothing to count
      --found->second.inFlight;
    }
  }
  // Wakes those waiting for this port's count to fall, and Reset, which waits for the counts of
  // all ports.
  state.callbackDone.notify_all();
  return true;
}

// Waits on callbackDone until done(), counted in waiting meanwhile so that
// a test can tell the call is waiting.
template <class Done>
void WaitCounted(State& state, std::unique_lock<std::mutex>& lock, Done done) {
  // A call that need not wait is never counted, so AwaitWaitingCalls sees only calls that are
  // really held up.
  if (done()) {
    return;
  }
  // Changed while the lock is held, and the wait gives the lock up as it goes to sleep. A test
  // that sees the new count therefore knows the call has already reached its wait.
  ++state.waiting;
  // The count has just risen, which is what AwaitWaitingCalls is waiting for on this same
  // condition variable.
  state.callbackDone.notify_all();
  state.callbackDone.wait(lock, done);
  --state.waiting;
}

}  // namespace

// As the real library's stop and close join the port's threads: returns
// once the callbacks of port running on other threads have returned. On a
// thread inside one of them, the others only (a thread is not joined by
// itself). No lock is held while waiting.
void JoinCallbacks(int32_t port) {
  State& state = S();
  // The caller's own callbacks on this port, nested ones included. With 3 in flight and 1 of them
  // its own, the wait ends when the count is down to 1; waiting for 0 would never end.
  const auto own = std::count(t_firing.begin(), t_firing.end(), port);
  std::unique_lock<std::mutex> lock(state.mutex);
  WaitCounted(state, lock, [&] {
    const auto found = state.ports.find(port);
    // A port without an entry has nothing to wait for. It is looked up on each check because
    // another thread may free it during the wait.
    return found == state.ports.end() || found->second.inFlight <= own;
  });
}

// Brings the fake back to its starting state. It first waits until no port has a callback in
// flight, so it must not be called from inside a callback, which would wait for itself. The
// waiting count is left alone, since a call still counted there takes itself off.
void Reset() {
  State& state = S();
  {
    std::unique_lock<std::mutex> lock(state.mutex);
    state.callbackDone.wait(lock, [&] {
      return std::all_of(state.ports.begin(), state.ports.end(),
                         [](const auto& entry) { return entry.second.inFlight == 0; });
    });
    state.ports.clear();
    state.scriptedPorts.clear();
    state.nextPort = 0;
    state.lastError = 0;
    state.width = 0;
    state.height = 0;
    std::fill(std::begin(state.color), std::end(state.color), 0);
    state.picture.clear();
    state.freeAtOnce = false;
    state.freedPorts = 0;
  }
  // The script and the log are outside what the mutex guards, so they are cleared after it is
  // released.
  state.script.Clear();
  ClearCalls();
}

// Stays in force until changed or reset. A FreePort that is already waiting goes on waiting.
void FreePortAtOnce(bool atOnce) {
  const std::lock_guard<std::mutex> lock(S().mutex);
  S().freeAtOnce = atOnce;
}

// Returns true as soon as at least count calls are blocked, or false when limit runs out. It lets
// a test go on exactly when a stop or free is held up, without sleeping.
bool AwaitWaitingCalls(int count, std::chrono::milliseconds limit) {
  State& state = S();
  std::unique_lock<std::mutex> lock(state.mutex);
  return state.callbackDone.wait_for(lock, limit, [&] { return state.waiting >= count; });
}

// Counts since the last Reset. A free refused from inside the port's own callback is not included,
// while one whose scripted answer is 0 is.
bool AwaitFreedPorts(int count, std::chrono::milliseconds limit) {
  State& state = S();
  std::unique_lock<std::mutex> lock(state.mutex);
  return state.callbackDone.wait_for(lock, limit, [&] { return state.freedPorts >= count; });
}

// The value is a double for every function, whatever its result type. It is converted when the
// call is answered.
void Returns(const std::string& op, double value) { S().script.Returns(op, value); }
void ReturnsOnCall(const std::string& op, int nth, double value) {
  S().script.ReturnsOnCall(op, nth, value);
}
int CallCount(const std::string& op) { return S().script.CallCount(op); }

void SetLastError(int32_t number) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().lastError = number;
}

// Replaces ports still queued from an earlier call. With {7, 3} the next calls hand out 7, 3 and
// then 4.
void SetPorts(const std::vector<int32_t>& ports) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().scriptedPorts.assign(ports.begin(), ports.end());
}

// Applies to any port, because GetPictureSize does not look at which one it is asked about.
void SetPictureSize(int32_t width, int32_t height) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().width = width;
  S().height = height;
}

void SetColor(int32_t brightness, int32_t contrast, int32_t saturation, int32_t hue) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().color[0] = brightness;
  S().color[1] = contrast;
  S().color[2] = saturation;
  S().color[3] = hue;
}

void SetPicture(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().picture = bytes;
}

// Uses find and not the index operator, so that asking about an unknown port does not create an
// entry for it.
bool HasDisplayCallback(int32_t port) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto found = S().ports.find(port);
  return found != S().ports.end() && found->second.display.callback != nullptr;
}

bool HasDrawCallback(int32_t port) {
  std::lock_guard<std::mutex> lock(S().mutex);
  auto found = S().ports.find(port);
  return found != S().ports.end() && found->second.draw.callback != nullptr;
}

// In ascending order, because the map is sorted by port. A port whose callbacks were all set to
// null is left out, although its entry still exists.
std::vector<int32_t> PortsWithCallbacks() {
  std::vector<int32_t> ports;
  std::lock_guard<std::mutex> lock(S().mutex);
  for (const auto& [port, state] : S().ports) {
    const bool any = state.display.callback != nullptr || state.draw.callback != nullptr ||
                     state.fileEnd.callback != nullptr || state.encChange.callback != nullptr ||
                     state.fileRef.callback != nullptr || state.decode.callback != nullptr;
    // Registrations under negative port numbers are stored and can be fired, but they are not
    // listed.
    if (port >= 0 && any) {
      ports.push_back(port);
    }
  }
  return ports;
}

// Works on its own copy of info, so putting the registered user into it leaves the caller's alone.
// The callback gets a pointer to this copy, which is gone once FireDisplay returns.
bool FireDisplay(int32_t port, DisplayInfo info) {
  return Fire(port, &PortState::display, [&](const auto& r) {
    info.user = r.user;
    r.callback(&info);
  });
}

// Hands drawValue on as it is, with the port and the registered user.
bool FireDraw(int32_t port, void* drawValue) {
  return Fire(port, &PortState::draw, [&](const auto& r) { r.callback(port, drawValue, r.user); });
}

bool FireFileEnd(int32_t port) {
  return Fire(port, &PortState::fileEnd, [&](const auto& r) { r.callback(port, r.user); });
}

bool FireEncTypeChange(int32_t port) {
  return Fire(port, &PortState::encChange, [&](const auto& r) { r.callback(port, r.user); });
}

bool FireFileRef(int32_t port) {
  return Fire(port, &PortState::fileRef, [&](const auto& r) { r.callback(port, r.user); });
}

// The buffer and info are passed on without a copy, so the caller keeps them alive until this
// returns. The callback's last argument is 0 on every call.
bool FireDecode(int32_t port, const uint8_t* buffer, int32_t size, const QS71_FrameInfo* info) {
  return Fire(port, &PortState::decode,
              [&](const auto& r) { r.callback(port, buffer, size, info, r.user, 0); });
}

}  // namespace doubles::decoder

using doubles::As;
using doubles::Out;
using doubles::decoder::Command;
using doubles::decoder::Op;
using doubles::decoder::PortState;
using doubles::decoder::S;
using doubles::decoder::State;

extern "C" {

// Hands out the next port if the script lets the call succeed. The argument is logged before it is
// overwritten: a port variable holding -1 appears as &-1.
QS71_API int32_t QS71_CALL QS71_Vexo_GetPort(int32_t* port) {
  doubles::LogCall("QS71_Vexo_GetPort", Out<int32_t>{port});
  auto result = As<int32_t>(S().script.Next("QS71_Vexo_GetPort", 1));
  // On a scripted 0 nothing is written and no port is used up. The same goes for a null port.
  if (result != 0 && port != nullptr) {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (!S().scriptedPorts.empty()) {
      // A scripted port also moves the counter, so after 7 the following call gives 8.
      S().nextPort = S().scriptedPorts.front();
      S().scriptedPorts.pop_front();
    }
    *port = S().nextPort++;
  }
  return result;
}

// Waits for the port's callbacks, then drops its registrations. The log entry and the script's
// turn come first, so even a refused call appears in the log and uses up one scripted answer.
QS71_API int32_t QS71_CALL QS71_Vexo_FreePort(int32_t port) {
  doubles::LogCall("QS71_Vexo_FreePort", port);
  auto result = As<int32_t>(S().script.Next("QS71_Vexo_FreePort", 1));
  State& state = S();
  if (std::count(doubles::decoder::t_firing.begin(), doubles::decoder::t_firing.end(), port) > 0) {
    return 0;  // as the real library: a port is not freed from its own callback
  }
  std::unique_lock<std::mutex> lock(state.mutex);
  if (!state.freeAtOnce) {
    // Indexing creates an empty entry for an unknown port. Its count is 0, so there is no wait,
    // and the erase below removes it again.
    WaitCounted(state, lock, [&] { return state.ports[port].inFlight == 0; });
  }
  // Done even when the scripted answer is 0: the script decides only what the caller is told.
  state.ports.erase(port);
  ++state.freedPorts;
  lock.unlock();
  // Wakes AwaitFreedPorts, and also a JoinCallbacks on this port, whose condition holds once the
  // entry is gone.
  state.callbackDone.notify_all();
  return result;
}

// Logged, but not answered by the script: the number comes from SetLastError, and Returns has no
// effect here.
QS71_API int32_t QS71_CALL QS71_Vexo_GetLastError(int32_t port) {
  doubles::LogCall("QS71_Vexo_GetLastError", port);
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().lastError;
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetStreamOpenMode(int32_t port, uint32_t mode) {
  return Command("QS71_Vexo_SetStreamOpenMode", port, mode);
}

QS71_API int32_t QS71_CALL QS71_Vexo_OpenStream(int32_t port, const uint8_t* header,
                                                uint32_t headerSize, uint32_t bufferSize) {
  return Command("QS71_Vexo_OpenStream", port, header, headerSize, bufferSize);
}

// The name is logged as text, and no file is opened. Whether it seems to exist is up to the
// script.
QS71_API int32_t QS71_CALL QS71_Vexo_OpenFile(int32_t port, const char* fileName) {
  return Command("QS71_Vexo_OpenFile", port, fileName);
}

// The call is in the log and its answer is fixed before the wait begins, so a test can already see
// it logged while it is blocked. Registrations stay in place, since only freeing the port or a
// reset drops them.
QS71_API int32_t QS71_CALL QS71_Vexo_CloseStream(int32_t port) {
  const int32_t result = Command("QS71_Vexo_CloseStream", port);
  doubles::decoder::JoinCallbacks(port);
  return result;
}

QS71_API int32_t QS71_CALL QS71_Vexo_CloseFile(int32_t port) {
  const int32_t result = Command("QS71_Vexo_CloseFile", port);
  doubles::decoder::JoinCallbacks(port);
  return result;
}

// Only the address and length are logged. The bytes are not read, so a test cannot check them
// through the log.
QS71_API int32_t QS71_CALL QS71_Vexo_InputData(int32_t port, const uint8_t* data, uint32_t length) {
  return Command("QS71_Vexo_InputData", port, data, length);
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetDisplayBuf(int32_t port, uint32_t count) {
  return Command("QS71_Vexo_SetDisplayBuf", port, count);
}

QS71_API uint32_t QS71_CALL QS71_Vexo_GetSourceBufferRemain(int32_t port) {
  return Op<uint32_t>("QS71_Vexo_GetSourceBufferRemain", 0, port);
}

QS71_API uint32_t QS71_CALL QS71_Vexo_GetSpecialData(int32_t port) {
  return Op<uint32_t>("QS71_Vexo_GetSpecialData", 0, port);
}

QS71_API uint32_t QS71_CALL QS71_Vexo_GetBufferValue(int32_t port, uint32_t type) {
  return Op<uint32_t>("QS71_Vexo_GetBufferValue", 0, port, type);
}

QS71_API int32_t QS71_CALL QS71_Vexo_Play(int32_t port, void* window) {
  return Command("QS71_Vexo_Play", port, window);
}

QS71_API int32_t QS71_CALL QS71_Vexo_Pause(int32_t port, uint8_t pause) {
  return Command("QS71_Vexo_Pause", port, pause);
}

// Waits like the two closes. Called from inside a callback of the same port, it leaves that
// callback out of the wait.
QS71_API int32_t QS71_CALL QS71_Vexo_Stop(int32_t port) {
  const int32_t result = Command("QS71_Vexo_Stop", port);
  doubles::decoder::JoinCallbacks(port);
  return result;
}
QS71_API int32_t QS71_CALL QS71_Vexo_Fast(int32_t port) { return Command("QS71_Vexo_Fast", port); }
QS71_API int32_t QS71_CALL QS71_Vexo_Slow(int32_t port) { return Command("QS71_Vexo_Slow", port); }

QS71_API int32_t QS71_CALL QS71_Vexo_OneByOne(int32_t port) {
  return Command("QS71_Vexo_OneByOne", port);
}

QS71_API int32_t QS71_CALL QS71_Vexo_OneByOneBack(int32_t port) {
  return Command("QS71_Vexo_OneByOneBack", port);
}

QS71_API int32_t QS71_CALL QS71_Vexo_ReversePlay(int32_t port) {
  return Command("QS71_Vexo_ReversePlay", port);
}

QS71_API int32_t QS71_CALL QS71_Vexo_RefreshPlay(int32_t port) {
  return Command("QS71_Vexo_RefreshPlay", port);
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetPlayPos(int32_t port, float pos) {
  return Command("QS71_Vexo_SetPlayPos", port, pos);
}

QS71_API float QS71_CALL QS71_Vexo_GetPlayPos(int32_t port) {
  return Op<float>("QS71_Vexo_GetPlayPos", 0.0f, port);
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetCurrentFrameNum(int32_t port, uint32_t frame) {
  return Command("QS71_Vexo_SetCurrentFrameNum", port, frame);
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetPlayedTimeEx(int32_t port, uint32_t timeMs) {
  return Command("QS71_Vexo_SetPlayedTimeEx", port, timeMs);
}

QS71_API uint32_t QS71_CALL QS71_Vexo_GetFileTime(int32_t port) {
  return Op<uint32_t>("QS71_Vexo_GetFileTime", 0, port);
}

QS71_API uint32_t QS71_CALL QS71_Vexo_GetFileTotalFrames(int32_t port) {
  return Op<uint32_t>("QS71_Vexo_GetFileTotalFrames", 0, port);
}

QS71_API uint32_t QS71_CALL QS71_Vexo_GetPlayedFrames(int32_t port) {
  return Op<uint32_t>("QS71_Vexo_GetPlayedFrames", 0, port);
}

QS71_API uint32_t QS71_CALL QS71_Vexo_GetPlayedTime(int32_t port) {
  return Op<uint32_t>("QS71_Vexo_GetPlayedTime", 0, port);
}

QS71_API uint32_t QS71_CALL QS71_Vexo_GetCurrentFrameNum(int32_t port) {
  return Op<uint32_t>("QS71_Vexo_GetCurrentFrameNum", 0, port);
}

QS71_API uint32_t QS71_CALL QS71_Vexo_GetCurrentFrameRate(int32_t port) {
  return Op<uint32_t>("QS71_Vexo_GetCurrentFrameRate", 0, port);
}

// Writes the size even when the script makes the call fail, unlike GetPort. Before SetPictureSize
// that is 0 x 0, and either pointer may be null.
QS71_API int32_t QS71_CALL QS71_Vexo_GetPictureSize(int32_t port, int32_t* width, int32_t* height) {
  doubles::LogCall("QS71_Vexo_GetPictureSize", port, Out<int32_t>{width}, Out<int32_t>{height});
  auto result = As<int32_t>(S().script.Next("QS71_Vexo_GetPictureSize", 1));
  std::lock_guard<std::mutex> lock(S().mutex);
  if (width != nullptr) {
    *width = S().width;
  }
  if (height != nullptr) {
    *height = S().height;
  }
  return result;
}

// The region is logged but does not select anything: the same four values are given for every port
// and region, also on a scripted failure.
QS71_API int32_t QS71_CALL QS71_Vexo_GetColor(int32_t port, uint32_t region, int32_t* brightness,
                                              int32_t* contrast, int32_t* saturation,
                                              int32_t* hue) {
  doubles::LogCall("QS71_Vexo_GetColor", port, region, Out<int32_t>{brightness},
                   Out<int32_t>{contrast}, Out<int32_t>{saturation}, Out<int32_t>{hue});
  auto result = As<int32_t>(S().script.Next("QS71_Vexo_GetColor", 1));
  std::lock_guard<std::mutex> lock(S().mutex);
  // Must keep the order in which SetColor in doubles::decoder fills the array, or the values would
  // end up in the wrong arguments.
  int32_t* outputs[4] = {brightness, contrast, saturation, hue};
  for (int i = 0; i < 4; ++i) {
    if (outputs[i] != nullptr) {
      *outputs[i] = S().color[i];
    }
  }
  return result;
}

// Only logs. The values do not reach the ones GetColor reports, which a test sets separately.
QS71_API int32_t QS71_CALL QS71_Vexo_SetColor(int32_t port, uint32_t region, int32_t brightness,
                                              int32_t contrast, int32_t saturation, int32_t hue) {
  return Command("QS71_Vexo_SetColor", port, region, brightness, contrast, saturation, hue);
}

QS71_API int32_t QS71_CALL QS71_Vexo_ThrowBFrameNum(int32_t port, uint32_t count) {
  return Command("QS71_Vexo_ThrowBFrameNum", port, count);
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetDecodeFrameType(int32_t port, uint32_t frameType) {
  return Command("QS71_Vexo_SetDecodeFrameType", port, frameType);
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetDDrawDevice(int32_t port, uint32_t device) {
  return Command("QS71_Vexo_SetDDrawDevice", port, device);
}

QS71_API int32_t QS71_CALL QS71_Vexo_AdjustWaveAudio(int32_t port, int32_t coefficient) {
  return Command("QS71_Vexo_AdjustWaveAudio", port, coefficient);
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetVolume(int32_t port, uint32_t volume) {
  return Command("QS71_Vexo_SetVolume", port, volume);
}

// Independent of SetVolume, and 0 until scripted.
QS71_API uint16_t QS71_CALL QS71_Vexo_GetVolume(int32_t port) {
  return Op<uint16_t>("QS71_Vexo_GetVolume", 0, port);
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetSecretKey(int32_t port, int32_t keyType, const char* key,
                                                  int32_t keyLength) {
  return Command("QS71_Vexo_SetSecretKey", port, keyType, key, keyLength);
}

QS71_API int32_t QS71_CALL QS71_Vexo_PlaySound(int32_t port) {
  return Command("QS71_Vexo_PlaySound", port);
}

QS71_API int32_t QS71_CALL QS71_Vexo_StopSound(void) { return Command("QS71_Vexo_StopSound"); }

QS71_API int32_t QS71_CALL QS71_Vexo_PlaySoundShare(int32_t port) {
  return Command("QS71_Vexo_PlaySoundShare", port);
}

QS71_API int32_t QS71_CALL QS71_Vexo_StopSoundShare(int32_t port) {
  return Command("QS71_Vexo_StopSoundShare", port);
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetDisplayRegion(int32_t port, uint32_t regionNum,
                                                      const QS71_Rect* region, void* window,
                                                      int32_t enable) {
  // Format has no overload for a rectangle, so its text is put together here as {left, top, right,
  // bottom}, for example {0, 0, 352, 288}. A null region is logged as null, which keeps it apart
  // from an empty one.
  std::string rect = "null";
  if (region != nullptr) {
    rect = "{" + std::to_string(region->left) + ", " + std::to_string(region->top) + ", " +
           std::to_string(region->right) + ", " + std::to_string(region->bottom) + "}";
  }
  // Uses AppendCall with ready-made strings, because LogCall would want to format the rectangle
  // itself.
  doubles::AppendCall("QS71_Vexo_SetDisplayRegion",
                      {doubles::Format(port), doubles::Format(regionNum), rect,
                       doubles::Format(window), doubles::Format(enable)});
  return As<int32_t>(S().script.Next("QS71_Vexo_SetDisplayRegion", 1));
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetJpegQuality(int32_t quality) {
  return Command("QS71_Vexo_SetJpegQuality", quality);
}

// Writes no file. A test checks the logged arguments and scripts the outcome.
QS71_API int32_t QS71_CALL QS71_Vexo_ConvertToJpegFile(const uint8_t* frame, int32_t size,
                                                       int32_t width, int32_t height,
                                                       int32_t frameType, const char* fileName) {
  return Command("QS71_Vexo_ConvertToJpegFile", frame, size, width, height, frameType, fileName);
}

QS71_API int32_t QS71_CALL QS71_Vexo_ConvertToBmpFile(const uint8_t* frame, int32_t size,
                                                      int32_t width, int32_t height,
                                                      int32_t frameType, const char* fileName) {
  return Command("QS71_Vexo_ConvertToBmpFile", frame, size, width, height, frameType, fileName);
}

namespace {
// Copies as much as fits but reports the full length. With a picture of 10 bytes and a size of 4,
// it copies 4 bytes and sets length to 10, so the caller can tell that the buffer was too small. A
// null buffer gives the length alone.
int32_t DeliverPicture(const char* name, int32_t port, uint8_t* buffer, uint32_t size,
                       uint32_t* length) {
  doubles::LogCall(name, port, buffer, size, Out<uint32_t>{length});
  auto result = As<int32_t>(S().script.Next(name, 1));
  // A scripted failure leaves both the buffer and length as they were.
  if (result == 0) {
    return result;
  }
  std::lock_guard<std::mutex> lock(S().mutex);
  const std::vector<uint8_t>& picture = S().picture;
  const size_t copied = std::min<size_t>(picture.size(), size);
  // An empty picture may have a null data pointer, which memcpy must not be given even for 0
  // bytes.
  if (buffer != nullptr && copied > 0) {
    std::memcpy(buffer, picture.data(), copied);
  }
  if (length != nullptr) {
    *length = static_cast<uint32_t>(picture.size());
  }
  return result;
}
}  // namespace

QS71_API int32_t QS71_CALL QS71_Vexo_GetJPEG(int32_t port, uint8_t* buffer, uint32_t size,
                                             uint32_t* length) {
  return DeliverPicture("QS71_Vexo_GetJPEG", port, buffer, size, length);
}

QS71_API int32_t QS71_CALL QS71_Vexo_GetBMP(int32_t port, uint8_t* buffer, uint32_t size,
                                            uint32_t* length) {
  return DeliverPicture("QS71_Vexo_GetBMP", port, buffer, size, length);
}

QS71_API int32_t QS71_CALL QS71_Vexo_RegisterDrawFun(int32_t port, QS71_DrawFun callback,
                                                     void* user) {
  return doubles::decoder::Register("QS71_Vexo_RegisterDrawFun", port, &PortState::draw, callback,
                                    user);
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetDisplayCallBackEx(int32_t port,
                                                          QS71_DisplayCallback callback,
                                                          void* user) {
  return doubles::decoder::Register("QS71_Vexo_SetDisplayCallBackEx", port, &PortState::display,
                                    callback, user);
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetFileEndCallback(int32_t port, QS71_PortCallback callback,
                                                        void* user) {
  return doubles::decoder::Register("QS71_Vexo_SetFileEndCallback", port, &PortState::fileEnd,
                                    callback, user);
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetEncTypeChangeCallBack(int32_t port,
                                                              QS71_PortCallback callback,
                                                              void* user) {
  return doubles::decoder::Register("QS71_Vexo_SetEncTypeChangeCallBack", port,
                                    &PortState::encChange, callback, user);
}

QS71_API int32_t QS71_CALL QS71_Vexo_SetFileRefCallBack(int32_t port, QS71_PortCallback callback,
                                                        void* user) {
  return doubles::decoder::Register("QS71_Vexo_SetFileRefCallBack", port, &PortState::fileRef,
                                    callback, user);
}

// Does the work of Register itself, because destBuffer and destSize stand between the callback and
// the user in the log. These two are only logged: the decode callback gets the buffer that
// FireDecode was given.
QS71_API int32_t QS71_CALL QS71_Vexo_SetDecCallBackExMend(int32_t port,
                                                          QS71_DecodeCallback callback,
                                                          uint8_t* destBuffer, uint32_t destSize,
                                                          void* user) {
  doubles::LogCall("QS71_Vexo_SetDecCallBackExMend", port, callback, destBuffer, destSize, user);
  auto result = As<int32_t>(S().script.Next("QS71_Vexo_SetDecCallBackExMend", 1));
  std::lock_guard<std::mutex> lock(S().mutex);
  // Stored whatever the script answered, as Register does.
  S().ports[port].decode = {callback, user};
  return result;
}

}  // extern "C"
