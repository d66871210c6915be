#include "platform/os.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace os {

uint32_t CurrentThreadId() noexcept { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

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
  return writeError == 0 ? 0 : fail(writeError);
}

void SystemWindowClientSize(void* /*window*/, int32_t* width, int32_t* height) noexcept {
  // No window system is linked into this layer: every window reads 0 x 0.
  if (width != nullptr) {
    *width = 0;
  }
  if (height != nullptr) {
    *height = 0;
  }
}

}  // namespace os
