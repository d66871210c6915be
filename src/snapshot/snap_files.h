// Snapshot file names, their folders, and writing a picture held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct PlayHandle;

// The path of the next snapshot file of handle: the folder, the prefix and
// "_<thread>_<handle>_<seconds><sequence>.<extension>". Creates the folder
// and counts the handle's sequence number up by one.
std::string BuildSnapFileName(const char* prefix, const char* folder, PlayHandle* handle,
                              const char* extension);

// The name BuildSnapFileName makes from its parts; the folder as given.
std::string FormatSnapFileName(const std::string& folder, const char* prefix, uint32_t threadId,
                               uintptr_t handleAddress, int64_t seconds, int32_t sequence,
                               const char* extension);

// The folder as this system names it: on POSIX backslashes become slashes.
std::string NativeFolder(const char* folder);

// Creates the folder and every missing level above it. Reports nothing.
void EnsureFolder(const char* path);

// Writes the bytes into a new (or truncated) file: 0, or -1 with the system
// error code in *systemError; a file not written whole is removed.
int32_t WriteSnapFile(const char* fileName, const void* data, size_t size, uint32_t* systemError);
