#include "platform/os.h"

#include <windows.h>

#include <ctime>

namespace os {

uint32_t CurrentThreadId() noexcept { return GetCurrentThreadId(); }

int64_t CalendarSeconds() noexcept { return static_cast<int64_t>(_time64(nullptr)); }

bool PathExists(const char* path) noexcept {
  return path != nullptr && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// A folder that already exists also gives false.
bool CreateFolder(const char* path) noexcept {
  return path != nullptr && CreateDirectoryA(path, nullptr) != 0;
}

int32_t WriteWholeFile(const char* path, const void* data, size_t size,
                       uint32_t* systemError) noexcept {
  auto fail = [systemError](DWORD code) {
    if (systemError != nullptr) {
      *systemError = code;
    }
    return -1;
  };
  HANDLE file =
      CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return fail(GetLastError());
  }
  DWORD writeError = 0;
  DWORD written = 0;
  if (size > MAXDWORD) {
    writeError = ERROR_INVALID_PARAMETER;
  } else if (!WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr)) {
    writeError = GetLastError();
  } else if (written != size) {
    writeError = ERROR_HANDLE_DISK_FULL;
  }
  // Only a file on disk is removed when cut short, never a device such as NUL.
  const bool onDisk = GetFileType(file) == FILE_TYPE_DISK;
  CloseHandle(file);
  if (writeError == 0) {
    return 0;
  }
  if (onDisk) {
    DeleteFileA(path);
  }
  return fail(writeError);
}

void SystemWindowClientSize(void* window, int32_t* width, int32_t* height) noexcept {
  // Starts as zeros, so a failed GetClientRect yields 0 x 0.
  RECT rect{};
  GetClientRect(static_cast<HWND>(window), &rect);
  if (width != nullptr) {
    *width = rect.right - rect.left;
  }
  if (height != nullptr) {
    *height = rect.bottom - rect.top;
  }
}

}  // namespace os
