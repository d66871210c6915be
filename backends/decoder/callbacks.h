// The callbacks registered on a port, copied out under a lock each time one
// fires, so that a registration may change while the port plays.
#pragma once

#include <mutex>

#include "outside/decoder.h"

namespace qs71 {

struct CallbackSet {
  QS71_DisplayCallback display = nullptr;
  void* displayUser = nullptr;
  QS71_DrawFun draw = nullptr;
  void* drawUser = nullptr;
  QS71_PortCallback fileEnd = nullptr;
  void* fileEndUser = nullptr;
  QS71_PortCallback encChange = nullptr;
  void* encChangeUser = nullptr;
  QS71_PortCallback fileRef = nullptr;
  void* fileRefUser = nullptr;
  QS71_DecodeCallback decode = nullptr;
  void* decodeUser = nullptr;
};

class Callbacks {
 public:
  template <class Change>
  void Update(Change change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(set_);
  }
  CallbackSet Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
  }

 private:
  mutable std::mutex mutex_;
  CallbackSet set_;
};

}  // namespace qs71
