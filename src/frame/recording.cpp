#include "frame/call_frame.h"

#include <new>

#include "frame/error_registry.h"
#include "outside/decoder.h"

namespace frame {

void Record(int32_t code) noexcept {
  if (CPlaySDKError* registry = CPlaySDKError::GetInstance()) {
    registry->RecordError(code);
  }
}

void RecordDecoderError(int32_t port) noexcept { Record(QS71_Vexo_GetLastError(port)); }

void RecordCaught() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    Record(kErrOutOfMemory);
  } catch (...) {
    Record(kErrThread);
  }
}

}  // namespace frame
