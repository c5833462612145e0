// The platform layer on POSIX systems: opening, reading, writing and closing files, their status,
// folders and the files made, renamed and removed in them, the standard streams.
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/posix.h"

namespace platform {

namespace {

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
  constexpr std::int64_t NANO = 1000000000;
  status.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * NANO + info.st_mtim.tv_nsec;
  status.changed = static_cast<std::int64_t>(info.st_ctim.tv_sec) * NANO + info.st_ctim.tv_nsec;
  status.mount_known = false;
  status.mount = 0;
  status.link = S_ISLNK(info.st_mode);
}

// The status of `name` in the folder `at` (with statx's `flags`), or of `at` itself for an empty
// name, with its mount where the system tells it, in one call. Returns false if it cannot be had.
bool status_at(int at, const char* name, int flags, FileStatus& status) {
#ifdef STATX_MNT_ID
  struct statx info {};
  if (::statx(at, name, flags, STATX_BASIC_STATS | STATX_MNT_ID, &info) != 0) {
    return false;
  }
  struct stat as_stat {};
  as_stat.st_dev = makedev(info.stx_dev_major, info.stx_dev_minor);
  as_stat.st_ino = info.stx_ino;
  as_stat.st_mode = info.stx_mode;
  as_stat.st_nlink = info.stx_nlink;
  as_stat.st_uid = info.stx_uid;
  as_stat.st_gid = info.stx_gid;
  as_stat.st_size = static_cast<off_t>(info.stx_size);
  as_stat.st_mtim = {static_cast<time_t>(info.stx_mtime.tv_sec), info.stx_mtime.tv_nsec};
  as_stat.st_ctim = {static_cast<time_t>(info.stx_ctime.tv_sec), info.stx_ctime.tv_nsec};
  status_of(as_stat, status);
  status.mount_known = (info.stx_mask & STATX_MNT_ID) != 0;
  status.mount = info.stx_mnt_id;
  return true;
#else
  struct stat info {};
  if (::fstatat(at, name, &info, flags & (AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW)) != 0) {
    return false;
  }
  status_of(info, status);
  return true;
#endif
}

// Looks up, once, what may_replace asks of `folder`. Returns false if it cannot.
bool look_at_folder(Folder& folder) {
  if (folder.looked_at) {
    return true;
  }
  int at = fd_of(folder.handle);
#ifdef STATX_MNT_ID
  struct statx info {};
  if (::statx(at, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_MNT_ID, &info) != 0) {
    return false;
  }
  folder.sticky = (info.stx_mode & S_ISVTX) != 0;
  folder.owner = info.stx_uid;
  folder.group = info.stx_gid;
  folder.volume = static_cast<std::uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor));
  folder.mount_known = (info.stx_mask & STATX_MNT_ID) != 0;
  folder.mount = info.stx_mnt_id;
#else
  struct stat info {};
  if (::fstat(at, &info) != 0) {
    return false;
  }
  folder.sticky = (info.st_mode & S_ISVTX) != 0;
  folder.owner = static_cast<std::uint32_t>(info.st_uid);
  folder.group = static_cast<std::uint32_t>(info.st_gid);
  folder.volume = static_cast<std::uint64_t>(info.st_dev);
#endif
#ifdef __linux__
  // Read through a descriptor that may read it (the folder's own may not): where that fails, each
  // new file is asked instead.
  int readable = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable >= 0) {
    folder.no_default_list = ::fgetxattr(readable, "system.posix_acl_default", nullptr, 0) < 0 &&
                             (errno == ENODATA || errno == ENOTSUP);
    ::close(readable);
  }
#endif
  folder.looked_at = true;
  return true;
}

// Whether the file `name` of `folder` (looked at), whose status is `status`, is mounted on its own
// (a bind mount of a file), apart from its folder: a rename over it is refused. Where the system
// cannot tell mounts apart, only the device counts.
bool mounted_apart(const Folder& folder, const char* name, const FileStatus& status) {
  if (folder.volume != status.identity.volume) {
    return true;
  }
  if (!folder.mount_known) {
    return false;
  }
  // The mount of the file's own status, when it is the folder's, spares a call; one that differs
  // may be that of another name (a descriptor opened before a mount namespace): the name decides.
  if (status.mount_known && status.mount == folder.mount) {
    return false;
  }
  FileStatus now{};
  return status_at(fd_of(folder.handle), name, 0, now) && now.mount_known &&
         now.mount != folder.mount;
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

// Opens the folder `path` from the open folder `at` (AT_FDCWD for the current one), "" for `at`
// itself, into `folder`, whose path is `path`. Returns false if it cannot.
bool open_folder_at(int at, const std::string& path, Folder& folder) {
#ifdef O_PATH
  constexpr int HOW = O_PATH | O_DIRECTORY | O_CLOEXEC;  // no need to read it: a folder of 0333
#else
  constexpr int HOW = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
  int fd = ::openat(at, path.empty() ? "." : path.c_str(), HOW);
  folder = Folder{};  // nothing looked at yet
  folder.handle.handle = fd;
  folder.path = path;
  return fd >= 0;
}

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

bool write_at(File file, std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::pwrite(fd_of(file), data, size, static_cast<off_t>(offset));
    if (written < 0) {
      if (try_again(file, POLLOUT)) {
        continue;
      }
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return true;
}

bool set_size(File file, std::uint64_t size) {
  return ::ftruncate(fd_of(file), static_cast<off_t>(size)) == 0;
}

// Where the system offers it, the file never has a name (O_TMPFILE); elsewhere its name is removed
// as soon as it is made.
const char* scratch_folder() {
  const char* folder = std::getenv("TMPDIR");
  return folder == nullptr || folder[0] != '/' ? "/tmp" : folder;
}

bool open_scratch_file(const char* beside, File& file) {
  const char* folder = scratch_folder();
#ifdef O_TMPFILE
  // Beside it only with no name, so that a run killed outright leaves nothing in the user's
  // folder; there it is on the same file system, where its room is the file's own.
  std::string own = folder_part(beside);
  for (const char* tried : {own.empty() ? "." : own.c_str(), folder}) {
    int fd = ::open(tried, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      file.handle = fd;
      return true;
    }
  }
#else
  static_cast<void>(beside);
#endif
  std::string name = std::string(folder) + "/.casleader.XXXXXX";
  int named = ::mkstemp(name.data());
  file.handle = named;
  if (named < 0) {
    return false;
  }
  ::fcntl(named, F_SETFD, FD_CLOEXEC);
  if (::unlink(name.c_str()) != 0) {
    ::close(named);
    file.handle = -1;
    return false;
  }
  return true;
}

bool open_folder(const std::string& path, Folder& folder) {
  return open_folder_at(AT_FDCWD, path, folder);
}

void close_folder(const Folder& folder) { ::close(fd_of(folder.handle)); }

Created create_new(const Folder& folder, const std::string& name, File& file, std::uint32_t mode) {
  int fd = ::openat(fd_of(folder.handle), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                    static_cast<mode_t>(mode));
  file.handle = fd;
  if (fd >= 0) {
    return Created::NEW;
  }
  if (errno == EEXIST) {
    return Created::TAKEN;
  }
  return errno == EACCES || errno == EPERM || errno == EROFS ? Created::REFUSED : Created::FAILED;
}

bool may_replace(Folder& folder, const std::string& base, const FileStatus& status) {
  if (::faccessat(fd_of(folder.handle), base.c_str(), W_OK, AT_EACCESS) != 0 ||
      !look_at_folder(folder)) {
    return false;
  }
  // In a sticky folder (/tmp) only the file's owner or the folder's may rename over it.
  static const uid_t user = ::geteuid();  // the same for the whole run
  if (folder.sticky && user != 0 && user != folder.owner && user != status.owner) {
    return false;
  }
  return !mounted_apart(folder, base.c_str(), status);
}

std::string folder_part(const std::string& name) {
  std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

bool sync_file(File file) { return ::fsync(fd_of(file)) == 0; }

void start_writeback(File file) {
#ifdef SYNC_FILE_RANGE_WRITE
  ::sync_file_range(fd_of(file), 0, 0, SYNC_FILE_RANGE_WRITE);  // a hint: sync_file checks
#else
  static_cast<void>(file);
#endif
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

bool still_as_read(const Folder& folder, const std::string& name, const FileStatus& first) {
  struct stat info {};
  if (::fstatat(fd_of(folder.handle), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  FileStatus now{};
  status_of(info, now);
  return now.identity == first.identity && now.kind == first.kind && now.size == first.size &&
         now.modified == first.modified && now.changed == first.changed;
}

bool names_file(const Folder& folder, const std::string& name, const FileIdentity& identity) {
  FileStatus now{};
  return status_at(fd_of(folder.handle), name.c_str(), AT_SYMLINK_NOFOLLOW, now) &&
         now.identity == identity;
}

bool remove_file(const Folder& folder, const std::string& name) {
  return ::unlinkat(fd_of(folder.handle), name.c_str(), 0) == 0;
}

bool file_status(File file, FileStatus& status) {
  return status_at(fd_of(file), "", AT_EMPTY_PATH, status);
}

bool name_status(const char* name, FileStatus& status) {
  // Looked at where it stands first: a name that is no link costs one call, and is known as one.
  if (!status_at(AT_FDCWD, name, AT_SYMLINK_NOFOLLOW, status)) {
    return false;
  }
  if (!status.link) {
    return true;
  }
  if (!status_at(AT_FDCWD, name, 0, status)) {
    return false;
  }
  status.link = true;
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

int last_error() { return errno; }

std::string error_text(int code) {
#ifdef __linux__
  // The words of the C locale, whatever locale the process may be in.
  static const locale_t words = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (words != static_cast<locale_t>(nullptr)) {
    return ::strerror_l(code, words);
  }
#endif
  return std::strerror(code);
}

bool reader_gone(int code) { return code == EPIPE; }

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace platform
