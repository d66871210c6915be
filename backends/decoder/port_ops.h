// How the QS71_Vexo_* operations reach a port: control operations one at a
// time under the port's control lock, their error number becoming the
// result and the port's last error; queries without the lock.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "ports.h"
#include "qs71_linux.h"

namespace qs71::ops {

constexpr int32_t kDone = 1;
constexpr int32_t kFailed = 0;

// Runs op(port) under the port's control lock: its error number, 0 on
// success, becomes the result 1 or 0 and the port's last error.
template <class Op>
int32_t OnPort(int32_t id, Op op) {
  std::shared_ptr<Port> port = FindPort(id);
  if (port == nullptr) {
    return kFailed;
  }
  std::lock_guard<std::mutex> lock(port->control);
  const int32_t error = op(*port);
  if (error != QS71_OK) {
    port->lastError.store(error, std::memory_order_relaxed);
    return kFailed;
  }
  return kDone;
}

// A query's value, 0 without such a port.
template <class Query>
auto Ask(int32_t id, Query query) -> decltype(query(std::declval<Port&>())) {
  std::shared_ptr<Port> port = FindPort(id);
  return port == nullptr ? decltype(query(*port)){} : query(*port);
}

inline int32_t NotSupported(Port&) { return QS71_ERR_NOT_SUPPORTED; }

// Registers callback and user in the port's set, through the two fields.
template <class Callback>
int32_t Register(int32_t id, Callback CallbackSet::*callbackField, void* CallbackSet::*userField,
                 Callback callback, void* user) {
  return OnPort(id, [=](Port& p) {
    p.callbacks.Update([=](CallbackSet& set) {
      set.*callbackField = callback;
      set.*userField = user;
    });
    return QS71_OK;
  });
}

}  // namespace qs71::ops
