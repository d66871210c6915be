// A small C surface of a fake built as a DLL, so that a test which only
// loads the DLL can reset it, script it and read its call log.
#include <cstdint>
#include <cstring>
#include <string>

#include "call_log.h"
#if defined(DOUBLES_DECODER_MODULE)
#include "fake_decoder.h"
namespace fake = doubles::decoder;
#else
#include "fake_render.h"
namespace fake = doubles::render;
#endif

#if defined(_WIN32)
#define FAKE_CONTROL_API extern "C" __declspec(dllexport)
#else
#define FAKE_CONTROL_API extern "C" __attribute__((visibility("default")))
#endif

FAKE_CONTROL_API void Fake_Reset() { fake::Reset(); }

FAKE_CONTROL_API void Fake_Returns(const char* op, double value) { fake::Returns(op, value); }

// Copies the log, one call a line, into buffer; returns the full length.
FAKE_CONTROL_API int32_t Fake_Log(char* buffer, int32_t size) {
  std::string text;
  for (const std::string& call : doubles::Calls()) {
    text += call + "\n";
  }
  if (buffer != nullptr && size > 0) {
    const size_t copied = std::min(text.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
  }
  return static_cast<int32_t>(text.size());
}

#if defined(DOUBLES_DECODER_MODULE)
FAKE_CONTROL_API void Fake_SetLastError(int32_t number) { fake::SetLastError(number); }
#endif
