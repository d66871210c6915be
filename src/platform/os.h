// The operating-system operations the plugin needs. One implementation per
// system in src/platform/posix and src/platform/win32; nothing else in src/
// talks to the operating system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace os {

// The calling thread's id as the system knows it (the kernel thread id on
// Linux).
uint32_t CurrentThreadId() noexcept;

// Calendar time in whole seconds since 1970-01-01 00:00:00 UTC.
int64_t CalendarSeconds() noexcept;

// True when anything (folder, file, ...) exists under path.
bool PathExists(const char* path) noexcept;

// Creates one folder; its parent must exist. False on failure.
bool CreateFolder(const char* path) noexcept;

// Creates or truncates the file and writes all size bytes. Returns 0, or -1
// with the system error code stored in *systemError (left alone on success).
// A write that stops short is a failure, and the file it cut short is removed.
int32_t WriteWholeFile(const char* path, const void* data, size_t size,
                       uint32_t* systemError) noexcept;

// Client width and height of a window; 0 x 0 when it cannot be read.
void WindowClientSize(void* window, int32_t* width, int32_t* height) noexcept;

// Replaces how window sizes are read (null: the system's way again), for a
// process that draws into windows of its own kind, and for tests.
using WindowSizeReader = void (*)(void* window, int32_t* width, int32_t* height);
void SetWindowSizeReader(WindowSizeReader reader) noexcept;

}  // namespace os
