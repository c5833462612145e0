// The platform layer on POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "cassette/platform.h"

namespace platform {

namespace {

int fd_of(File file) { return static_cast<int>(file.handle); }

void status_of(const struct stat& info, FileStatus& status) {
  status.identity = {static_cast<std::uint64_t>(info.st_dev),
                     static_cast<std::uint64_t>(info.st_ino)};
  status.kind = S_ISREG(info.st_mode)    ? FileKind::REGULAR
                : S_ISDIR(info.st_mode)  ? FileKind::DIRECTORY
                : S_ISFIFO(info.st_mode) ? FileKind::PIPE
                                         : FileKind::OTHER;
  status.size = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// Whether a call that failed with errno may be made again: it was interrupted, or the caller
// left the file non-blocking and it is not ready yet (then this waits until it is).
bool try_again(File file, short ready) {
  if (errno == EINTR) {
    return true;
  }
  if (errno != EAGAIN && errno != EWOULDBLOCK) {
    return false;
  }
  pollfd wait{fd_of(file), ready, 0};
  return ::poll(&wait, 1, -1) >= 0 || errno == EINTR;
}

}  // namespace

bool open_for_reading(const char* name, File& file) {
  int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  file.handle = fd;
  return fd >= 0;
}

bool open_for_writing(const char* name, File& file) {
  int fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  file.handle = fd;
  return fd >= 0;
}

bool empty_file(File file) { return ::ftruncate(fd_of(file), 0) == 0; }

std::ptrdiff_t read_file(File file, std::uint8_t* buffer, std::size_t capacity) {
  for (;;) {
    ssize_t count = ::read(fd_of(file), buffer, capacity);
    if (count >= 0) {
      return count;
    }
    if (!try_again(file, POLLIN)) {
      return -1;
    }
  }
}

bool write_file(File file, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd_of(file), data, size);
    if (written < 0) {
      if (try_again(file, POLLOUT)) {
        continue;
      }
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool write_text(File file, TextState& /*state*/, const char* text, std::size_t size) {
  return write_file(file, reinterpret_cast<const std::uint8_t*>(text), size);
}

bool cut_at_position(File file) {
  struct stat info {};
  if (::fstat(fd_of(file), &info) != 0) {
    return false;
  }
  int flags = ::fcntl(fd_of(file), F_GETFL);
  if (!S_ISREG(info.st_mode) || (flags >= 0 && (flags & O_APPEND) != 0)) {
    return true;
  }
  off_t at = ::lseek(fd_of(file), 0, SEEK_CUR);
  return at >= 0 && (at >= info.st_size || ::ftruncate(fd_of(file), at) == 0);
}

bool close_file(File file) { return ::close(fd_of(file)) == 0; }

bool file_status(File file, FileStatus& status) {
  struct stat info {};
  if (::fstat(fd_of(file), &info) != 0) {
    return false;
  }
  status_of(info, status);
  return true;
}

bool name_status(const char* name, FileStatus& status) {
  struct stat info {};
  if (::stat(name, &info) != 0) {
    return false;
  }
  status_of(info, status);
  return true;
}

File standard_output() { return File{STDOUT_FILENO}; }

File standard_error() { return File{STDERR_FILENO}; }

bool is_terminal(File file) { return ::isatty(fd_of(file)) == 1; }

bool hold_standard_streams(bool& output_held) {
  output_held = false;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      output_held = output_held || fd == STDOUT_FILENO;
      // The lowest free descriptor is taken, and every lower one is open by now: it is `fd`.
      int held = ::open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
      if (held != fd) {
        return false;
      }
    }
  }
  return true;
}

void ignore_write_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace platform
