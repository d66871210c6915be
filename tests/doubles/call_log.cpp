/*
 * Keeps one process-wide list of calls, each stored as text in the order appended. The Format
 * overloads turn arguments into strings, AppendCall joins them into an entry such as "F(1, null)",
 * and readers get copies. One mutex guards the list, so threads may append while another reads.
 */
#include "call_log.h"

#include <cstdio>
#include <mutex>

namespace doubles {
namespace {

struct Log {
  std::mutex mutex;
  std::vector<std::string> entries;
};

// Built on first use, so a call made during static initialisation finds it ready.
Log& TheLog() {
  static Log log;
  return log;
}

}  // namespace

std::string Format(int32_t value) { return std::to_string(value); }
std::string Format(uint32_t value) { return std::to_string(value); }
std::string Format(uint16_t value) { return std::to_string(value); }
std::string Format(uint8_t value) { return std::to_string(value); }

// Six significant digits at most: 0.1f gives "0.1" despite the widening to double.
std::string Format(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

std::string Format(const char* text) { return text == nullptr ? "null" : text; }

std::string Format(const void* pointer) {
  if (pointer == nullptr) {
    return "null";
  }
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
  return text;
}

// Without this overload a literal nullptr would be ambiguous between the two pointer overloads.
std::string Format(std::nullptr_t) { return "null"; }

void AppendCall(const std::string& name, const std::vector<std::string>& args) {
  std::string entry = name + "(";
  for (size_t i = 0; i < args.size(); ++i) {
    entry += (i == 0 ? "" : ", ") + args[i];
  }
  entry += ")";
  Log& log = TheLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  log.entries.push_back(std::move(entry));
}

std::vector<std::string> Calls() {
  Log& log = TheLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  return log.entries;
}

// Filters a copy, outside the lock. The prefix "F" also matches "Fx(1)"; "F(" does not.
std::vector<std::string> CallsTo(const std::string& prefix) {
  std::vector<std::string> matching;
  for (const std::string& entry : Calls()) {
    if (entry.compare(0, prefix.size(), prefix) == 0) {
      matching.push_back(entry);
    }
  }
  return matching;
}

void ClearCalls() {
  Log& log = TheLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  log.entries.clear();
}

}  // namespace doubles
