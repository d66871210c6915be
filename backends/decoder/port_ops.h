// How the QS71_Vexo_* operations reach a port: control operations one at a
// time through the port's turn (port_control.h), answers at any time; the
// error number of either becomes the result and the port's last error.
#pragma once

#include <memory>
#include <new>
#include <utility>

#include "ports.h"
#include "qs71_linux.h"

namespace qs71::ops {

constexpr int32_t kDone = 1;
constexpr int32_t kFailed = 0;

// op()'s error number. What op throws ends as one, so that no exception
// leaves the library: no memory as "out of memory", anything else (most
// often a thread or lock the system refused) as "thread".
template <class Op>
int32_t Contained(Op op) noexcept {
  try {
    return op();
  } catch (const std::bad_alloc&) {
    return QS71_ERR_OUT_OF_MEMORY;
  } catch (...) {
    return QS71_ERR_THREAD;
  }
}

// op(port)'s error number, 0 on success, as the result 1 or 0 and the
// port's last error.
inline int32_t Outcome(Port& port, int32_t error) {
  if (error != QS71_OK) {
    port.lastError.store(error, std::memory_order_relaxed);
    return kFailed;
  }
  return kDone;
}

// Runs op(port) holding the port's turn. A control that the turn refuses
// (asked for on a thread that another control is joining) fails with
// "wrong order".
template <class Op>
int32_t OnPort(int32_t id, Op op) {
  std::shared_ptr<Port> port = FindPort(id);
  if (port == nullptr) {
    return kFailed;
  }
  const PortControl::Turn turn(port->control, port->player.OnOwnThread());
  if (!turn.Held()) {
    return Outcome(*port, QS71_ERR_WRONG_ORDER);
  }
  return Outcome(*port, Contained([&] { return op(*port); }));
}

// Runs op(port) without the turn, at any time and on any thread, for what
// reads the port's parts under their own locks or calls out to the host.
template <class Op>
int32_t Answer(int32_t id, Op op) {
  std::shared_ptr<Port> port = FindPort(id);
  return port == nullptr ? kFailed : Outcome(*port, Contained([&] { return op(*port); }));
}

// A query's value, 0 without such a port or when it throws.
template <class Query>
auto Ask(int32_t id, Query query) -> decltype(query(std::declval<Port&>())) {
  using Value = decltype(query(std::declval<Port&>()));
  std::shared_ptr<Port> port = FindPort(id);
  if (port == nullptr) {
    return Value{};
  }
  try {
    return query(*port);
  } catch (...) {
    return Value{};
  }
}

inline int32_t NotSupported(Port&) { return QS71_ERR_NOT_SUPPORTED; }

// Registers callback and user in the port's set, through the two fields;
// at any time, so that a callback may be removed while the port stops.
template <class Callback>
int32_t Register(int32_t id, Callback CallbackSet::*callbackField, void* CallbackSet::*userField,
                 Callback callback, void* user) {
  return Answer(id, [=](Port& p) {
    p.callbacks.Update([=](CallbackSet& set) {
      set.*callbackField = callback;
      set.*userField = user;
    });
    return QS71_OK;
  });
}

}  // namespace qs71::ops
