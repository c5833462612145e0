// The platform layer on POSIX systems: what a new file takes from the file it replaces (owner,
// group, mode, extended attributes and access lists).
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/posix.h"

namespace platform {

namespace {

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

// The inode flags (as chattr sets them) that a file's owner may set, each a wish about how the file
// is kept: no dump, no access times, synchronous writes, compression and the like. The others need
// privilege (immutable, append-only) or are the file system's own record (extents, inline data).
constexpr int OWNER_FLAGS = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL |
                            FS_NOATIME_FL | FS_NOCOMP_FL | FS_NOTAIL_FL | FS_NOCOW_FL;

// Gives the new file `to` the owner's inode flags of the file open as `from`, as far as the file
// system takes them: one without flags, or that refuses these, leaves them out without a word.
void give_flags(int from, int to) {
  int had = 0;
  int has = 0;
  if (::ioctl(from, FS_IOC_GETFLAGS, &had) != 0 || ::ioctl(to, FS_IOC_GETFLAGS, &has) != 0) {
    return;
  }
  int wanted = (has & ~OWNER_FLAGS) | (had & OWNER_FLAGS);
  if (wanted != has) {
    static_cast<void>(::ioctl(to, FS_IOC_SETFLAGS, &wanted));
  }
}

// Gives the new file `to` (of mode `had`) the attributes of `from`, then `mode`, then the access
// lists, which must be given, then (from an open file) its inode flags. Others are left out where
// the process may not set them, as `cp -a` does; lost where one cannot be read (at once) or stored
// (after the lists: a refusal goes first).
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
  if (from.fd >= 0) {
    give_flags(from.fd, to);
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

}  // namespace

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
    // Only a refusal leaves the file the process's own (or of its group); any other failure, an
    // I/O error or no quota left for the owner, would lose what the old file had.
    if (::fchown(fd, owner, group) != 0 &&
        (errno != EPERM || (::fchown(fd, static_cast<uid_t>(-1), group) != 0 && errno != EPERM))) {
      return Taken::OWNER_LOST;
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

}  // namespace platform
