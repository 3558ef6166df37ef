/*
 * Loops over write(2), moving the pointer and the remaining count by what the descriptor took; a
 * zero-byte result ends the loop as EIO instead of spinning.
 */
#include "platform/WriteAll.hpp"

#include <unistd.h>

#include <cerrno>

namespace vesk::platform {

int writeAll(int fd, const void* data, std::size_t size) noexcept {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

void writeStderr(std::string_view text) noexcept { (void)writeAll(STDERR_FILENO, text.data(), text.size()); }

}  // namespace vesk::platform
