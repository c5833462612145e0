// The platform layer on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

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

// A name an interrupt removes, in its folder; read by the signal handler, so written atomically,
// the name last: nullptr in a free slot.
struct Removal {
  std::atomic<int> folder;
  std::atomic<const char*> name;
};
Removal removed_on_interrupt[INTERRUPT_SLOTS];
static_assert(std::atomic<const char*>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free,
              "a signal handler may not take a lock");

extern "C" void remove_and_end(int signal_number) {
  for (Removal& slot : removed_on_interrupt) {
    const char* name = slot.name.exchange(nullptr);
    if (name != nullptr) {
      ::unlinkat(slot.folder.load(), name, 0);
    }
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

// `mode` with its group granted no more than others are: for a new file that could not be given
// the old file's group, so that the group it has instead gains nothing.
mode_t narrow_group(mode_t mode) { return mode & ~(S_IRWXG & ~((mode & S_IRWXO) << 3)); }

#ifdef __linux__

// Where a replaced file's attributes are read: an open descriptor of it, or, for a file the
// process may write but not read, its name.
struct AttributeSource {
  int fd;
  const char* name;
};

ssize_t list_attributes(const AttributeSource& from, char* names, std::size_t size) {
  return from.fd >= 0 ? ::flistxattr(from.fd, names, size) : ::llistxattr(from.name, names, size);
}

ssize_t read_attribute(const AttributeSource& from, const char* name, std::uint8_t* value,
                       std::size_t size) {
  return from.fd >= 0 ? ::fgetxattr(from.fd, name, value, size)
                      : ::lgetxattr(from.name, name, value, size);
}

// The attribute that holds a file's POSIX access list.
constexpr char ACCESS_LIST[] = "system.posix_acl_access";

// Whether an attribute grants access (an access list, POSIX or NFSv4): it is given whole after the
// mode, which would change it, or the file is not replaced.
bool grants_access(const char* name) {
  return std::strcmp(name, ACCESS_LIST) == 0 ||
         std::strcmp(name, "system.posix_acl_default") == 0 ||
         std::strcmp(name, "system.nfs4_acl") == 0 || std::strcmp(name, "system.nfs4acl") == 0;
}

// Whether an attribute is a hash or signature of the old file's bytes and metadata, which the
// system makes anew for the new file: given, it would fail the new bytes.
bool belongs_to_old_bytes(const char* name) {
  return std::strcmp(name, "security.ima") == 0 || std::strcmp(name, "security.evm") == 0;
}

// Makes the owning group's entry of a POSIX access list (`size` bytes, as the system stores it)
// grant no more than the entry for others, as narrow_group does to a mode.
void narrow_group_entry(std::uint8_t* list, std::size_t size) {
  constexpr std::size_t ENTRY = sizeof(posix_acl_xattr_entry);
  constexpr std::size_t PERM = offsetof(posix_acl_xattr_entry, e_perm);  // little-endian, < 256
  auto tag = [list](std::size_t at) { return list[at] | list[at + 1] << 8; };
  std::uint8_t others = 0;
  for (std::size_t at = sizeof(posix_acl_xattr_header); at + ENTRY <= size; at += ENTRY) {
    others = tag(at) == ACL_OTHER ? list[at + PERM] : others;
  }
  for (std::size_t at = sizeof(posix_acl_xattr_header); at + ENTRY <= size; at += ENTRY) {
    list[at + PERM] &= tag(at) == ACL_GROUP_OBJ ? others : 0xFF;
  }
}

// Whether an attribute call failed as the process may not read or set that attribute (security.*
// or trusted.* for a user other than root), or as the file system has no such namespace: the
// attribute is then left out without a word.
bool left_out(int error) { return error == EPERM || error == EACCES || error == ENOTSUP; }

// The names and one value of a file's attributes, as long as the system lets them be. Static: a
// run gives one file its attributes at a time, once.
char attribute_names[XATTR_LIST_MAX];
std::uint8_t attribute_value[XATTR_SIZE_MAX];

// Gives the new file `to` (of mode `had`) the attributes of `from`, then `mode`, then the access
// lists, which must be given. Others are left out where the process may not set them, as `cp -a`
// does; lost where one cannot be read (at once) or stored (after the lists: a refusal goes first).
Taken give_attributes(const AttributeSource& from, int to, mode_t mode, mode_t had, bool owner_kept,
                      bool group_kept, bool no_default_list) {
  ssize_t listed = list_attributes(from, attribute_names, sizeof attribute_names);
  if (listed < 0 && errno != ENOTSUP) {
    return Taken::WOULD_WIDEN;  // an access list could be there
  }
  const char* end = attribute_names + (listed < 0 ? 0 : listed);
  bool has_access_list = false;
  bool lost = false;
  for (const char* name = attribute_names; name < end; name += std::strlen(name) + 1) {
    has_access_list = has_access_list || std::strcmp(name, ACCESS_LIST) == 0;
    if (grants_access(name) || belongs_to_old_bytes(name)) {
      continue;
    }
    ssize_t size = read_attribute(from, name, attribute_value, sizeof attribute_value);
    if (size < 0 && errno != ENODATA && !left_out(errno)) {  // ENODATA: removed since listed
      return Taken::ATTRIBUTE_LOST;
    }
    bool stored =
        size < 0 || ::fsetxattr(to, name, attribute_value, static_cast<std::size_t>(size), 0) == 0;
    lost = lost || (!stored && !left_out(errno));
  }
  // An access list the new file took from its folder's default one is not the old file's. Looked
  // for first: a removal writes to the file system even where there is nothing to remove; not
  // looked for where the folder has no default list.
  if (!has_access_list && !no_default_list) {
    bool taken = ::fgetxattr(to, ACCESS_LIST, nullptr, 0) >= 0;
    if (taken ? ::fremovexattr(to, ACCESS_LIST) != 0 : errno != ENODATA && errno != ENOTSUP) {
      return Taken::WOULD_WIDEN;
    }
  }
  mode_t wanted = has_access_list || group_kept ? mode : narrow_group(mode);
  if (wanted != had && ::fchmod(to, wanted) != 0) {
    return Taken::WOULD_WIDEN;
  }
  for (const char* name = attribute_names; name < end; name += std::strlen(name) + 1) {
    if (!grants_access(name)) {
      continue;
    }
    ssize_t size = read_attribute(from, name, attribute_value, sizeof attribute_value);
    if (size < 0 && errno == ENODATA) {
      continue;  // removed since it was listed
    }
    bool posix = std::strcmp(name, ACCESS_LIST) == 0;
    // An NFSv4 list's entries for the owner and the group would go to others.
    if (size < 0 || (!posix && !(owner_kept && group_kept))) {
      return Taken::WOULD_WIDEN;
    }
    if (posix && !group_kept) {
      narrow_group_entry(attribute_value, static_cast<std::size_t>(size));
    }
    if (::fsetxattr(to, name, attribute_value, static_cast<std::size_t>(size), 0) != 0) {
      return Taken::WOULD_WIDEN;
    }
  }
  return lost ? Taken::ATTRIBUTE_LOST : Taken::ALL;
}

// Gives `to` the attributes of the file `old` is open on, else of the file `base` of `folder`,
// which must still be the file `like` says where it can be opened.
Taken give_attributes_of(int to, const File* old, const Folder& folder, const std::string& base,
                         const FileStatus& like, mode_t mode, mode_t had, bool owner_kept,
                         bool group_kept) {
  if (old != nullptr) {
    return give_attributes({fd_of(*old), nullptr}, to, mode, had, owner_kept, group_kept,
                           folder.no_default_list);
  }
  std::string like_name = folder.path + base;  // by its path only where it cannot be read
  AttributeSource from{::openat(fd_of(folder.handle), base.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC),
                       like_name.c_str()};
  if (from.fd < 0) {
    return give_attributes(from, to, mode, had, owner_kept, group_kept, folder.no_default_list);
  }
  struct stat info {};
  Taken taken =
      ::fstat(from.fd, &info) == 0 &&
              static_cast<std::uint64_t>(info.st_dev) == like.identity.volume &&
              static_cast<std::uint64_t>(info.st_ino) == like.identity.index
          ? give_attributes(from, to, mode, had, owner_kept, group_kept, folder.no_default_list)
          : Taken::WOULD_WIDEN;
  ::close(from.fd);
  return taken;
}

#else

// Where the system has no extended attributes to give, the mode is all.
Taken give_attributes_of(int to, const File* /*old*/, const Folder& /*folder*/,
                         const std::string& /*base*/, const FileStatus& /*like*/, mode_t mode,
                         mode_t had, bool /*owner_kept*/, bool group_kept) {
  mode_t wanted = group_kept ? mode : narrow_group(mode);
  return wanted == had || ::fchmod(to, wanted) == 0 ? Taken::ALL : Taken::WOULD_WIDEN;
}

#endif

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

// Whether the file `name` of `folder` (looked at), as `status` says it is, is mounted on its own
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

// Counts the open descriptors below `limit` from the system's listing of them (/proc/self/fd),
// in a few calls whatever the limit; the listing's own descriptor is not counted. Returns false
// where there is no such listing, or it could not be read to its end.
bool count_listed(rlim_t limit, rlim_t& open) {
#ifdef __linux__
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) {
    return false;
  }
  int own = ::dirfd(listing);
  open = 0;
  errno = 0;
  for (const dirent* entry = ::readdir(listing); entry != nullptr; entry = ::readdir(listing)) {
    char* end = nullptr;
    unsigned long fd = std::strtoul(entry->d_name, &end, 10);
    bool number = end != entry->d_name && *end == '\0';  // not "." or ".."
    open += number && fd < limit && static_cast<long>(fd) != own ? 1 : 0;
  }
  bool whole = errno == 0;
  ::closedir(listing);
  return whole;
#else
  static_cast<void>(limit);
  static_cast<void>(open);
  return false;
#endif
}

// Counts the open descriptors below `limit` by asking for a chunk of them at once (poll() marks a
// closed one POLLNVAL), so far only: past that a limit leaves room enough. A chunk that cannot be
// asked for counts as open, which only leaves less room.
rlim_t count_polled(rlim_t limit) {
  constexpr rlim_t COUNTED = 1u << 16;
  constexpr std::size_t CHUNK = 1024;
  pollfd chunk[CHUNK];
  rlim_t open = 0;
  for (rlim_t first = 0; first < limit && first < COUNTED; first += CHUNK) {
    auto size = static_cast<std::size_t>(std::min<rlim_t>(CHUNK, limit - first));
    for (std::size_t i = 0; i < size; ++i) {
      chunk[i] = pollfd{static_cast<int>(first + i), 0, 0};
    }
    int ready = ::poll(chunk, static_cast<nfds_t>(size), 0);
    for (std::size_t i = 0; i < size; ++i) {
      open += ready < 0 || (chunk[i].revents & POLLNVAL) == 0 ? 1 : 0;
    }
  }
  return open;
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

bool open_folder(const std::string& path, Folder& folder) {
  return open_folder_at(AT_FDCWD, path, folder);
}

void close_folder(const Folder& folder) { ::close(fd_of(folder.handle)); }

bool names_a_link(const Folder& folder, const std::string& name) {
  struct stat info {};
  return ::fstatat(fd_of(folder.handle), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(info.st_mode);
}

bool open_replaced(const char* name, Folder& folder, std::string& base) {
  std::string path = folder_part(name);
  base = std::string(name).substr(path.size());
  if (!open_folder(path, folder)) {
    return false;
  }
  constexpr int MOST_LINKS = 40;  // as the system follows a chain of links
  for (int links = 0;; ++links) {
    struct stat info {};
    int at = fd_of(folder.handle);
    if (::fstatat(at, base.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode)) {
      return true;  // the file, or a name that reaches none yet
    }
    char text[PATH_MAX];
    ssize_t size = links < MOST_LINKS ? ::readlinkat(at, base.c_str(), text, sizeof text) : -1;
    std::string to(text, size > 0 ? static_cast<std::size_t>(size) : 0);
    std::string to_folder = folder_part(to);
    base = to.substr(to_folder.size());
    Folder next{};
    bool absolute = to[0] == '/';
    bool opened = size > 0 && static_cast<std::size_t>(size) < sizeof text && !base.empty() &&
                  base != "." && base != ".." &&
                  open_folder_at(absolute ? AT_FDCWD : at, to_folder, next);
    next.path = absolute ? to_folder : folder.path + to_folder;  // as it is shown
    close_folder(folder);
    if (!opened) {
      return false;
    }
    folder = next;
  }
}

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

std::uint32_t first_mode(const Folder& folder, File old, const FileStatus& like) {
  constexpr std::uint32_t OWNER_ONLY = 0600;
  // A new file is the process's own, and its group is the folder's or the process's (by the
  // system and the folder's set-group-ID bit): when those three are the old file's, it is hers.
  static const auto user = static_cast<std::uint32_t>(::geteuid());
  static const auto group = static_cast<std::uint32_t>(::getegid());
  if (!folder.looked_at || !folder.no_default_list || user != like.owner || group != like.group ||
      folder.group != like.group) {
    return OWNER_ONLY;
  }
#ifdef __linux__
  // An access list makes the group's bits its mask, which may grant the group more than it had.
  bool listed = ::fgetxattr(fd_of(old), ACCESS_LIST, nullptr, 0) >= 0;
  return listed || (errno != ENODATA && errno != ENOTSUP) ? OWNER_ONLY : like.mode & 0777;
#else
  static_cast<void>(old);
  return OWNER_ONLY;
#endif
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

Taken take_attributes_of(File file, const File* old, const Folder& folder, const std::string& base,
                         const FileStatus& like) {
  // The owner first (giving it away clears set-user-ID and capabilities, which come after), where
  // the new file lacks it; a process that may not give the file away may still give the group, as
  // a member of it, else the file stays its own.
  int fd = fd_of(file);
  auto owner = static_cast<uid_t>(like.owner);
  auto group = static_cast<gid_t>(like.group);
  struct stat now {};
  if (::fstat(fd, &now) != 0) {
    return Taken::WOULD_WIDEN;
  }
  if (now.st_uid != owner || now.st_gid != group) {
    if (::fchown(fd, owner, group) != 0) {
      static_cast<void>(::fchown(fd, static_cast<uid_t>(-1), group));
    }
    if (::fstat(fd, &now) != 0) {
      return Taken::WOULD_WIDEN;
    }
  }
  bool owner_kept = now.st_uid == owner;
  bool group_kept = now.st_gid == group;
  auto mode = static_cast<mode_t>(like.mode);
  if (!owner_kept || !group_kept) {
    mode &= ~(S_ISUID | S_ISGID | S_ISVTX);  // as `cp -p` drops them: no set-ID for another
  }
  return give_attributes_of(fd, old, folder, base, like, mode,
                            static_cast<mode_t>(now.st_mode & 07777), owner_kept, group_kept);
}

bool sync_file(File file) { return ::fsync(fd_of(file)) == 0; }

void start_writeback(File file) {
#ifdef SYNC_FILE_RANGE_WRITE
  ::sync_file_range(fd_of(file), 0, 0, SYNC_FILE_RANGE_WRITE);  // a hint: sync_file checks
#else
  static_cast<void>(file);
#endif
}

std::size_t open_files_free() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return SIZE_MAX;
  }
  rlim_t open = 0;
  if (!count_listed(limit.rlim_cur, open)) {
    open = count_polled(limit.rlim_cur);
  }
  return static_cast<std::size_t>(limit.rlim_cur - open);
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

void ignore_write_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace platform
