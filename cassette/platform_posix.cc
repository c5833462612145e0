// The platform layer on POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <string>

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
  status.links = static_cast<std::uint64_t>(info.st_nlink);
  status.mode = static_cast<std::uint32_t>(info.st_mode & 07777);
  status.owner = static_cast<std::uint32_t>(info.st_uid);
  status.group = static_cast<std::uint32_t>(info.st_gid);
}

// The name an interrupt removes, or nullptr: read by the signal handler, so written atomically.
std::atomic<const char*> removed_on_interrupt{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free,
              "a signal handler may not take a lock");

extern "C" void remove_and_end(int signal_number) {
  const char* name = removed_on_interrupt.exchange(nullptr);
  if (name != nullptr) {
    ::unlink(name);
  }
  // Ended as the signal would have ended it: by its default action, at once. The handler blocks
  // the signal, so raised again it would wait for the return (for a fault such as SIGSEGV, to the
  // instruction that made it); unblocked first, it is taken as it is raised.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(signal_number, &default_action, nullptr);
  sigset_t this_one;
  sigemptyset(&this_one);
  sigaddset(&this_one, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &this_one, nullptr);
  ::raise(signal_number);
}

// The signals whose default action ends the process, but SIGKILL, which cannot be caught, and
// SIGPIPE and SIGXFSZ, which ignore_write_signals ignores; the real-time signals come on top.
constexpr int ENDING_SIGNALS[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,  // SIGPOLL too, on Linux
#elif defined(SIGPOLL)
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};

// The stack the handler runs on, so that it runs even where the process's own has no room left
// (the SIGSEGV of a stack overflow).
alignas(std::max_align_t) char handler_stack[1 << 16];

// Catches `signal_number` unless the caller set it to be ignored, which it then stays.
void catch_ending(int signal_number) {
  struct sigaction old {};
  if (::sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = remove_and_end;
  action.sa_flags = SA_ONSTACK;
  sigfillset(&action.sa_mask);  // no second signal between taking the name and removing it
  ::sigaction(signal_number, &action, nullptr);
}

// Catches the ending signals, once.
void catch_interrupts() {
  static bool caught = false;
  if (caught) {
    return;
  }
  caught = true;
  stack_t stack{};
  stack.ss_sp = handler_stack;
  stack.ss_size = sizeof handler_stack;
  ::sigaltstack(&stack, nullptr);  // without it, the handler runs wherever there is room
  for (int signal_number : ENDING_SIGNALS) {
    catch_ending(signal_number);
  }
#ifdef SIGRTMIN
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    catch_ending(signal_number);
  }
#endif
}

// Whether the file `name` is mounted on its own (a bind mount of a file), apart from its folder:
// a rename over it is refused. Where the system cannot tell mounts apart, only the device counts.
bool mounted_apart(const char* name, const char* folder, const FileStatus& status,
                   const struct stat& folder_info) {
  if (static_cast<std::uint64_t>(folder_info.st_dev) != status.identity.volume) {
    return true;
  }
#ifdef STATX_MNT_ID
  struct statx file_mount {};
  struct statx folder_mount {};
  if (::statx(AT_FDCWD, name, 0, STATX_MNT_ID, &file_mount) == 0 &&
      ::statx(AT_FDCWD, folder, 0, STATX_MNT_ID, &folder_mount) == 0 &&
      (file_mount.stx_mask & folder_mount.stx_mask & STATX_MNT_ID) != 0) {
    return file_mount.stx_mnt_id != folder_mount.stx_mnt_id;
  }
#else
  static_cast<void>(name);
  static_cast<void>(folder);
#endif
  return false;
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

// Whether the folder part of `name` is a folder and its last part no longer than a name there may
// be.
bool name_is_free_in_folder(const char* name) {
  std::string folder = folder_part(name);
  const char* at = folder.empty() ? "." : folder.c_str();
  struct stat info {};
  if (::stat(at, &info) != 0 || !S_ISDIR(info.st_mode)) {
    return false;
  }
  long longest = ::pathconf(at, _PC_NAME_MAX);
  return longest < 0 ||
         std::string(name).size() - folder.size() <= static_cast<std::size_t>(longest);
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

std::ptrdiff_t read_at(File file, std::uint64_t offset, std::uint8_t* buffer,
                       std::size_t capacity) {
  for (;;) {
    ssize_t count = ::pread(fd_of(file), buffer, capacity, static_cast<off_t>(offset));
    if (count >= 0) {
      return count;
    }
    if (!try_again(file, POLLIN)) {
      return -1;
    }
  }
}

bool position(File file, std::uint64_t& at) {
  off_t offset = ::lseek(fd_of(file), 0, SEEK_CUR);
  at = offset >= 0 ? static_cast<std::uint64_t>(offset) : 0;
  return offset >= 0;
}

bool replaced_name(const char* name, std::string& target) {
  struct stat info {};
  if (::lstat(name, &info) != 0 || !S_ISLNK(info.st_mode)) {
    target = name;
    return true;
  }
  char* resolved = ::realpath(name, nullptr);
  if (resolved == nullptr) {
    return false;
  }
  target = resolved;
  std::free(resolved);
  return true;
}

Created create_new(const std::string& name, File& file, bool owner_only) {
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, owner_only ? 0600 : 0666);
  file.handle = fd;
  if (fd >= 0) {
    return Created::NEW;
  }
  if (errno == EEXIST) {
    return Created::TAKEN;
  }
  return errno == EACCES || errno == EPERM || errno == EROFS ? Created::REFUSED : Created::FAILED;
}

bool may_replace(const std::string& target, const FileStatus& status) {
  std::string folder = folder_part(target);
  const char* folder_name = folder.empty() ? "." : folder.c_str();
  struct stat info {};
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 ||
      ::stat(folder_name, &info) != 0) {
    return false;
  }
  // In a sticky folder (/tmp) only the file's owner or the folder's may rename over it.
  uid_t user = ::geteuid();
  if ((info.st_mode & S_ISVTX) != 0 && user != 0 && user != info.st_uid && user != status.owner) {
    return false;
  }
  return !mounted_apart(target.c_str(), folder_name, status, info);
}

std::string folder_part(const std::string& name) {
  std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

bool take_mode_of(File file, const FileStatus& like) {
  // The owner first: changing it may clear the set-user and set-group bits the mode then sets.
  // A process that may not give the file away keeps it as its own, as a new output would be.
  int given = ::fchown(fd_of(file), static_cast<uid_t>(like.owner), static_cast<gid_t>(like.group));
  static_cast<void>(given);
  return ::fchmod(fd_of(file), static_cast<mode_t>(like.mode)) == 0;
}

bool sync_file(File file) { return ::fsync(fd_of(file)) == 0; }

bool sync_folder_of(const std::string& name) {
  std::string folder = folder_part(name);
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  bool synced = ::fsync(fd) == 0;
  return ::close(fd) == 0 && synced;
}

bool replace_file(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool remove_file(const std::string& name) { return ::unlink(name.c_str()) == 0; }

void remove_on_interrupt(const std::string& name) {
  catch_interrupts();
  removed_on_interrupt.store(name.c_str());
}

void forget_on_interrupt() { removed_on_interrupt.store(nullptr); }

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

bool name_is_free(const char* name) {
  struct stat info {};
  return ::lstat(name, &info) != 0 && errno == ENOENT && name_is_free_in_folder(name);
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
