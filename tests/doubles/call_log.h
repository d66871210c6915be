// One ordered, thread-safe log of every call made to the fakes, each entry
// written as "Name(arg, arg, ...)": integers in decimal, floats with %g,
// C strings as they are, other pointers as 0x... or null, and an
// out-argument as & followed by the value it held on the way in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace doubles {

std::string Format(int32_t value);
std::string Format(uint32_t value);
std::string Format(uint16_t value);
std::string Format(uint8_t value);
std::string Format(float value);
std::string Format(const char* text);
std::string Format(const void* pointer);
std::string Format(std::nullptr_t);
template <class T>
std::string Format(T* pointer) {
  return Format(static_cast<const void*>(pointer));
}
template <class R, class... A>
std::string Format(R (*function)(A...)) {
  return Format(reinterpret_cast<const void*>(function));
}
#if defined(_WIN32) && !defined(_WIN64)
template <class R, class... A>
std::string Format(R(__stdcall* function)(A...)) {
  return Format(reinterpret_cast<const void*>(function));
}
#endif

// The same text the log writes for a pointer, for building expectations.
inline std::string Ptr(const void* pointer) { return Format(pointer); }

// An out-argument: logged as &value (or null).
template <class T>
struct Out {
  T* pointer;
};
template <class T>
std::string Format(Out<T> out) {
  return out.pointer == nullptr ? "null" : "&" + Format(*out.pointer);
}

void AppendCall(const std::string& name, const std::vector<std::string>& args);

template <class... Args>
void LogCall(const char* name, const Args&... args) {
  AppendCall(name, {Format(args)...});
}

// Every call since the last clear, oldest first.
std::vector<std::string> Calls();
// The calls whose name starts with prefix.
std::vector<std::string> CallsTo(const std::string& prefix);
void ClearCalls();

}  // namespace doubles
