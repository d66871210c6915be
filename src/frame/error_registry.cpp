/*
 * Keeps one last error per thread in a map keyed by thread id: RecordError translates a code and
 * stores it, and TakeError hands it back once, both under registryLock.
 */
#include "frame/error_registry.h"

#include "platform/os.h"

namespace {
constexpr int32_t kDecoderCodeBase = 8000;
constexpr int32_t kLastContiguousDecoderNumber = 33;
constexpr int32_t kDecoderNumberNinetyNine = 99;
}  // namespace

CPlaySDKError::CPlaySDKError() {
  // Decoder numbers 0 to 33 become 8000 to 8033, and 99 becomes 8099.
  for (int32_t n = 0; n <= kLastContiguousDecoderNumber; ++n) {
    codeMap.emplace(n, kDecoderCodeBase + n);
  }
  codeMap.emplace(kDecoderNumberNinetyNine, kDecoderCodeBase + kDecoderNumberNinetyNine);
}

// A code with no entry passes unchanged, so 8034, which the plugin raises itself, stays 8034.
int32_t CPlaySDKError::TranslateError(int32_t code) const {
  auto found = codeMap.find(code);
  return found == codeMap.end() ? code : found->second;
}

void CPlaySDKError::RecordError(int32_t code) noexcept {
  const uint32_t thread = os::CurrentThreadId();
  ZPX_Guard guard(registryLock);
  try {
    threadErrors[thread] = TranslateError(code);
  } catch (...) {
    // Out of memory for a new thread entry: the error is dropped.
  }
}

int32_t CPlaySDKError::TakeError() noexcept {
  const uint32_t thread = os::CurrentThreadId();
  ZPX_Guard guard(registryLock);
  auto found = threadErrors.find(thread);
  if (found == threadErrors.end()) {
    return 0;
  }
  const int32_t code = found->second;
  // The entry stays in the map at 0, so the thread's next error needs no new node.
  found->second = 0;
  return code;
}

void CPlaySDKError::ClearAll() noexcept {
  ZPX_Guard guard(registryLock);
  threadErrors.clear();
  codeMap.clear();
}
