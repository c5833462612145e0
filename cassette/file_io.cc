/*
 * Adapts POSIX descriptors to the ByteSource and ByteSink callbacks. The sink shares its write
 * loop with the standard error message, so both resume after short writes and signals. The
 * callbacks' context is the address of the caller's int, read again at each call.
 */
#include "cassette/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace cassette {

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    // If 4 of 10 bytes went out, the next call starts at byte 4 with 6 left.
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

void report_standard_output_failure() {
  static constexpr char MESSAGE[] = "Error: Unable to write standard output\n";
  write_all(STDERR_FILENO, MESSAGE, sizeof MESSAGE - 1);
}

bool hold_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // The lowest free descriptor is taken, and every lower one is open by now: it is `fd`.
      int held = ::open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
      // A failed open gives -1, which differs from `fd` too.
      if (held != fd) {
        return false;
      }
    }
  }
  return true;
}

namespace {

std::ptrdiff_t read_fd(void* context, std::uint8_t* buffer, std::size_t capacity) {
  int fd = *static_cast<int*>(context);
  for (;;) {
    ssize_t count = ::read(fd, buffer, capacity);
    // A count of 0, the end of input, is returned as it is; errno has meaning only after a
    // negative count.
    if (count >= 0 || errno != EINTR) {
      return count < 0 ? -1 : count;
    }
  }
}

bool write_fd(void* context, const std::uint8_t* data, std::size_t size) {
  return write_all(*static_cast<int*>(context), data, size);
}

}  // namespace

ByteSource fd_source(int* fd) { return ByteSource{read_fd, fd}; }

ByteSink fd_sink(int* fd) { return ByteSink{write_fd, fd}; }

}  // namespace cassette
