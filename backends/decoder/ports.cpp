#include "ports.h"

#include <malloc.h>

#include <array>

#include "audio_output.h"

namespace qs71 {
namespace {

struct Table {
  std::mutex mutex;
  std::array<std::shared_ptr<Port>, kMaxPorts> ports;
};

// Never destroyed: a host may exit with ports playing and its own threads
// still calling in, and the exit must not tear the ports down under them.
Table& TheTable() {
  static Table* const table = new Table;  // NOLINT(cppcoreguidelines-owning-memory)
  return *table;
}

bool NoPortLeft() {
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (const auto& port : table.ports) {
    if (port != nullptr) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::atomic<int32_t> g_jpegQuality{80};

std::shared_ptr<Port> FindPort(int32_t id) {
  if (id < 0 || id >= kMaxPorts) {
    return nullptr;
  }
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.ports[static_cast<size_t>(id)];
}

int32_t TakePort() {
  Table& table = TheTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (int32_t id = 0; id < kMaxPorts; ++id) {
    auto& slot = table.ports[static_cast<size_t>(id)];
    if (slot == nullptr) {
      slot = std::make_shared<Port>(id);
      return id;
    }
  }
  return -1;
}

bool FreePort(int32_t id) {
  std::shared_ptr<Port> port;
  {
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (id < 0 || id >= kMaxPorts || table.ports[static_cast<size_t>(id)] == nullptr) {
      return false;
    }
    port = std::move(table.ports[static_cast<size_t>(id)]);
  }
  // No callback of the port runs once its threads are stopped. FreePort is
  // refused on the port's own threads, so the turn is always had here.
  {
    const PortControl::Turn turn(port->control, false);
    port->player.Close();
    Silence(port->sound);
  }
  port.reset();
  if (NoPortLeft()) {
    // The allocator keeps what the pictures and decoders of many channels
    // freed (hundreds of MB once dozens played): handed back to the system
    // once no channel is left to reuse it.
    malloc_trim(0);
  }
  return true;
}

}  // namespace qs71
