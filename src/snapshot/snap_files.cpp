/*
 * Names snapshot files, makes their folder and passes picture bytes to the system layer for
 * writing. BuildSnapFileName puts the folder into native form, creates it level by level, takes
 * the handle's next sequence number and formats the path. Folder creation reports no failure, so a
 * name comes back even when the folder could not be made.
 */
#include "snapshot/snap_files.h"

#include <cinttypes>
#include <cstdio>

#include "handle/play_handle.h"
#include "platform/os.h"

namespace {

#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif
constexpr const char* kCurrentFolder = kSeparator == '\\' ? ".\\" : "./";
constexpr const char* kUnknownExtension = "unknow";
constexpr size_t kSuffixBytes = 100;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Length of the part of a path that names a root and cannot be created: a
// leading separator, a drive, or a network server and share.
size_t RootLength(const std::string& path) {
#if defined(_WIN32)
  // For //srv/share/a the finds give 5 and 11, so the root is 12 characters, including the slash
  // after the share. Without that slash the whole path is root.
  if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
    size_t end = path.find('/', 2);                                  // after the server
    end = end == std::string::npos ? end : path.find('/', end + 1);  // after the share
    return end == std::string::npos ? path.size() : end + 1;
  }
  if (path.size() >= 2 && path[1] == ':') {
    return path.size() >= 3 && path[2] == '/' ? 3 : 2;
  }
#endif
  size_t length = 0;
  while (length < path.size() && path[length] == '/') {
    ++length;
  }
  return length;
}

}  // namespace

std::string NativeFolder(const char* folder) {
  std::string native = folder == nullptr ? "" : folder;
#if !defined(_WIN32)
  for (char& c : native) {
    if (c == '\\') {
      c = '/';
    }
  }
#endif
  return native;
}

std::string FormatSnapFileName(const std::string& folder, const char* prefix, uint32_t threadId,
                               uintptr_t handleAddress, int64_t seconds, int32_t sequence,
                               const char* extension) {
  // An empty folder is replaced first, so back() below has a character to read.
  std::string name = folder.empty() ? kCurrentFolder : folder;
  if (!IsSeparator(name.back())) {
    name += kSeparator;
  }
  name += prefix == nullptr ? "" : prefix;
  char suffix[kSuffixBytes] = {};
  // The address is zero-padded to two digits per pointer byte. Seconds and sequence have no
  // separator: 1700000000 and 7 give 17000000007. A suffix too long for the buffer is cut.
  std::snprintf(suffix, sizeof suffix - 1, "_%" PRIu32 "_%0*" PRIXPTR "_%" PRId64 "%" PRId32 ".%s",
                threadId, static_cast<int>(2 * sizeof(void*)), handleAddress, seconds, sequence,
                extension == nullptr ? kUnknownExtension : extension);
  return name + suffix;
}

std::string BuildSnapFileName(const char* prefix, const char* folder, PlayHandle* handle,
                              const char* extension) {
  std::string native = NativeFolder(folder);
  if (native.empty()) {
    native = kCurrentFolder;
  }
  EnsureFolder(native.c_str());
  // fetch_add gives the old value, so adding 1 yields the number this call took; concurrent calls
  // on one handle get different ones.
  const int32_t sequence = handle->snapSeq.fetch_add(1, std::memory_order_relaxed) + 1;
  return FormatSnapFileName(native, prefix, os::CurrentThreadId(),
                            reinterpret_cast<uintptr_t>(handle), os::CalendarSeconds(), sequence,
                            extension == nullptr ? kUnknownExtension : extension);
}

void EnsureFolder(const char* path) {
  if (path == nullptr || *path == '\0') {
    return;
  }
  std::string copy(path);
  for (char& c : copy) {
    if (c == '\\') {
      c = '/';
    }
  }
  const size_t root = RootLength(copy);
  // For a/b/c this loop makes a and a/b; the last level has no slash after it and is made below.
  for (size_t i = root; i < copy.size(); ++i) {
    if (copy[i] != '/' || i == 0 || copy[i - 1] == '/') {
      continue;
    }
    const std::string level = copy.substr(0, i);
    if (!os::PathExists(level.c_str()) && !os::CreateFolder(level.c_str())) {
      return;  // a deeper level cannot be made under this one
    }
  }
  // Stops at the root, so "/" is not emptied and no root is passed to CreateFolder.
  while (copy.size() > root && copy.back() == '/') {
    copy.pop_back();
  }
  if (copy.size() > root && !os::PathExists(copy.c_str())) {
    os::CreateFolder(copy.c_str());
  }
}

int32_t WriteSnapFile(const char* fileName, const void* data, size_t size, uint32_t* systemError) {
  return os::WriteWholeFile(fileName, data, size, systemError);
}
