#include "platform/os.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

namespace os {

namespace {

// The id is asked of the kernel once per thread: the system call costs far
// more than the lock guards and error records that read it on every frame.
thread_local uint32_t t_threadId = 0;

// A forked child runs as a new thread of a new process: its id is asked again.
const int g_forgetIdInChild = ::pthread_atfork(nullptr, nullptr, [] { t_threadId = 0; });

// Removes the file at path when it is still the one opened: a file cut short
// must not stay behind looking whole, but a file put in its place meanwhile
// stays.
void RemoveIfSame(const char* path, const struct stat& opened) {
  struct stat now {};
  if (::stat(path, &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino) {
    ::unlink(path);
  }
}

}  // namespace

uint32_t CurrentThreadId() noexcept {
  if (t_threadId == 0) {
    t_threadId = static_cast<uint32_t>(::syscall(SYS_gettid));
  }
  return t_threadId;
}

int64_t CalendarSeconds() noexcept { return static_cast<int64_t>(std::time(nullptr)); }

bool PathExists(const char* path) noexcept {
  struct stat info {};
  return path != nullptr && ::stat(path, &info) == 0;
}

bool CreateFolder(const char* path) noexcept { return path != nullptr && ::mkdir(path, 0777) == 0; }

int32_t WriteWholeFile(const char* path, const void* data, size_t size,
                       uint32_t* systemError) noexcept {
  auto fail = [systemError](int code) {
    if (systemError != nullptr) {
      *systemError = static_cast<uint32_t>(code);
    }
    return -1;
  };
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return fail(errno);
  }
  struct stat opened {};
  const bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t done = 0;
  int writeError = 0;
  while (done < size) {
    ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      writeError = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && writeError == 0) {
    writeError = errno;
  }
  if (writeError == 0) {
    return 0;
  }
  if (regular) {
    RemoveIfSame(path, opened);
  }
  return fail(writeError);
}

namespace {

// The connection is closed when the library is unloaded, so that a host that
// unloads the plugin keeps no socket and no memory of it.
struct ServerConnection {
  ServerConnection() = default;
  ~ServerConnection() { Drop(); }
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;
  void Drop() {
    if (connection != nullptr) {
      xcb_disconnect(connection);
      connection = nullptr;
    }
  }
  xcb_connection_t* connection = nullptr;
};

}  // namespace

// A window is an X11 window id. Its size comes from the X server over one
// connection of this layer's own, made on first use and again after it broke
// (at most once a second while no server answers).
void SystemWindowClientSize(void* window, int32_t* width, int32_t* height) noexcept {
  *width = 0;
  *height = 0;
  const auto id = static_cast<xcb_window_t>(reinterpret_cast<uintptr_t>(window));
  if (id == 0) {
    return;
  }
  static std::mutex mutex;
  static ServerConnection server;
  xcb_connection_t*& connection = server.connection;
  static std::chrono::steady_clock::time_point lastAttempt;
  std::lock_guard<std::mutex> lock(mutex);
  if (connection != nullptr && xcb_connection_has_error(connection) != 0) {
    server.Drop();
  }
  if (connection == nullptr) {
    const auto now = std::chrono::steady_clock::now();
    if (lastAttempt.time_since_epoch().count() != 0 &&
        now - lastAttempt < std::chrono::seconds(1)) {
      return;
    }
    lastAttempt = now;
    // A busy server refuses a new connection now and then: a few tries.
    for (int attempt = 0; attempt < 10; ++attempt) {
      connection = xcb_connect(nullptr, nullptr);
      if (xcb_connection_has_error(connection) == 0) {
        break;
      }
      xcb_disconnect(connection);
      connection = nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (connection == nullptr) {
      return;
    }
  }
  xcb_get_geometry_reply_t* geometry =
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
  if (geometry != nullptr) {
    *width = geometry->width;
    *height = geometry->height;
    std::free(geometry);
  }
}

}  // namespace os
