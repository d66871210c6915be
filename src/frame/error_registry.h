// The last error of every thread, and the translation of decoder error
// numbers into the plugin's error codes.
#pragma once

#include <cstdint>
#include <map>

#include "frame/singleton.h"
#include "outside/zpx.h"

class CPlaySDKError : public singleton<CPlaySDKError> {
 public:
  CPlaySDKError();
  ~CPlaySDKError() override = default;
  CPlaySDKError(const CPlaySDKError&) = delete;
  CPlaySDKError& operator=(const CPlaySDKError&) = delete;

  // Sets the calling thread's last error to the translation of code.
  void RecordError(int32_t code) noexcept;
  // The calling thread's last error, or 0; resets it to 0.
  int32_t TakeError() noexcept;
  // Forgets every thread's error, then the code table.
  void ClearAll() noexcept;

 private:
  int32_t TranslateError(int32_t code) const;  // registryLock held

  ZPX_Mutex registryLock;  // guards both maps; always the innermost lock
  std::map<int32_t, int32_t> codeMap;
  std::map<uint32_t, int32_t> threadErrors;
};
