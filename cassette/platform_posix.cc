// The platform layer on POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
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
  status.read_only = (info.st_mode & S_IWUSR) == 0;
  status.mode = static_cast<std::uint32_t>(info.st_mode & 07777);
  status.owner = static_cast<std::uint32_t>(info.st_uid);
  status.group = static_cast<std::uint32_t>(info.st_gid);
}

// A name an interrupt removes, in its folder; read by the signal handler, so written atomically,
// the name last: nullptr in a free slot.
struct Removal {
  std::atomic<int> folder;
  std::atomic<const char*> name;
};
Removal removed_on_interrupt[INTERRUPT_SLOTS];

extern "C" void remove_and_end(int signal_number) {
  for (Removal& slot : removed_on_interrupt) {
    const char* name = slot.name.exchange(nullptr);
    if (name != nullptr) {
      ::unlinkat(slot.folder.load(), name, 0);
    }
  }
  // Ended as the signal would have ended it: its own action, sent again.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// The signals whose default action ends the process and that a user or a system sends to stop
// a run (SIGKILL and SIGSTOP cannot be caught).
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2};

// Catches the interrupts, once; one that the caller set to be ignored stays ignored.
void catch_interrupts() {
  static bool caught = false;
  if (caught) {
    return;
  }
  caught = true;
  for (int signal_number : ENDING_SIGNALS) {
    struct sigaction old {};
    if (::sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = remove_and_end;
    sigfillset(&action.sa_mask);  // no second signal between taking the name and removing it
    ::sigaction(signal_number, &action, nullptr);
  }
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

bool truncate_file(File file) { return ::ftruncate(fd_of(file), 0) == 0; }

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

bool open_folder(const std::string& path, Folder& folder) {
#ifdef O_PATH
  constexpr int HOW = O_PATH | O_DIRECTORY | O_CLOEXEC;  // no need to read it: a folder of 0333
#else
  constexpr int HOW = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
  int fd = ::open(path.empty() ? "." : path.c_str(), HOW);
  folder.handle.handle = fd;
  folder.path = path;
  return fd >= 0;
}

void close_folder(Folder& folder) { ::close(fd_of(folder.handle)); }

Created create_new(const Folder& folder, const std::string& name, File& file, bool owner_only) {
  int fd = ::openat(fd_of(folder.handle), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                    owner_only ? 0600 : 0666);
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

void start_writeback(File file) {
#ifdef SYNC_FILE_RANGE_WRITE
  ::sync_file_range(fd_of(file), 0, 0, SYNC_FILE_RANGE_WRITE);  // a hint: sync_file checks
#else
  static_cast<void>(file);
#endif
}

std::size_t open_file_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return SIZE_MAX;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

bool sync_folder(const Folder& folder) {
  int fd = ::openat(fd_of(folder.handle), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  bool synced = ::fsync(fd) == 0;
  return ::close(fd) == 0 && synced;
}

bool replace_file(const Folder& folder, const std::string& from, const std::string& to) {
  int fd = fd_of(folder.handle);
  return ::renameat(fd, from.c_str(), fd, to.c_str()) == 0;
}

bool remove_file(const Folder& folder, const std::string& name) {
  return ::unlinkat(fd_of(folder.handle), name.c_str(), 0) == 0;
}

void remove_on_interrupt(std::size_t slot, const Folder& folder, const std::string& name) {
  catch_interrupts();
  removed_on_interrupt[slot].folder.store(fd_of(folder.handle));
  removed_on_interrupt[slot].name.store(name.c_str());
}

void forget_on_interrupt(std::size_t slot) { removed_on_interrupt[slot].name.store(nullptr); }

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
